# Finds OpenCV core, imgproc and imgcodecs, from OpenCV's own CMake package when it is installed
# (libopencv-dev) or else from the narrower Debian -dev packages, which ship no CMake package.
# Defines the target vistrel::opencv, and vistrel::opencv_contrib when the ximgproc and saliency
# modules are found (used only by the benchmarks that compare with them).

find_package(OpenCV QUIET COMPONENTS core imgproc imgcodecs)
if(OpenCV_FOUND)
  add_library(vistrel::opencv INTERFACE IMPORTED)
  target_include_directories(vistrel::opencv INTERFACE ${OpenCV_INCLUDE_DIRS})
  target_link_libraries(vistrel::opencv INTERFACE opencv_core opencv_imgproc opencv_imgcodecs)
else()
  find_path(VISTREL_OPENCV_INCLUDE opencv2/core.hpp PATH_SUFFIXES opencv4 REQUIRED)
  foreach(module core imgproc imgcodecs)
    find_library(VISTREL_OPENCV_${module} opencv_${module} REQUIRED)
  endforeach()
  add_library(vistrel::opencv INTERFACE IMPORTED)
  target_include_directories(vistrel::opencv INTERFACE ${VISTREL_OPENCV_INCLUDE})
  target_link_libraries(vistrel::opencv INTERFACE
    ${VISTREL_OPENCV_core} ${VISTREL_OPENCV_imgproc} ${VISTREL_OPENCV_imgcodecs})
endif()
message(STATUS "OpenCV (core, imgproc, imgcodecs) found")

find_path(VISTREL_OPENCV_CONTRIB_INCLUDE opencv2/ximgproc.hpp PATH_SUFFIXES opencv4)
find_library(VISTREL_OPENCV_ximgproc opencv_ximgproc)
find_library(VISTREL_OPENCV_saliency opencv_saliency)
if(VISTREL_OPENCV_CONTRIB_INCLUDE AND VISTREL_OPENCV_ximgproc AND VISTREL_OPENCV_saliency)
  add_library(vistrel::opencv_contrib INTERFACE IMPORTED)
  target_include_directories(vistrel::opencv_contrib INTERFACE ${VISTREL_OPENCV_CONTRIB_INCLUDE})
  target_link_libraries(vistrel::opencv_contrib INTERFACE
    ${VISTREL_OPENCV_ximgproc} ${VISTREL_OPENCV_saliency} vistrel::opencv)
  message(STATUS "OpenCV contrib (ximgproc, saliency) found: peer comparisons enabled")
else()
  message(STATUS "OpenCV contrib not found: benchmarks run without the peer comparisons")
endif()
