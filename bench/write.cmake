# The cost of writing a map whole or not at all (temporary name, checked writes, rename) against
# the image library's plain write, for a 400 x 300 and a 4000 x 3000 map.
add_executable(write_bench ${CMAKE_CURRENT_LIST_DIR}/write_bench.cpp)
target_link_libraries(write_bench PRIVATE vistrel vistrel_photos benchmark::benchmark)
target_compile_definitions(write_bench PRIVATE
  VISTREL_SAMPLE_PHOTO="${PROJECT_SOURCE_DIR}/samples/butterfly.jpg")
