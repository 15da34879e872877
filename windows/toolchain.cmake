# Cross-builds for 64-bit Windows with Debian's MinGW-w64 (the POSIX-thread flavour, which has
# std::thread and std::mutex), against Debian's own JUCE modules.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER   ${mingw_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_triple}-g++-posix)
set(CMAKE_RC_COMPILER  ${mingw_triple}-windres)

# Headers and libraries come from the MinGW sysroot and the prefixes given in CMAKE_PREFIX_PATH,
# never from the Linux system; build tools run on the host.
set(CMAKE_FIND_ROOT_PATH /usr/${mingw_triple} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Package configs may live on the host: Debian's JUCE is one, and it brings the native juceaide.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(JUCE_DIR /usr/lib/x86_64-linux-gnu/cmake/JUCE-7.0.5 CACHE PATH "Debian's JUCE, whose modules build for any target")

# Static archives only, so the programs need nothing but Windows' own DLLs.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
