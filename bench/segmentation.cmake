# Segmentation report: region counts, achievable accuracy, boundary recall and time per scale
# over folders of photos with ground-truth masks, and the saliency maps of our segmentation beside
# those of an oracle one cut along the masks.
add_executable(segmentation_report ${CMAKE_CURRENT_SOURCE_DIR}/segmentation_report.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/guided_segmentation.cpp)
target_link_libraries(segmentation_report PRIVATE vistrel_cli vistrel_eval vistrel_segmentation
  vistrel::opencv)
