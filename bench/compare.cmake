# Side-by-side comparison (compare.sh): a driver for the two peer methods of OpenCV contrib,
# built only where contrib is installed; the script runs without the peers otherwise.
if(TARGET vistrel::opencv_contrib)
  add_executable(peer_saliency ${CMAKE_CURRENT_LIST_DIR}/peer_saliency.cpp)
  target_link_libraries(peer_saliency PRIVATE vistrel::opencv_contrib)
endif()

# Speed beside the peers in one run (speed_compare.sh): warm compute per photo and large photos.
add_executable(speed_table ${CMAKE_CURRENT_LIST_DIR}/speed_table.cpp)
target_link_libraries(speed_table PRIVATE vistrel_cli)
if(TARGET vistrel::opencv_contrib)
  target_link_libraries(speed_table PRIVATE vistrel::opencv_contrib)
  target_compile_definitions(speed_table PRIVATE VISTREL_HAVE_CONTRIB=1)
endif()
