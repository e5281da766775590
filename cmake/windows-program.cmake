# What the Windows build adds to the program: the manifest resource, and for the tests that
# scripts/test-windows.sh runs under Wine the Windows unit tests as a second executable
# (kestrix_windows_tests.exe) and kestrix_unix_bridge.exe.

enable_language(RC)
# Both carry the version of the program's version record (read by the top CMakeLists.txt).
set(KESTRIX_MANIFEST_FILE ${CMAKE_BINARY_DIR}/kestrix.exe.manifest)
configure_file(${CMAKE_SOURCE_DIR}/src/kestrix.exe.manifest.in ${KESTRIX_MANIFEST_FILE} @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/src/kestrix.rc.in ${CMAKE_BINARY_DIR}/kestrix.rc @ONLY)
target_sources(kestrix PRIVATE ${CMAKE_BINARY_DIR}/kestrix.rc)
set_property(SOURCE ${CMAKE_BINARY_DIR}/kestrix.rc APPEND PROPERTY OBJECT_DEPENDS ${KESTRIX_MANIFEST_FILE})

option(KESTRIX_BUILD_WINDOWS_TESTS "Build the Windows unit tests (kestrix_windows_tests.exe)" ON)
if(KESTRIX_BUILD_WINDOWS_TESTS)
  # Debian's libgtest-dev ships GoogleTest's sources; built here with the cross compiler.
  set(KX_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${KX_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

  # The portable tests of the modules the Windows side implements, and the Windows-only ones.
  file(GLOB KX_WINDOWS_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/windows/*_test.cpp)
  # The cross build makes no test support library (KESTRIX_BUILD_TESTS is off there): of
  # tests/support/ these tests take the header-only helpers (scoped_env.h) and the scratch
  # directory's source.
  # The reply reader and the text helpers ride on the C++ library's number and byte handling,
  # which is mingw-w64's here.
  add_executable(kestrix_windows_tests ${CMAKE_SOURCE_DIR}/tests/files_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/account_files_test.cpp ${CMAKE_SOURCE_DIR}/tests/json_reply_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/text_test.cpp ${KX_WINDOWS_TEST_SOURCES}
    ${CMAKE_SOURCE_DIR}/tests/support/scratch_dir.cpp)
  target_link_libraries(kestrix_windows_tests PRIVATE kestrix_lib test_code_settings gtest gtest_main)
  target_include_directories(kestrix_windows_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)

  # Lets the program, run under Wine by the tests, start the Linux ChromeDriver as its driver.
  add_executable(kestrix_unix_bridge ${CMAKE_SOURCE_DIR}/tests/windows/unix_bridge.cpp)
  target_link_libraries(kestrix_unix_bridge PRIVATE standard_settings)
endif()
