# Segmentation report: region counts, achievable accuracy, boundary recall and time per scale
# over folders of photos with ground-truth masks, and the saliency maps of our segmentation beside
# those of oracle segmentations that follow the masks.

# The segmentation that follows a mask within the scale rule, and the check of those rules.
add_library(vistrel_guided_segmentation STATIC ${CMAKE_CURRENT_SOURCE_DIR}/guided_segmentation.cpp)
target_include_directories(vistrel_guided_segmentation PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(vistrel_guided_segmentation PUBLIC vistrel_segmentation vistrel::opencv)

add_executable(segmentation_report ${CMAKE_CURRENT_SOURCE_DIR}/segmentation_report.cpp)
target_link_libraries(segmentation_report PRIVATE vistrel_cli vistrel_eval vistrel_segmentation
  vistrel_guided_segmentation vistrel::opencv)

if(VISTREL_BUILD_TESTS)
  vistrel_add_test(guided_segmentation_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/guided_segmentation_test.cpp
    LIBS vistrel_guided_segmentation vistrel_segmentation_test_support)
endif()

# Which merge decisions lose the maps' quality (each steered by the mask in turn), and a learned
# same-side rule for them.
add_executable(merge_study ${CMAKE_CURRENT_SOURCE_DIR}/merge_study.cpp)
target_link_libraries(merge_study PRIVATE vistrel_cli vistrel_eval vistrel_segmentation
  vistrel_guided_segmentation vistrel_same_side_model_text vistrel::opencv)
