# Speed beside the peers in one run (speed_compare.sh): warm compute per photo and large photos.
add_executable(speed_table ${CMAKE_CURRENT_LIST_DIR}/speed_table.cpp)
target_link_libraries(speed_table PRIVATE vistrel_cli vistrel_minimum_barrier)
if(TARGET vistrel::opencv_contrib)
  target_link_libraries(speed_table PRIVATE vistrel::opencv_contrib)
  target_compile_definitions(speed_table PRIVATE VISTREL_HAVE_CONTRIB=1)
endif()
