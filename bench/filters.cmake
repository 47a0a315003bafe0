# The two image filters, timed on a sample photo at 400 x 300 and 4000 x 3000; compared with
# OpenCV contrib's recursive domain-transform filter when contrib is installed.
add_executable(filters_bench ${CMAKE_CURRENT_LIST_DIR}/filters_bench.cpp)
target_link_libraries(filters_bench PRIVATE vistrel benchmark::benchmark)
target_compile_definitions(filters_bench PRIVATE
  VISTREL_SAMPLE_PHOTO="${PROJECT_SOURCE_DIR}/samples/butterfly.jpg")
if(TARGET vistrel::opencv_contrib)
  target_link_libraries(filters_bench PRIVATE vistrel::opencv_contrib)
  target_compile_definitions(filters_bench PRIVATE VISTREL_HAVE_CONTRIB=1)
endif()
