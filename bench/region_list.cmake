# Region lists (BuildRegionList and their release) on the label maps of folders of photos.
add_executable(region_list_bench ${CMAKE_CURRENT_LIST_DIR}/region_list_bench.cpp)
target_link_libraries(region_list_bench PRIVATE vistrel_cli)
target_include_directories(region_list_bench PRIVATE ${PROJECT_SOURCE_DIR}/regions)
