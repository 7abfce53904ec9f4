# Installation of the plug-in bundles.
#   cmake --install build                      -> ~/.vst3 and ~/.lv2 of the user running it
#   cmake --install build --prefix /usr/local  -> /usr/local/lib/vst3 and /usr/local/lib/lv2
# The choice is made at install time: without --prefix (the prefix is still
# the default chosen when configuring) the bundles go to the home folder of
# the user who installs, read from HOME then, not when the tree was
# configured; any prefix given explicitly means a system-wide layout.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
    set(CMAKE_INSTALL_PREFIX "$ENV{HOME}" CACHE PATH "Install prefix" FORCE)
endif()
if(CMAKE_INSTALL_PREFIX STREQUAL "$ENV{HOME}")
    set(MORVANE_USER_INSTALL_PREFIX "$ENV{HOME}" CACHE INTERNAL "Prefix meaning a per-user install")
elseif(NOT DEFINED MORVANE_USER_INSTALL_PREFIX)
    set(MORVANE_USER_INSTALL_PREFIX "" CACHE INTERNAL "Prefix meaning a per-user install")
endif()

foreach(format VST3 LV2)
    if(TARGET MorvaneAnalogFlanger_${format})
        get_target_property(artefact MorvaneAnalogFlanger_${format} JUCE_PLUGIN_ARTEFACT_FILE)
        string(TOLOWER ${format} folder)
        install(CODE "
            if(CMAKE_INSTALL_PREFIX STREQUAL \"${MORVANE_USER_INSTALL_PREFIX}\" OR CMAKE_INSTALL_PREFIX STREQUAL \"\$ENV{HOME}\")
                if(\"\$ENV{HOME}\" STREQUAL \"\")
                    message(FATAL_ERROR \"HOME is not set: give a prefix for a system-wide install\")
                endif()
                set(dest \"\$ENV{HOME}/.${folder}\")
            else()
                set(dest \"\${CMAKE_INSTALL_PREFIX}/lib/${folder}\")
            endif()
            file(INSTALL \"${artefact}\" DESTINATION \"\${dest}\" USE_SOURCE_PERMISSIONS)
        ")
    endif()
endforeach()
