# The 8-bit BGR to L*a*b* conversion of the segmentation beside cvtColor's, on a sample photo at
# 400 x 300 and 4000 x 3000, and the first call of each.
add_executable(lab_colour_bench ${CMAKE_CURRENT_LIST_DIR}/lab_colour_bench.cpp)
target_link_libraries(lab_colour_bench PRIVATE vistrel_segmentation benchmark::benchmark)
target_compile_definitions(lab_colour_bench PRIVATE
  VISTREL_SAMPLE_PHOTO="${PROJECT_SOURCE_DIR}/samples/butterfly.jpg")
