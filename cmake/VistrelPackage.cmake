# Install rules, the CMake package (find_package(Vistrel) gives vistrel::vistrel), a pkg-config
# file and the Debian package (cpack -G DEB).
include(CMakePackageConfigHelpers)

set(VISTREL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Vistrel)

install(TARGETS vistrel vistrel_inference vistrel_regions vistrel_segmentation
        EXPORT VistrelTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS Vistrel vistrel-eval RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/segmentation/include/vistrel
                  ${PROJECT_SOURCE_DIR}/inference/include/vistrel
                  ${PROJECT_SOURCE_DIR}/pipeline/include/vistrel
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT library)

install(EXPORT VistrelTargets NAMESPACE vistrel:: DESTINATION ${VISTREL_CMAKE_DIR}
        COMPONENT library)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/VistrelConfig.cmake.in
  ${PROJECT_BINARY_DIR}/VistrelConfig.cmake INSTALL_DESTINATION ${VISTREL_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/VistrelConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/VistrelConfig.cmake
              ${PROJECT_BINARY_DIR}/VistrelConfigVersion.cmake
              ${PROJECT_SOURCE_DIR}/cmake/FindVistrelOpenCV.cmake
        DESTINATION ${VISTREL_CMAKE_DIR} COMPONENT library)

# pkg-config: the archives in link order, then OpenCV's three modules
get_target_property(vistrel_opencv_include vistrel::opencv INTERFACE_INCLUDE_DIRECTORIES)
set(VISTREL_PC_OPENCV_CFLAGS)
foreach(dir ${vistrel_opencv_include})
  string(APPEND VISTREL_PC_OPENCV_CFLAGS " -I${dir}")
endforeach()
if(BUILD_SHARED_LIBS)
  set(VISTREL_PC_LIBS "-lvistrel")
  set(VISTREL_PC_LIBS_PRIVATE "-lopencv_imgcodecs -lopencv_imgproc -lopencv_core")
else()
  set(VISTREL_PC_LIBS "-lvistrel -lvistrel_inference -lvistrel_regions -lvistrel_segmentation -lopencv_imgcodecs -lopencv_imgproc -lopencv_core")
  set(VISTREL_PC_LIBS_PRIVATE "")
endif()
# the prefix is found from the .pc file's own place, so the file holds wherever it is installed
file(RELATIVE_PATH VISTREL_PC_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" VISTREL_PC_PREFIX "${VISTREL_PC_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/vistrel.pc.in ${PROJECT_BINARY_DIR}/vistrel.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vistrel.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT library)

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vistrel
        COMPONENT programs)

# Debian package of the programs, the library and (when built) the Octave modules; only when
# Vistrel is the top-level project, so that it never takes over a including project's packaging
if(NOT vistrel_top_level)
  return()
endif()
set(CPACK_PACKAGE_NAME vistrel)
set(CPACK_PACKAGE_VENDOR "Vistrel developers")
set(CPACK_PACKAGE_CONTACT "Vistrel developers <vistrel@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libopencv-core-dev, libopencv-imgproc-dev, libopencv-imgcodecs-dev")
# what the Python package (python/, when built) uses
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3-numpy, python3-tqdm, python3-distributed")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
