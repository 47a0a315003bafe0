# The whole per-image pipeline, per stage, on folders of photos.
add_executable(pipeline_bench ${CMAKE_CURRENT_LIST_DIR}/pipeline_bench.cpp)
target_link_libraries(pipeline_bench PRIVATE vistrel_cli)
target_compile_definitions(pipeline_bench PRIVATE
  VISTREL_SAMPLES_DIR="${PROJECT_SOURCE_DIR}/samples")
