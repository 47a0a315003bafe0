# Region scoring (with and without the pair matrices) and tree inference on synthetic block
# images of 500 and 2000 regions.
add_executable(cues_bench ${CMAKE_CURRENT_LIST_DIR}/cues_bench.cpp)
target_link_libraries(cues_bench PRIVATE vistrel_inference benchmark::benchmark)
