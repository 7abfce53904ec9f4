# SPDX-License-Identifier: GPL-3.0-or-later
# One copy of JUCE built with VST3 and LV2 hosting switched on, together with
# the processor's sources (cmake/MorvaneSources), for the programs of ours that
# act as a host (the hosting test suite and the side-by-side benchmark). A plug-in must not carry
# hosting code, so this cannot be the plug-in's shared code library; building it
# once here keeps each host program from compiling JUCE on its own.
if(TARGET morvane_hosting)
    return()
endif()

if(NOT WIN32)
    find_package(X11 REQUIRED)
    # Debian's JUCE decodes pictures with the system libraries.
    pkg_check_modules(MORVANE_HOST_IMAGES REQUIRED IMPORTED_TARGET libpng libjpeg)
endif()

add_library(morvane_hosting STATIC ${MORVANE_PLUGIN_SOURCES})

target_include_directories(morvane_hosting PUBLIC "${PROJECT_SOURCE_DIR}/Source")
target_compile_definitions(morvane_hosting PUBLIC
    JUCE_PLUGINHOST_VST3=1
    JUCE_PLUGINHOST_LV2=$<NOT:$<BOOL:${WIN32}>>
    JUCE_STANDALONE_APPLICATION=1
    ${MORVANE_JUCE_DEFINITIONS})
morvane_exact_float(morvane_hosting)
target_link_libraries(morvane_hosting
    PRIVATE
        MorvaneAnalogFlangerData
        juce::juce_audio_processors
        juce::juce_audio_utils
        juce::juce_dsp
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags
    PUBLIC
        morvane_system_libs)
if(NOT WIN32)
    target_link_libraries(morvane_hosting PUBLIC X11::X11 PkgConfig::MORVANE_HOST_IMAGES)
endif()

# morvane_use_hosting(target): compile and link a host program of ours against
# that library, without compiling the JUCE modules again.
function(morvane_use_hosting target)
    target_link_libraries(${target} PRIVATE morvane_hosting)
    target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:morvane_hosting,INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:morvane_hosting,COMPILE_DEFINITIONS>)
endfunction()
