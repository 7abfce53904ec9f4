# SPDX-License-Identifier: GPL-3.0-or-later
# Whole-tree sanitizer builds. The flags go on every target, JUCE included,
# so that races and memory errors inside the shared code are seen too.
# -g1 (line tables only, after the build type's -g) is all a sanitizer's report
# needs for its file:line stacks, and compiles JUCE's modules about a sixth
# faster than full debug information.
if(MORVANE_SANITIZER STREQUAL "thread")
    add_compile_options(-fsanitize=thread -g1 -O1 -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(MORVANE_SANITIZER STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -g1 -O1 -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
elseif(MORVANE_SANITIZER STREQUAL "fuzzer")
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "Fuzzing needs clang: configure with CC=clang CXX=clang++")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -g1 -O1 -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
elseif(NOT MORVANE_SANITIZER STREQUAL "")
    message(FATAL_ERROR "Unknown MORVANE_SANITIZER '${MORVANE_SANITIZER}'")
endif()
