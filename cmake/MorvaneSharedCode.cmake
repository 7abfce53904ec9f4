# SPDX-License-Identifier: GPL-3.0-or-later
# Programs of our own (tests, benchmarks, tools) link the plug-in's shared code
# library and compile against the same JUCE configuration, without compiling
# the JUCE modules a second time (the float rules come with the library).
function(morvane_use_shared_code target)
    target_link_libraries(${target} PRIVATE MorvaneAnalogFlanger morvane_system_libs)
    target_include_directories(${target} PRIVATE
        $<TARGET_PROPERTY:MorvaneAnalogFlanger,INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE
        $<TARGET_PROPERTY:MorvaneAnalogFlanger,COMPILE_DEFINITIONS>)
endfunction()
