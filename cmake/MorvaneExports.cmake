# SPDX-License-Identifier: GPL-3.0-or-later
# The plug-in binaries export their entry points and nothing else (version
# scripts in cmake/exports/). A symbol left visible, such as BinaryData's
# names or a standard-library template over a JUCE type, could otherwise bind
# to another module's copy of the same name in the host's process.
# tests/package/exports_check.sh checks the result with nm. The sanitizer
# trees, never shipped, keep the linker's default.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux" OR NOT MORVANE_SANITIZER STREQUAL "")
    return()
endif()

foreach(format VST3 LV2)
    if(TARGET MorvaneAnalogFlanger_${format})
        string(TOLOWER ${format} name)
        set(script "${CMAKE_CURRENT_LIST_DIR}/exports/${name}.ver")
        target_link_options(MorvaneAnalogFlanger_${format} PRIVATE "-Wl,--version-script=${script}")
        set_property(TARGET MorvaneAnalogFlanger_${format} APPEND PROPERTY LINK_DEPENDS "${script}")
    endif()
endforeach()
