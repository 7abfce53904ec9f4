# SPDX-License-Identifier: GPL-3.0-or-later
# Debian's JUCE does not carry the codec and picture decoder sources: link the
# system ones.
add_library(morvane_system_libs INTERFACE)

if(WIN32)
    # The Windows tree links static MinGW builds of libpng, libjpeg and libFLAC
    # (made from Debian's source packages by tools/build-windows.sh) and the
    # toolchain's zlib. Ogg Vorbis is not built for Windows.
    set(MORVANE_WINDOWS_DEPS "" CACHE PATH "Prefix of the static MinGW libraries (tools/build-windows.sh)")
    foreach(lib png16 jpeg FLAC z)
        find_library(MORVANE_WINDOWS_LIB_${lib} NAMES lib${lib}.a lib${lib}_static.a
            HINTS "${MORVANE_WINDOWS_DEPS}/lib" REQUIRED)
        target_link_libraries(morvane_system_libs INTERFACE "${MORVANE_WINDOWS_LIB_${lib}}")
    endforeach()
    target_include_directories(morvane_system_libs INTERFACE "${MORVANE_WINDOWS_DEPS}/include")
    target_compile_definitions(morvane_system_libs INTERFACE FLAC__NO_DLL=1 JUCE_USE_OGGVORBIS=0)
    return()
endif()

find_package(PkgConfig REQUIRED)
pkg_check_modules(MORVANE_CODECS REQUIRED IMPORTED_TARGET flac ogg vorbis vorbisenc vorbisfile)
target_link_libraries(morvane_system_libs INTERFACE PkgConfig::MORVANE_CODECS)
