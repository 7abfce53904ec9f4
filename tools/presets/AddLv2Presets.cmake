# SPDX-License-Identifier: GPL-3.0-or-later
# Adds the factory presets to a built LV2 bundle: copies PRESETS/presets.ttl
# into BUNDLE and appends PRESETS/manifest.ttl to the bundle's manifest.ttl,
# replacing the entries an earlier run appended (JUCE rewrites the manifest
# only when it links the plug-in again).
#   cmake -D BUNDLE=<.lv2 folder> -D PRESETS=<folder> -P AddLv2Presets.cmake
set(marker "# The factory presets (written by morvane_factory_presets)")
set(manifest "${BUNDLE}/manifest.ttl")
if(NOT EXISTS "${manifest}" OR NOT EXISTS "${PRESETS}/presets.ttl" OR NOT EXISTS "${PRESETS}/manifest.ttl")
    message(FATAL_ERROR "AddLv2Presets: missing ${manifest} or the presets in ${PRESETS}")
endif()
file(READ "${manifest}" text)
string(FIND "${text}" "\n${marker}" at)
if(at GREATER_EQUAL 0)
    string(SUBSTRING "${text}" 0 ${at} text)
endif()
file(READ "${PRESETS}/manifest.ttl" entries)
file(WRITE "${manifest}" "${text}${entries}")
file(COPY_FILE "${PRESETS}/presets.ttl" "${BUNDLE}/presets.ttl" ONLY_IF_DIFFERENT)
