# Octave module timings: gridhist_dense on a 400 x 300 stack and centroid_pass against a
# vectorised Octave pass, printed by `cmake --build build --target matlab_bench`; and the same
# plain C++ core timed without Octave in gridhist_bench.
add_executable(gridhist_bench ${CMAKE_CURRENT_LIST_DIR}/gridhist_bench.cpp)
target_link_libraries(gridhist_bench PRIVATE vistrel_matlab vistrel::opencv benchmark::benchmark)
target_compile_definitions(gridhist_bench PRIVATE
  VISTREL_SAMPLE_PHOTO="${PROJECT_SOURCE_DIR}/samples/orange.jpg")

if(TARGET matlab_mex)
  add_custom_target(matlab_bench
    COMMAND ${VISTREL_OCTAVE_CLI} --no-gui --norc --quiet --eval
            "addpath('${PROJECT_BINARY_DIR}/matlab'); addpath('${PROJECT_SOURCE_DIR}/matlab/examples'); addpath('${CMAKE_CURRENT_SOURCE_DIR}'); matlab_bench('${PROJECT_SOURCE_DIR}/samples')"
    DEPENDS matlab_mex
    USES_TERMINAL
    VERBATIM)
endif()
