# SPDX-License-Identifier: GPL-3.0-or-later
# Debian's JUCE does not carry the codec sources: link the system ones.
find_package(PkgConfig REQUIRED)
pkg_check_modules(MORVANE_CODECS REQUIRED IMPORTED_TARGET flac ogg vorbis vorbisenc vorbisfile)
add_library(morvane_system_libs INTERFACE)
target_link_libraries(morvane_system_libs INTERFACE PkgConfig::MORVANE_CODECS)
