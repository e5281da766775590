# Cross-builds the Windows program on Debian with mingw-w64. The posix-threads variant of the
# compiler is the one whose runtime has std::thread and std::mutex.
#
# OpenSSL, libcurl, PCRE2 and SQLite come from the prefix that scripts/build-windows-deps.sh fills
# (KESTRIX_WIN_PREFIX, default /var/cache/kestrix-mingw); zlib from Debian's libz-mingw-w64-dev.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KESTRIX_MINGW_HOST x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KESTRIX_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KESTRIX_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${KESTRIX_MINGW_HOST}-windres)

if(NOT KESTRIX_WIN_PREFIX)
  if(DEFINED ENV{KESTRIX_WIN_PREFIX})
    set(KESTRIX_WIN_PREFIX "$ENV{KESTRIX_WIN_PREFIX}")
  else()
    set(KESTRIX_WIN_PREFIX /var/cache/kestrix-mingw)
  endif()
endif()
set(KESTRIX_WIN_PREFIX "${KESTRIX_WIN_PREFIX}" CACHE PATH "Prefix of the mingw-w64 builds of OpenSSL, libcurl, PCRE2 and SQLite")
# try_compile projects read the toolchain file again; hand the prefix on to them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KESTRIX_WIN_PREFIX)

set(CMAKE_FIND_ROOT_PATH ${KESTRIX_WIN_PREFIX} /usr/${KESTRIX_MINGW_HOST})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must see the prefix's .pc files and never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} "${KESTRIX_WIN_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# g++ 12 reports -Wrestrict overlaps inside std::string's own replace() that cannot happen (GCC
# bug 105329); with the inlining of -O3 on this target it does so for ordinary concatenations.
set(CMAKE_CXX_FLAGS_INIT "-Wno-restrict")

# One self-contained .exe: no libstdc++, libgcc or winpthread DLL to ship beside it.
set(OPENSSL_USE_STATIC_LIBS TRUE)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
