# The outside libraries of the Windows build, under the same target names as the native build's
# find_package calls, so the layers link them the same way.
#
# OpenSSL, libcurl, PCRE2 and SQLite are the static mingw-w64 builds that scripts/build-windows-deps.sh
# puts in KESTRIX_WIN_PREFIX (the toolchain file's find root); zlib is Debian's
# libz-mingw-w64-dev. nlohmann-json, toml++, fmt and spdlog are Debian's own headers, used
# header-only: only their folders are put on the include path, never /usr/include itself, whose C
# library headers are Linux's.

# Static archives only: the platform's default would take zlib's import library (libz.dll.a)
# first, and the program would then need zlib1.dll beside it.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(ZLIB_USE_STATIC_LIBS ON)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
pkg_check_modules(KX_CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)

# Static libraries name the system libraries they call only in their .pc files' private part;
# they go after them on the link line.
set(KX_WIN32_SYSTEM_LIBS ws2_32 crypt32 bcrypt advapi32 user32)
set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES ${KX_WIN32_SYSTEM_LIBS})
add_library(CURL::libcurl INTERFACE IMPORTED)
target_link_libraries(CURL::libcurl INTERFACE
  PkgConfig::KX_CURL OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB ${KX_WIN32_SYSTEM_LIBS})

set(KX_DEBIAN_HEADERS ${CMAKE_BINARY_DIR}/debian-headers)
file(MAKE_DIRECTORY ${KX_DEBIAN_HEADERS})
foreach(dir nlohmann toml++ fmt spdlog)
  if(NOT IS_DIRECTORY /usr/include/${dir})
    message(FATAL_ERROR "/usr/include/${dir} is missing: run scripts/install-deps.sh")
  endif()
  file(CREATE_LINK /usr/include/${dir} ${KX_DEBIAN_HEADERS}/${dir} SYMBOLIC)
endforeach()

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json INTERFACE ${KX_DEBIAN_HEADERS})

add_library(fmt::fmt INTERFACE IMPORTED)
target_include_directories(fmt::fmt INTERFACE ${KX_DEBIAN_HEADERS})
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY)

add_library(spdlog::spdlog INTERFACE IMPORTED)
target_link_libraries(spdlog::spdlog INTERFACE fmt::fmt)
target_compile_definitions(spdlog::spdlog INTERFACE SPDLOG_FMT_EXTERNAL)

add_library(PkgConfig::TOMLPP INTERFACE IMPORTED)
target_include_directories(PkgConfig::TOMLPP INTERFACE ${KX_DEBIAN_HEADERS})
target_compile_definitions(PkgConfig::TOMLPP INTERFACE TOML_HEADER_ONLY=1)
