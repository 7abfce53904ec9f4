# SPDX-License-Identifier: GPL-3.0-or-later
# The units of the LV2 control ports (JUCE patch 0030), by parameter ID: written
# at build time from the parameter table (Source/ParameterFacts.h) into a header
# that the LV2 wrapper's sources include first. The parameters themselves carry
# no unit label. A cross tree runs the writer through its emulator.
set(morvane_lv2_units_header "${PROJECT_BINARY_DIR}/generated/Lv2ParameterUnits.h")

add_executable(morvane_lv2_units "${PROJECT_SOURCE_DIR}/tools/lv2-units/WriteLv2Units.cpp")
target_include_directories(morvane_lv2_units PRIVATE "${PROJECT_SOURCE_DIR}/Source")

add_custom_command(
    OUTPUT "${morvane_lv2_units_header}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${PROJECT_BINARY_DIR}/generated"
    COMMAND morvane_lv2_units "${morvane_lv2_units_header}"
    DEPENDS morvane_lv2_units
    COMMENT "Writing the LV2 port units from the parameter table")

# As a source, the header is written before the wrapper is compiled.
target_sources(MorvaneAnalogFlanger_LV2 PRIVATE "${morvane_lv2_units_header}")
target_compile_options(MorvaneAnalogFlanger_LV2 PRIVATE "SHELL:-include \"${morvane_lv2_units_header}\"")
