# What `make install` puts where, and the Debian package of the same files (make package).
#   bin/resmin                               the tool
#   share/man/man1/resmin.1                  its manual page, made from --help by help2man
#   share/resmin/examples/                   the bundled problems, and cpp/: a program built
#                                            against the installed library
#   include/resmin/                          the public headers
#   lib/libresmin.a (or .so)                 the library (shared with -DBUILD_SHARED_LIBS=ON)
#   lib/cmake/resmin/                        find_package(resmin CONFIG): target resmin::resmin
#   lib/pkgconfig/resmin.pc                  pkg-config --cflags --libs resmin
include(CMakePackageConfigHelpers)

set(RESMIN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/resmin)
set(RESMIN_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The library, its headers and the CMake package.
install(TARGETS resmin EXPORT resminTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/resmin DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT resminTargets NAMESPACE resmin:: DESTINATION ${RESMIN_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/resminConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/resminConfig.cmake
                              INSTALL_DESTINATION ${RESMIN_CMAKE_DIR})
# Before 1.0 a minor version may change the API.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/resminConfigVersion.cmake
                                  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/resminConfig.cmake ${PROJECT_BINARY_DIR}/resminConfigVersion.cmake
        DESTINATION ${RESMIN_CMAKE_DIR})

# pkg-config: the prefix is found from the file's own place, so any install prefix works. A
# static library brings its link dependency along; a shared one has it recorded inside.
file(RELATIVE_PATH RESMIN_PC_TO_PREFIX ${CMAKE_INSTALL_PREFIX}/${RESMIN_PKGCONFIG_DIR}
     ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" RESMIN_PC_TO_PREFIX "${RESMIN_PC_TO_PREFIX}")
if(BUILD_SHARED_LIBS)
  set(RESMIN_PC_REQUIRES "eigen3")
  set(RESMIN_PC_REQUIRES_PRIVATE "cairo")
else()
  set(RESMIN_PC_REQUIRES "eigen3 cairo")
  set(RESMIN_PC_REQUIRES_PRIVATE "")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/resmin.pc.in ${PROJECT_BINARY_DIR}/resmin.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/resmin.pc DESTINATION ${RESMIN_PKGCONFIG_DIR})

# The manual page, from the tool's --help and --version.
find_program(HELP2MAN help2man REQUIRED)
set(RESMIN_MAN_PAGE ${PROJECT_BINARY_DIR}/resmin.1)
add_custom_command(OUTPUT ${RESMIN_MAN_PAGE}
                   COMMAND ${HELP2MAN} --no-info --section 1
                           --name "bound-constrained nonlinear least squares"
                           --output ${RESMIN_MAN_PAGE} $<TARGET_FILE:resmin_cli>
                   DEPENDS resmin_cli
                   COMMENT "Manual page resmin.1 from resmin --help")
add_custom_target(resmin_man ALL DEPENDS ${RESMIN_MAN_PAGE})
install(FILES ${RESMIN_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# make package: a .deb of the same files.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME resmin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "resmin maintainers <maintainers@users.noreply.c-seed-2ddfed50.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "bound-constrained nonlinear least squares: tool, C++ library and Python module")
set(CPACK_DEBIAN_PACKAGE_SECTION math)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The libraries the tool and the shared objects link are found by dpkg-shlibdeps; building
# against the headers needs Eigen, and against the static library also Cairo's.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(BUILD_SHARED_LIBS)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libeigen3-dev")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libeigen3-dev, libcairo2-dev")
endif()
# The Python module imports NumPy.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3, python3-numpy")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "pkg-config")
include(CPack)
