# The exponential of the cue stage checked against the library's for every float of a range.
add_executable(exp_check ${CMAKE_CURRENT_LIST_DIR}/exp_check.cpp)
target_link_libraries(exp_check PRIVATE vistrel_regions)
