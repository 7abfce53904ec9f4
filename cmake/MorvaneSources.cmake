# SPDX-License-Identifier: GPL-3.0-or-later
# The plug-in's own sources and what every build of them shares. They are
# compiled twice: into the plug-in's shared code (top-level CMakeLists.txt)
# and, with JUCE's hosting switched on, into the hosting library of our host
# programs (MorvaneHosting). Each of the two adds only its own JUCE options.

set(MORVANE_PLUGIN_SOURCES
    "${PROJECT_SOURCE_DIR}/Source/Parameters.cpp"
    "${PROJECT_SOURCE_DIR}/Source/OutputStage.cpp"
    "${PROJECT_SOURCE_DIR}/Source/PreDelayBlock.cpp"
    "${PROJECT_SOURCE_DIR}/Source/PluginProcessor.cpp"
    "${PROJECT_SOURCE_DIR}/Source/SavedState.cpp"
    "${PROJECT_SOURCE_DIR}/Source/PluginEditor.cpp")

# JUCE's options for both builds. (On Windows, morvane_system_libs adds
# JUCE_USE_OGGVORBIS=0 to everything that links it.)
set(MORVANE_JUCE_DEFINITIONS
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_MODAL_LOOPS_PERMITTED=1)

# morvane_exact_float(target): the signal path's arithmetic is part of the
# sound, so the compiler must never fuse multiplies and adds or reorder float
# operations. Public, so that every program compiled against the target keeps
# the same rules and in-process, hosted and cross-built output can be compared
# sample for sample.
function(morvane_exact_float target)
    target_compile_options(${target} PUBLIC -ffp-contract=off -fno-fast-math)
endfunction()
