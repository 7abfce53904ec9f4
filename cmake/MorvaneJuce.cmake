# SPDX-License-Identifier: GPL-3.0-or-later
# JUCE for every target of this tree: the system's JUCE 7.0.5 with our small
# patch set (cmake/juce-patches/*.patch) applied to a copy of its modules in
# the build tree. The system JUCE itself is never changed.
#
# How: the system's JUCEConfig.cmake is copied into the build tree with the
# module paths pointed at the patched copy, and find_package() loads that
# copy. JUCE's CMake functions, juceaide and the LV2 helper stay the system's.
# The copy is remade only when the patches or the system JUCE change; files a
# patch touches (now or in the set before) get a fresh time stamp so that the
# build recompiles them, and every other file keeps the system's.

set(MORVANE_JUCE_VERSION 7.0.5)
set(MORVANE_JUCE_PATCH_DIR "${CMAKE_CURRENT_LIST_DIR}/juce-patches")

# A cross build runs the build machine's JUCE tools (juceaide, the LV2 helper):
# it takes the JUCE installed for the build machine's architecture.
set(juce_config_hints "")
if(CMAKE_CROSSCOMPILING)
    set(juce_config_hints "/usr/lib/${CMAKE_HOST_SYSTEM_PROCESSOR}-linux-gnu/cmake/JUCE-${MORVANE_JUCE_VERSION}")
endif()
find_path(MORVANE_SYSTEM_JUCE_CONFIG_DIR JUCEConfig.cmake
    HINTS ${juce_config_hints}
    PATH_SUFFIXES
        lib/${CMAKE_LIBRARY_ARCHITECTURE}/cmake/JUCE-${MORVANE_JUCE_VERSION}
        lib/cmake/JUCE-${MORVANE_JUCE_VERSION}
    NO_CMAKE_FIND_ROOT_PATH
    DOC "Folder of the system JUCE's JUCEConfig.cmake (JUCE ${MORVANE_JUCE_VERSION})")
if(NOT MORVANE_SYSTEM_JUCE_CONFIG_DIR)
    message(FATAL_ERROR
        "JUCE ${MORVANE_JUCE_VERSION} was not found (on Debian: apt-get install juce-modules-source). "
        "Our patches to JUCE are written for that version; set MORVANE_SYSTEM_JUCE_CONFIG_DIR "
        "to the folder holding its JUCEConfig.cmake.")
endif()

set(system_config "${MORVANE_SYSTEM_JUCE_CONFIG_DIR}/JUCEConfig.cmake")
file(READ "${system_config}" config_text)
string(REGEX MATCH "set\\(JUCE_MODULES_DIR \"([^\"]+)\"" _ "${config_text}")
set(system_modules "${CMAKE_MATCH_1}")
if(NOT IS_DIRECTORY "${system_modules}/juce_core")
    message(FATAL_ERROR "Could not find the JUCE modules named by ${system_config}")
endif()

file(GLOB juce_patches LIST_DIRECTORIES false "${MORVANE_JUCE_PATCH_DIR}/*.patch")
list(SORT juce_patches)
# A tool built apart with this JUCE (the Windows build of pluginval) may add
# patches of its own, applied after ours.
list(APPEND juce_patches ${MORVANE_JUCE_EXTRA_PATCHES})
set(MORVANE_JUCE_PATCHES ${juce_patches})

set(juce_root "${CMAKE_BINARY_DIR}/juce")
set(patched_modules "${juce_root}/modules")

# What the copy is made of: the system config, the patches and this script.
set(stamp_text "${system_config}\n${system_modules}\n")
file(SHA256 "${system_config}" hash)
string(APPEND stamp_text "${hash}\n")
foreach(file IN LISTS juce_patches ITEMS "${CMAKE_CURRENT_LIST_FILE}")
    file(SHA256 "${file}" hash)
    string(APPEND stamp_text "${file} ${hash}\n")
endforeach()
set(stamp_file "${juce_root}/STAMP")
set(touched_file "${juce_root}/PATCHED_FILES")
set(old_stamp "")
if(EXISTS "${stamp_file}")
    file(READ "${stamp_file}" old_stamp)
endif()

if(NOT old_stamp STREQUAL stamp_text OR NOT IS_DIRECTORY "${patched_modules}/juce_core")
    find_program(MORVANE_PATCH_PROGRAM patch REQUIRED)
    set(previously_touched "")
    if(EXISTS "${touched_file}")
        file(STRINGS "${touched_file}" previously_touched)
    endif()
    file(REMOVE "${stamp_file}")
    file(REMOVE_RECURSE "${patched_modules}")
    file(MAKE_DIRECTORY "${juce_root}")
    # file(COPY) keeps the system's time stamps.
    file(COPY "${system_modules}/" DESTINATION "${patched_modules}")

    set(touched "")
    foreach(patch_file IN LISTS juce_patches)
        get_filename_component(patch_name "${patch_file}" NAME)
        execute_process(
            COMMAND "${MORVANE_PATCH_PROGRAM}" -p1 --forward --batch --quiet -i "${patch_file}"
            WORKING_DIRECTORY "${juce_root}"
            RESULT_VARIABLE patch_result
            OUTPUT_VARIABLE patch_output
            ERROR_VARIABLE patch_output)
        if(NOT patch_result EQUAL 0)
            file(REMOVE_RECURSE "${patched_modules}")
            message(FATAL_ERROR
                "JUCE patch ${patch_name} does not apply to the JUCE modules in ${system_modules}.\n"
                "Our patches are written for JUCE ${MORVANE_JUCE_VERSION} (Debian's juce-modules-source); "
                "another JUCE version needs them reviewed.\n${patch_output}")
        endif()
        file(STRINGS "${patch_file}" target_lines REGEX "^\\+\\+\\+ ")
        foreach(line IN LISTS target_lines)
            string(REGEX REPLACE "^\\+\\+\\+ [^/]+/([^\t]+).*$" "\\1" path "${line}")
            list(APPEND touched "${path}")
        endforeach()
        message(STATUS "JUCE patch applied: ${patch_name}")
    endforeach()
    # patch leaves .orig files on fuzz; never let them into the copy.
    file(GLOB_RECURSE leftovers "${patched_modules}/*.orig" "${patched_modules}/*.rej")
    if(leftovers)
        file(REMOVE ${leftovers})
    endif()

    set(all_touched ${touched} ${previously_touched})
    list(REMOVE_DUPLICATES all_touched)
    foreach(path IN LISTS all_touched)
        if(EXISTS "${juce_root}/${path}")
            file(TOUCH "${juce_root}/${path}")
        endif()
    endforeach()
    list(REMOVE_DUPLICATES touched)
    string(REPLACE ";" "\n" touched_text "${touched}")
    file(WRITE "${touched_file}" "${touched_text}\n")
    file(WRITE "${stamp_file}" "${stamp_text}")
endif()

# The system's config, loading modules from the copy.
string(REPLACE "${system_modules}" "${patched_modules}" config_text "${config_text}")
string(REPLACE "\${CMAKE_CURRENT_LIST_DIR}" "${MORVANE_SYSTEM_JUCE_CONFIG_DIR}" config_text "${config_text}")
set(config_dir "${juce_root}/config")
file(WRITE "${config_dir}/JUCEConfig.cmake" "${config_text}")
configure_file("${MORVANE_SYSTEM_JUCE_CONFIG_DIR}/JUCEConfigVersion.cmake"
    "${config_dir}/JUCEConfigVersion.cmake" COPYONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${juce_patches} "${MORVANE_JUCE_PATCH_DIR}")

# (A cross build's find root never holds the build machine's JUCE.)
find_package(JUCE ${MORVANE_JUCE_VERSION} EXACT CONFIG REQUIRED PATHS "${config_dir}" NO_DEFAULT_PATH
    NO_CMAKE_FIND_ROOT_PATH)
if(NOT JUCE_MODULES_DIR STREQUAL patched_modules)
    message(FATAL_ERROR "JUCE was loaded from ${JUCE_MODULES_DIR}, not from the patched copy")
endif()
list(LENGTH juce_patches patch_count)
message(STATUS "JUCE ${MORVANE_JUCE_VERSION}: ${system_modules} with ${patch_count} patches, in ${patched_modules}")

unset(config_text)
unset(stamp_text)
