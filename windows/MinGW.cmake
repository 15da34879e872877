# What a 64-bit Windows build with MinGW-w64 (windows/toolchain.cmake) needs on top of the Linux
# build. The targets link qv7r_windows_platform; the image libraries come from CMAKE_PREFIX_PATH
# (tools/build-windows.sh builds them from Debian's sources).

# nlohmann_json's config adds -isystem /usr/include, where glibc's headers would shadow MinGW's:
# the library is given a folder that holds nothing but nlohmann/.
get_target_property(json_include_dirs nlohmann_json::nlohmann_json INTERFACE_INCLUDE_DIRECTORIES)
find_file(json_headers nlohmann PATHS ${json_include_dirs} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(json_only "${CMAKE_BINARY_DIR}/nlohmann-only")
file(MAKE_DIRECTORY "${json_only}")
file(CREATE_LINK "${json_headers}" "${json_only}/nlohmann" SYMBOLIC)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${json_only}")

# Debian's JUCE uses the system's libpng and libjpeg (and zlib, which juce_core links as `z`).
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
find_path(jpeg_internals jpegint.h PATHS ${JPEG_INCLUDE_DIRS} NO_DEFAULT_PATH REQUIRED)

add_library(qv7r_windows_platform INTERFACE)
target_link_libraries(qv7r_windows_platform INTERFACE PNG::PNG JPEG::JPEG)
# The wrapper in windows/include goes before libjpeg's own header.
target_include_directories(qv7r_windows_platform BEFORE INTERFACE "${CMAKE_CURRENT_LIST_DIR}/include")
target_include_directories(qv7r_windows_platform INTERFACE "${jpeg_internals}")

# Statically linked, the programs need only Windows' own DLLs; without a time stamp in the PE
# header, two builds of the same sources give the same files.
add_link_options(-static -Wl,--no-insert-timestamp)
