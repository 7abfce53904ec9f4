# SPDX-License-Identifier: GPL-3.0-or-later
# Debian's hardening flags (what dpkg-buildflags gives a package: fortified
# libc calls, stack protector, read-only relocations bound at load time) for
# the release, package and benchmark trees, on every target, JUCE included.
# The sanitizer and fuzzing trees bring their own instrumentation and go
# without. Linux only: MinGW would need libssp for the first two, and its
# linker has no -z options.
option(MORVANE_HARDENING "Build with Debian's hardening flags (not in sanitizer trees)" ON)

if(MORVANE_HARDENING AND MORVANE_SANITIZER STREQUAL "" AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
    # _FORTIFY_SOURCE needs the optimiser: leave it out of Debug builds. The
    # -U keeps compilers that predefine it from warning about the redefinition.
    add_compile_options(-fstack-protector-strong
        "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
    add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()
