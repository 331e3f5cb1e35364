# The .deb package, built by CPack from the install rules: cmake --build build
# --target package (or cpack -G DEB in the build folder), from a build that
# scripts/configure-package configured as Debian would. Its dependencies are what
# dpkg-shlibdeps finds in the binaries, so they follow the Qt the build used (see
# below for the platform plugin). Beside it, the -dbgsym package holds the debug
# information that the shipped binaries are stripped of.
if(NOT UNIX OR APPLE)
    return()
endif()

# The project has no public mail address yet: whoever publishes the package sets
# theirs. The default's .invalid domain is reserved for addresses that reach nobody.
set(QVT_PACKAGE_MAINTAINER "QVT Dev <dev@qvt.invalid>"
    CACHE STRING "The Maintainer of the .deb package, also the changelog's signer")

# What Debian asks of every package beside the programs: the copyright file and the
# changelog, in the package's own doc folder, compressed without a time stamp.
set(qvt_docdir ${CMAKE_INSTALL_DATADIR}/doc/qvt-download-list)
configure_file(data/deb/changelog.in ${PROJECT_BINARY_DIR}/deb/changelog @ONLY)
set(qvt_changelog ${PROJECT_BINARY_DIR}/deb/changelog.gz)
add_custom_command(
    OUTPUT ${qvt_changelog}
    COMMAND sh -c "gzip -9n < \"$1\" > \"$2\"" sh ${PROJECT_BINARY_DIR}/deb/changelog
            ${qvt_changelog}
    DEPENDS ${PROJECT_BINARY_DIR}/deb/changelog
    COMMENT "Compressing the package's changelog"
    VERBATIM)
add_custom_target(debchangelog ALL DEPENDS ${qvt_changelog})
install(FILES data/deb/copyright ${qvt_changelog} DESTINATION ${qvt_docdir})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qvt-download-list)
set(CPACK_PACKAGE_VENDOR "QVT Dev")
set(CPACK_PACKAGE_CONTACT "${QVT_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "send lists of records to a QVT data terminal over a serial port")
set(CPACK_PACKAGE_DESCRIPTION
    "QVT Download List moves a list of short records between a text file and a QVT
data terminal on an RS-232 serial port. Its window sends a list file to the
terminal one record at a time, each after the terminal acknowledged the one
before, and captures the lists the terminal uploads. Its command line runs the
same transfers without a display, for scheduled jobs.

The package also holds qvt-sim, a QVT terminal in software behind a
pseudo-terminal, to try the program without one.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Not stripped at install: the debug information is split off into the -dbgsym
# package first, as dh_strip does, then the programs are stripped. CPack's own
# CPACK_DEBIAN_DEBUGINFO_PACKAGE is not used: the package it makes (CMake 3.25) lists
# the build folder's paths in its md5sums and has no copyright, both lintian errors;
# it also claims the staging folder's name "...-dbgsym", hence "...-debug" here.
set(CPACK_STRIP_FILES OFF)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebianStrip.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebianDbgsym.cmake)
set(CPACK_DEBIAN_PACKAGE_NAME qvt-download-list)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QVT_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt loads the platform plugin that draws the window (xcb, for X11) at run time, so
# dpkg-shlibdeps does not see it. Debian 12 ships it in libqt6gui6 itself, which the
# binaries depend on; qt6-qpa-plugins, which libqt6gui6 only recommends, holds the
# VNC and TUIO plugins, of no use here. scripts/check-package fails if the package
# that holds the plugin on the build system is not among Depends, and
# scripts/check-clean-install starts the window on an install without recommends.
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
