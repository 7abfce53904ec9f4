# SPDX-License-Identifier: GPL-3.0-or-later
# One copy of JUCE built with VST3 and LV2 hosting switched on, together with
# the processor's sources, for the programs of ours that act as a host (the
# hosting test suite and the side-by-side benchmark). A plug-in must not carry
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

add_library(morvane_hosting STATIC
    "${PROJECT_SOURCE_DIR}/Source/Parameters.cpp"
    "${PROJECT_SOURCE_DIR}/Source/OutputStage.cpp"
    "${PROJECT_SOURCE_DIR}/Source/PreDelayBlock.cpp"
    "${PROJECT_SOURCE_DIR}/Source/PluginProcessor.cpp"
    "${PROJECT_SOURCE_DIR}/Source/SavedState.cpp"
    "${PROJECT_SOURCE_DIR}/Source/PluginEditor.cpp")

target_include_directories(morvane_hosting PUBLIC "${PROJECT_SOURCE_DIR}/Source")
target_compile_definitions(morvane_hosting PUBLIC
    JUCE_PLUGINHOST_VST3=1
    JUCE_PLUGINHOST_LV2=$<NOT:$<BOOL:${WIN32}>>
    JUCE_STANDALONE_APPLICATION=1
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_MODAL_LOOPS_PERMITTED=1)
# Same arithmetic rules as the plug-in's own build of these sources, so that
# hosted and in-process output can be compared sample for sample.
target_compile_options(morvane_hosting PUBLIC -ffp-contract=off -fno-fast-math)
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
if(WIN32)
    # As the plug-in's own build (top-level CMakeLists.txt).
    target_compile_definitions(morvane_hosting PUBLIC JUCE_USE_OGGVORBIS=0)
else()
    target_link_libraries(morvane_hosting PUBLIC X11::X11 PkgConfig::MORVANE_HOST_IMAGES)
endif()

# morvane_use_hosting(target): compile and link a host program of ours against
# that library, without compiling the JUCE modules again.
function(morvane_use_hosting target)
    target_link_libraries(${target} PRIVATE morvane_hosting)
    target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:morvane_hosting,INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:morvane_hosting,COMPILE_DEFINITIONS>)
    target_compile_options(${target} PRIVATE -ffp-contract=off -fno-fast-math)
endfunction()
