# What `make install` puts where, and the Debian package of the same files (make package).
#   bin/resmin                               the tool
#   share/man/man1/resmin.1                  its manual page, made from --help by help2man
#   share/resmin/examples/                   the bundled problems, and cpp/: a program built
#                                            against the installed library
#   include/resmin/                          the public headers
#   lib/libresmin.a (or .so)                 the library (shared with -DBUILD_SHARED_LIBS=ON)
#   lib/cmake/resmin/                        find_package(resmin CONFIG): target resmin::resmin
#   lib/pkgconfig/resmin.pc                  pkg-config --cflags --libs resmin
#   share/doc/<package>/copyright            the licence, for each Debian package
# make package splits them into three Debian packages: resmin (the tool, its manual page and
# examples, the shared library when there is one), libresmin-dev (headers, the static library
# or the shared library's link name, the CMake package, pkg-config) and python3-resmin (the
# module).
include(CMakePackageConfigHelpers)

set(RESMIN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/resmin)
set(RESMIN_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The library, its headers and the CMake package.
install(TARGETS resmin EXPORT resminTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/resmin DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT dev)
install(EXPORT resminTargets NAMESPACE resmin:: DESTINATION ${RESMIN_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/resminConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/resminConfig.cmake
                              INSTALL_DESTINATION ${RESMIN_CMAKE_DIR})
# Before 1.0 a minor version may change the API.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/resminConfigVersion.cmake
                                  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/resminConfig.cmake ${PROJECT_BINARY_DIR}/resminConfigVersion.cmake
        DESTINATION ${RESMIN_CMAKE_DIR} COMPONENT dev)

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
install(FILES ${PROJECT_BINARY_DIR}/resmin.pc DESTINATION ${RESMIN_PKGCONFIG_DIR} COMPONENT dev)

# The manual page, from the tool's --help and --version, with an EXIT STATUS section, and the
# argument parser's type annotations taken out of the option lines.
find_program(HELP2MAN help2man REQUIRED)
set(RESMIN_MAN_PAGE ${PROJECT_BINARY_DIR}/resmin.1)
add_custom_command(OUTPUT ${RESMIN_MAN_PAGE}
                   COMMAND ${HELP2MAN} --no-info --section 1
                           --name "bound-constrained nonlinear least squares"
                           --include ${PROJECT_SOURCE_DIR}/cmake/man_exit_status.h2m
                           --output ${RESMIN_MAN_PAGE} $<TARGET_FILE:resmin_cli>
                   COMMAND ${CMAKE_COMMAND} -DPAGE=${RESMIN_MAN_PAGE}
                           -P ${PROJECT_SOURCE_DIR}/cmake/clean_man_page.cmake
                   DEPENDS resmin_cli ${PROJECT_SOURCE_DIR}/cmake/man_exit_status.h2m
                           ${PROJECT_SOURCE_DIR}/cmake/clean_man_page.cmake
                   COMMENT "Manual page resmin.1 from resmin --help")
add_custom_target(resmin_man ALL DEPENDS ${RESMIN_MAN_PAGE})
install(FILES ${RESMIN_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)

# make package: the Debian packages of the same files.
# The maintainer field of the Debian packages: whoever builds and distributes them, named as
# Debian's own tools name a packager, from DEBFULLNAME and DEBEMAIL (a DEBEMAIL of the form
# "Name <address>" alone serves too); without them, the project's contact. A cache setting:
# -DRESMIN_MAINTAINER="Name <address>" overrides both.
if(DEFINED ENV{DEBEMAIL} AND DEFINED ENV{DEBFULLNAME})
  set(resmin_default_maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
elseif(DEFINED ENV{DEBEMAIL} AND "$ENV{DEBEMAIL}" MATCHES "<.+@.+>")
  set(resmin_default_maintainer "$ENV{DEBEMAIL}")
else()
  set(resmin_default_maintainer "The resmin developers <resmin@users.noreply.example.org>")
endif()
set(RESMIN_MAINTAINER "${resmin_default_maintainer}"
    CACHE STRING "The maintainer of the Debian packages (Name <address>)")
if(NOT RESMIN_MAINTAINER MATCHES "^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$")
  message(WARNING "RESMIN_MAINTAINER should read 'Name <address>' (Debian's maintainer field), "
                  "not '${RESMIN_MAINTAINER}'")
endif()
set(RESMIN_DEB_RUNTIME resmin)
set(RESMIN_DEB_DEV libresmin-dev)
set(RESMIN_DEB_PYTHON python3-resmin)

# Each package carries the licence as its copyright file (Debian's machine-readable format).
configure_file(${PROJECT_SOURCE_DIR}/cmake/copyright.in ${PROJECT_BINARY_DIR}/copyright @ONLY)
foreach(component runtime dev python)
  string(TOUPPER ${component} upper)
  install(FILES ${PROJECT_BINARY_DIR}/copyright
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${RESMIN_DEB_${upper}} COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME resmin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${RESMIN_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${RESMIN_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION math)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev python)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${RESMIN_DEB_RUNTIME})
set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${RESMIN_DEB_DEV})
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME ${RESMIN_DEB_PYTHON})
string(CONCAT CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "bound-constrained nonlinear least squares: the resmin tool\n"
    "Trust-region reflective Newton and Gauss-Newton / Levenberg-Marquardt methods for\n"
    "nonlinear least squares with bounds, as a command-line tool (data fits, batches).")
string(CONCAT CPACK_COMPONENT_DEV_DESCRIPTION
    "bound-constrained nonlinear least squares: C++ development files\n"
    "Headers, library, CMake package and pkg-config file of the resmin C++ API.")
string(CONCAT CPACK_COMPONENT_PYTHON_DESCRIPTION
    "bound-constrained nonlinear least squares: Python 3 module\n"
    "The resmin module: resmin.solve, resmin.least_squares and batches of fits.")
# The runtime libraries the tool and the shared objects link are found by dpkg-shlibdeps; only
# building against the headers needs the -dev packages of Eigen (and of Cairo, whose symbols a
# static library leaves for the program's link).
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS ON)
# The module links the shared library of the runtime package: dpkg-shlibdeps looks for it in
# the build (the dependency on the runtime package is stated below).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/src)
set(RESMIN_DEB_SAME_VERSION "${RESMIN_DEB_RUNTIME} (= ${PROJECT_VERSION})")
if(BUILD_SHARED_LIBS)
  set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${RESMIN_DEB_SAME_VERSION}, libeigen3-dev")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "${RESMIN_DEB_SAME_VERSION}, python3, python3-numpy")
else()
  set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libeigen3-dev, libcairo2-dev")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3, python3-numpy")
endif()
set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS "python3-scipy")
set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "python3-distributed")
set(CPACK_DEBIAN_DEV_PACKAGE_SUGGESTS "pkg-config")
include(CPack)
