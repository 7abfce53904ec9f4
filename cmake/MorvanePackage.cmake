# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package, built by CPack from the install rules (MorvaneInstall):
#   cd build && cpack -G DEB      (or: bash tools/package.sh)
# gives build/morvane-analog-flanger_<version>_<arch>.deb, installing to /usr.
# Its dependencies come from dpkg-shlibdeps (package dpkg-dev), which reads the
# shared libraries the binaries need.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${MORVANE_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Morvane Audio")
set(CPACK_PACKAGE_CONTACT "Morvane Audio <support@morvane.audio>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}")
# Binaries are stripped in the package (Debian keeps debugging symbols apart).
set(CPACK_STRIP_FILES ON)
# Only the plain install: the per-user component stays out of the package.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};Unspecified;/")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# CPack names the build machine's architecture; a cross build packages for its
# target (run cpack with DEB_HOST_ARCH set to the same, so that dpkg-shlibdeps
# reads that architecture's libraries: tools/build-arm64.sh).
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Morvane Audio <support@morvane.audio>")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://morvane.audio")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "stereo analog-style flanger (LV2, VST3 and standalone)")
# The summary is the first line of the Description field; this is the rest.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "A stereo flanger: a short delay swept by a sine LFO, free-running or locked
to the host's tempo in 19 note divisions, with feedback, a saturating colour
stage, a phase offset between the channels, dry/wet mix and output gain.
.
This package holds the LV2 and VST3 plug-ins for audio workstations, a
standalone application that runs the sound card's input through the flanger,
and morvane-render, which renders audio files through it from the command
line.")

include(CPack)
