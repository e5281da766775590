# The libcurl of the Linux program, as the target CURL::libcurl.
#
# With KESTRIX_STATIC_CURL (the release preset) it is the static libcurl that
# scripts/build-linux-curl.sh builds from Debian's curl source into KESTRIX_CURL_PREFIX: HTTP(S)
# and SMTP over the system's OpenSSL and zlib, nothing else, so that the process does not load
# the 26 shared libraries that Debian's libcurl4 brings in. Without the option, or when the prefix
# holds no such build, it is the system's libcurl. Which one is said when configuring; the check
# is made at every configure, so a prefix built after the first one is taken up by the next.
option(KESTRIX_STATIC_CURL "Link the static libcurl of scripts/build-linux-curl.sh when KESTRIX_CURL_PREFIX has it" OFF)
if(DEFINED ENV{KESTRIX_LINUX_PREFIX})
  set(kx_default_curl_prefix "$ENV{KESTRIX_LINUX_PREFIX}")
else()
  set(kx_default_curl_prefix /var/cache/kestrix-linux)
endif()
set(KESTRIX_CURL_PREFIX "${kx_default_curl_prefix}" CACHE PATH
  "Prefix of the static libcurl that scripts/build-linux-curl.sh builds (KESTRIX_LINUX_PREFIX)")

set(kx_curl_archive ${KESTRIX_CURL_PREFIX}/lib/libcurl.a)
set(kx_curl_pc_dir ${KESTRIX_CURL_PREFIX}/lib/pkgconfig)
if(KESTRIX_STATIC_CURL AND EXISTS ${kx_curl_archive} AND EXISTS ${kx_curl_pc_dir}/libcurl.pc
   AND EXISTS ${KESTRIX_CURL_PREFIX}/include/curl/curl.h)
  # What the archive needs besides itself, as its libcurl.pc says: each must be one this build
  # links anyway, or the prefix was built by another recipe than the script's.
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_LIBDIR=${kx_curl_pc_dir} PKG_CONFIG_PATH=
            ${PKG_CONFIG_EXECUTABLE} --static --libs-only-l libcurl
    OUTPUT_VARIABLE kx_curl_libs OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE kx_curl_status)
  if(NOT kx_curl_status EQUAL 0)
    message(FATAL_ERROR "pkg-config cannot read ${kx_curl_pc_dir}/libcurl.pc: "
      "run scripts/build-linux-curl.sh again")
  endif()
  find_package(ZLIB REQUIRED)
  set(kx_curl_deps "")
  separate_arguments(kx_curl_libs UNIX_COMMAND "${kx_curl_libs}")
  foreach(flag IN LISTS kx_curl_libs)
    if(flag STREQUAL "-lcurl")
    elseif(flag STREQUAL "-lssl")
      list(APPEND kx_curl_deps OpenSSL::SSL)
    elseif(flag STREQUAL "-lcrypto")
      list(APPEND kx_curl_deps OpenSSL::Crypto)
    elseif(flag STREQUAL "-lz")
      list(APPEND kx_curl_deps ZLIB::ZLIB)
    elseif(flag STREQUAL "-lpthread")
      list(APPEND kx_curl_deps Threads::Threads)
    else()
      message(FATAL_ERROR "the libcurl in ${KESTRIX_CURL_PREFIX} needs ${flag}, which this build does not "
        "link: rebuild it with scripts/build-linux-curl.sh (or configure with -DKESTRIX_STATIC_CURL=OFF)")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES kx_curl_deps)

  add_library(CURL::libcurl STATIC IMPORTED)
  set_target_properties(CURL::libcurl PROPERTIES
    IMPORTED_LOCATION ${kx_curl_archive}
    INTERFACE_INCLUDE_DIRECTORIES ${KESTRIX_CURL_PREFIX}/include
    INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
    INTERFACE_LINK_LIBRARIES "${kx_curl_deps};Threads::Threads")
  # The Debian version it was built from, as the build script's stamp records it.
  set(kx_curl_built_from "")
  if(EXISTS ${KESTRIX_CURL_PREFIX}/.stamp)
    file(STRINGS ${KESTRIX_CURL_PREFIX}/.stamp kx_curl_built_from REGEX "^curl=")
    string(REPLACE "curl=" " " kx_curl_built_from "${kx_curl_built_from}")
  endif()
  message(STATUS "libcurl: static, Debian's curl${kx_curl_built_from} built in ${KESTRIX_CURL_PREFIX}")
else()
  find_package(CURL REQUIRED)
  if(KESTRIX_STATIC_CURL)
    message(STATUS "libcurl: the system's ${CURL_VERSION_STRING} (no static libcurl in "
      "${KESTRIX_CURL_PREFIX}; scripts/build-linux-curl.sh builds it)")
  else()
    message(STATUS "libcurl: the system's ${CURL_VERSION_STRING}")
  endif()
endif()
