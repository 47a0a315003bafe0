# Side-by-side comparison (compare.sh): the minimum-barrier peer, written here from the published
# method, and, where OpenCV contrib is installed, its spectral-residual and fine-grained peers.
add_library(vistrel_minimum_barrier STATIC ${CMAKE_CURRENT_LIST_DIR}/minimum_barrier.cpp)
target_include_directories(vistrel_minimum_barrier PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(vistrel_minimum_barrier PUBLIC vistrel::opencv)

# The driver that maps a folder of photos with one peer.
add_executable(peer_saliency ${CMAKE_CURRENT_LIST_DIR}/peer_saliency.cpp)
target_link_libraries(peer_saliency PRIVATE vistrel_minimum_barrier)
if(TARGET vistrel::opencv_contrib)
  target_link_libraries(peer_saliency PRIVATE vistrel::opencv_contrib)
  target_compile_definitions(peer_saliency PRIVATE VISTREL_HAVE_CONTRIB=1)
endif()

# The minimum-barrier peer's free settings, chosen on one half of folders with masks.
add_executable(minimum_barrier_tune ${CMAKE_CURRENT_LIST_DIR}/minimum_barrier_tune.cpp)
target_link_libraries(minimum_barrier_tune PRIVATE vistrel_minimum_barrier vistrel_eval)

if(VISTREL_BUILD_TESTS)
  vistrel_add_test(minimum_barrier_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/minimum_barrier_test.cpp
    LIBS vistrel_minimum_barrier)
endif()

# Speed beside the peers in one run (speed_compare.sh): warm compute per photo and large photos.
add_executable(speed_table ${CMAKE_CURRENT_LIST_DIR}/speed_table.cpp)
target_link_libraries(speed_table PRIVATE vistrel_cli vistrel_minimum_barrier)
if(TARGET vistrel::opencv_contrib)
  target_link_libraries(speed_table PRIVATE vistrel::opencv_contrib)
  target_compile_definitions(speed_table PRIVATE VISTREL_HAVE_CONTRIB=1)
endif()
