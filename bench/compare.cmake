# Side-by-side comparison (compare.sh): a driver for the two peer methods of OpenCV contrib,
# built only where contrib is installed; the script runs without the peers otherwise.
if(TARGET vistrel::opencv_contrib)
  add_executable(peer_saliency ${CMAKE_CURRENT_LIST_DIR}/peer_saliency.cpp)
  target_link_libraries(peer_saliency PRIVATE vistrel::opencv_contrib)
endif()
