# The over-segmentation on its own (colour gradient, watershed from markers): times and a hash of
# the label maps over folders of photos and upscaled photos.
add_executable(over_segment_bench ${CMAKE_CURRENT_LIST_DIR}/over_segment_bench.cpp)
target_link_libraries(over_segment_bench PRIVATE vistrel_cli vistrel_segmentation vistrel::opencv)
