# SPDX-License-Identifier: GPL-3.0-or-later
# Installation of everything a user gets, in the usual layout under a prefix:
#   lib/lv2/Morvane Analog Flanger.lv2/        the LV2 bundle
#   lib/vst3/Morvane Analog Flanger.vst3/      the VST3 bundle
#   bin/morvane-analog-flanger                 the Standalone application
#   bin/morvane-render                         the command-line renderer
#   share/applications/, share/icons/hicolor/  the Standalone's menu entry and icon
#   share/man/man1/                            the manual pages (gzip-compressed)
#   share/doc/morvane-analog-flanger/          copyright and changelog
#   share/vst3/presets/<vendor>/<plug-in>/     the VST3 factory presets (the LV2's are in its bundle)
#   share/morvane-analog-flanger/presets/      the factory presets as saved states (the Standalone's
#                                              "Load a saved state", morvane-render --preset)
#
#   sudo cmake --install build                     -> /usr/local (CMake's default prefix)
#   cmake --install build --prefix /some/where     -> /some/where
#   cmake --install build --component user         -> the bundles into ~/.lv2 and ~/.vst3, the VST3
#        presets into ~/.vst3/presets,
#        everything else under ~/.local, for the user running it (HOME is read
#        then, not when the tree was configured); no root needed
# Add --strip to strip the programs and plug-ins (the Debian package does).

set(MORVANE_PACKAGE_NAME morvane-analog-flanger)

# Trees configured before this layout kept the user's home as their prefix;
# bring them back to the usual default.
if(DEFINED MORVANE_USER_INSTALL_PREFIX)
    if(MORVANE_USER_INSTALL_PREFIX AND CMAKE_INSTALL_PREFIX STREQUAL MORVANE_USER_INSTALL_PREFIX)
        set(CMAKE_INSTALL_PREFIX "/usr/local" CACHE PATH "Install prefix" FORCE)
    endif()
    unset(MORVANE_USER_INSTALL_PREFIX CACHE)
endif()

# The per-user install, collected as install-time code of the "user" component.
set(morvane_user_install_code [[
if("$ENV{HOME}" STREQUAL "")
    message(FATAL_ERROR "HOME is not set: the per-user install needs it (or install under a prefix)")
endif()
]])

# morvane_install(<FILES|PROGRAMS|DIRECTORY> <source> <destination folder> [<new name>])
# Installs one file or bundle under the prefix and, for the "user" component,
# into the matching per-user folder.
function(morvane_install kind source destination)
    set(rename "")
    if(ARGC GREATER 3)
        set(rename RENAME "${ARGV3}")
    endif()
    # A bundle holds shared libraries and data: no file in it is a program
    # (Debian's rule for shared libraries; hosts load them all the same).
    set(bundle_permissions FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
                           DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                                 WORLD_READ WORLD_EXECUTE)
    if(kind STREQUAL "DIRECTORY")
        install(DIRECTORY "${source}" DESTINATION "${destination}" ${bundle_permissions})
    else()
        install(${kind} "${source}" DESTINATION "${destination}" ${rename})
    endif()

    # The per-user destination is worked out at install time, from that HOME.
    if(destination MATCHES "^lib/(lv2|vst3)$")
        set(dest "\$ENV{HOME}/.${CMAKE_MATCH_1}")
    elseif(destination STREQUAL "share/vst3/presets")
        set(dest "\$ENV{HOME}/.vst3/presets")
    else()
        set(dest "\$ENV{HOME}/.local/${destination}")
    endif()
    set(permissions "")
    if(kind STREQUAL "PROGRAMS")
        set(permissions FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                         WORLD_READ WORLD_EXECUTE)
    elseif(kind STREQUAL "DIRECTORY")
        set(permissions ${bundle_permissions})
    endif()
    if(rename)
        list(GET rename 1 name)
        set(rename "RENAME \"${name}\"")
    endif()
    list(JOIN permissions " " permissions)
    set_property(GLOBAL APPEND_STRING PROPERTY MORVANE_USER_INSTALL_CODE
        "file(INSTALL \"${source}\" DESTINATION \"${dest}\" ${rename} ${permissions})\n")
endfunction()

# morvane_strip(<path under the prefix>): strips an installed binary, or every
# shared library in an installed bundle, when the install asks for it (--strip,
# or CPack's CPACK_STRIP_FILES), as CMake does for the targets it installs.
function(morvane_strip path)
    install(CODE "
        if(CMAKE_INSTALL_DO_STRIP AND NOT \"${CMAKE_STRIP}\" STREQUAL \"\")
            set(installed \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${path}\")
            if(IS_DIRECTORY \"\${installed}\")
                file(GLOB_RECURSE binaries \"\${installed}/*.so\")
            else()
                set(binaries \"\${installed}\")
            endif()
            if(NOT binaries)
                message(FATAL_ERROR \"nothing to strip in ${path}\")
            endif()
            foreach(binary IN LISTS binaries)
                execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded --remove-section=.comment
                                        --remove-section=.note \"\${binary}\" RESULT_VARIABLE failed)
                if(failed)
                    message(FATAL_ERROR \"cannot strip \${binary}\")
                endif()
            endforeach()
        endif()")
endfunction()

# --- plug-in bundles ------------------------------------------------------------
foreach(format LV2 VST3)
    if(TARGET MorvaneAnalogFlanger_${format})
        get_target_property(bundle MorvaneAnalogFlanger_${format} JUCE_PLUGIN_ARTEFACT_FILE)
        string(TOLOWER ${format} folder)
        get_filename_component(bundle_name "${bundle}" NAME)
        morvane_install(DIRECTORY "${bundle}" "lib/${folder}")
        morvane_strip("lib/${folder}/${bundle_name}")
    endif()
endforeach()

# --- factory presets (tools/presets) ------------------------------------------------
if(MORVANE_WRITES_PRESETS)
    morvane_install(DIRECTORY "${MORVANE_PRESETS_DIR}/vst3/" share/vst3/presets)
    morvane_install(DIRECTORY "${MORVANE_PRESETS_DIR}/state/" share/${MORVANE_PACKAGE_NAME}/presets)
endif()

# --- programs -------------------------------------------------------------------
if(TARGET MorvaneAnalogFlanger_Standalone AND NOT APPLE)
    morvane_install(PROGRAMS "$<TARGET_FILE:MorvaneAnalogFlanger_Standalone>" bin ${MORVANE_PACKAGE_NAME})
    morvane_strip("bin/${MORVANE_PACKAGE_NAME}")
    morvane_install(FILES "${PROJECT_SOURCE_DIR}/Resources/${MORVANE_PACKAGE_NAME}.desktop" share/applications)
    morvane_install(FILES "${PROJECT_SOURCE_DIR}/Resources/icon.png" share/icons/hicolor/256x256/apps
                    ${MORVANE_PACKAGE_NAME}.png)
    morvane_install(FILES "${PROJECT_BINARY_DIR}/man/${MORVANE_PACKAGE_NAME}.1.gz" share/man/man1)
endif()
if(TARGET morvane-render)
    morvane_install(PROGRAMS "$<TARGET_FILE:morvane-render>" bin)
    morvane_strip("bin/morvane-render")
    morvane_install(FILES "${PROJECT_BINARY_DIR}/man/morvane-render.1.gz" share/man/man1)
endif()

# --- documents ------------------------------------------------------------------
morvane_install(FILES "${PROJECT_SOURCE_DIR}/tools/debian/copyright" share/doc/${MORVANE_PACKAGE_NAME})
morvane_install(FILES "${PROJECT_BINARY_DIR}/man/changelog.gz" share/doc/${MORVANE_PACKAGE_NAME})

# Manual page of the Standalone and the changelog, compressed as Debian wants
# them (gzip -9, no name or time stamp, so the bytes depend on the text only).
file(MAKE_DIRECTORY "${PROJECT_BINARY_DIR}/man")
add_custom_command(
    OUTPUT "${PROJECT_BINARY_DIR}/man/${MORVANE_PACKAGE_NAME}.1.gz" "${PROJECT_BINARY_DIR}/man/changelog.gz"
    COMMAND gzip -9n -c "${PROJECT_SOURCE_DIR}/Resources/${MORVANE_PACKAGE_NAME}.1" > "${MORVANE_PACKAGE_NAME}.1.gz"
    COMMAND gzip -9n -c "${PROJECT_SOURCE_DIR}/tools/debian/changelog" > changelog.gz
    DEPENDS "${PROJECT_SOURCE_DIR}/Resources/${MORVANE_PACKAGE_NAME}.1" "${PROJECT_SOURCE_DIR}/tools/debian/changelog"
    WORKING_DIRECTORY "${PROJECT_BINARY_DIR}/man"
    COMMENT "Compressing the Standalone's manual page and the changelog")
add_custom_target(morvane_install_documents ALL
    DEPENDS "${PROJECT_BINARY_DIR}/man/${MORVANE_PACKAGE_NAME}.1.gz" "${PROJECT_BINARY_DIR}/man/changelog.gz")

get_property(user_code GLOBAL PROPERTY MORVANE_USER_INSTALL_CODE)
install(CODE "${morvane_user_install_code}${user_code}" COMPONENT user EXCLUDE_FROM_ALL)
