# Installation of the plug-in bundles.
#   cmake --install build                      -> ~/.vst3 and ~/.lv2 (the user's folders)
#   cmake --install build --prefix /usr/local  -> /usr/local/lib/vst3 and /usr/local/lib/lv2
# The choice is made at install time: a prefix equal to $HOME (the default
# below) means a per-user install.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
    set(CMAKE_INSTALL_PREFIX "$ENV{HOME}" CACHE PATH "Install prefix" FORCE)
endif()

foreach(format VST3 LV2)
    if(TARGET MorvaneAnalogFlanger_${format})
        get_target_property(artefact MorvaneAnalogFlanger_${format} JUCE_PLUGIN_ARTEFACT_FILE)
        string(TOLOWER ${format} folder)
        install(CODE "
            if(CMAKE_INSTALL_PREFIX STREQUAL \"\$ENV{HOME}\")
                set(dest \"\${CMAKE_INSTALL_PREFIX}/.${folder}\")
            else()
                set(dest \"\${CMAKE_INSTALL_PREFIX}/lib/${folder}\")
            endif()
            file(INSTALL \"${artefact}\" DESTINATION \"\${dest}\" USE_SOURCE_PERMISSIONS)
        ")
    endif()
endforeach()
