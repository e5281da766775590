# What a release ships and how CPack packs it (scripts/package.sh runs it):
#   - the Windows build: kestrix-<version>-windows-x64.zip, one folder of that name holding
#     kestrix.exe and the files it reads beside it;
#   - the Linux build: kestrix-<version>-linux-x86_64.tar.gz, the same folder with the Linux
#     program, and a Debian package with the program in /usr/bin and the same files in
#     /usr/share/kestrix, where the program finds them (core/working_folder.h, shipped_file).
# The two layouts are two install components: "folder" for the archives, "system" for the Debian
# package. Only the program and these files are installed: no test program, and the binaries are
# stripped (a Release build has no debug information to begin with).
set(KESTRIX_SHIPPED_FILES
  ${CMAKE_SOURCE_DIR}/resources/deployment.toml
  ${CMAKE_SOURCE_DIR}/resources/public_key.der
  ${CMAKE_SOURCE_DIR}/resources/config.toml.example)
set(KESTRIX_SHIPPED_CATALOGUE ${CMAKE_SOURCE_DIR}/resources/reference_data/djc_biz_list.json)
set(KESTRIX_USER_GUIDE ${CMAKE_SOURCE_DIR}/docs/guide.zh-CN.txt)
set(KESTRIX_USER_GUIDE_NAME "使用说明.txt")

# The archives: everything in one folder.
install(TARGETS kestrix RUNTIME DESTINATION . COMPONENT folder)
install(FILES ${KESTRIX_SHIPPED_FILES} DESTINATION . COMPONENT folder)
install(FILES ${KESTRIX_SHIPPED_CATALOGUE} DESTINATION reference_data COMPONENT folder)
install(FILES ${KESTRIX_USER_GUIDE} DESTINATION . RENAME ${KESTRIX_USER_GUIDE_NAME} COMPONENT folder)

if(NOT WIN32)
  # The Debian package: the program on the search path, the files it ships under share/.
  install(TARGETS kestrix RUNTIME DESTINATION bin COMPONENT system)
  install(FILES ${KESTRIX_SHIPPED_FILES} DESTINATION share/kestrix COMPONENT system)
  install(FILES ${KESTRIX_SHIPPED_CATALOGUE} DESTINATION share/kestrix/reference_data COMPONENT system)
  install(FILES ${KESTRIX_USER_GUIDE} DESTINATION share/kestrix RENAME ${KESTRIX_USER_GUIDE_NAME}
    COMPONENT system)
endif()

set(CPACK_PACKAGE_NAME kestrix)
set(CPACK_PACKAGE_VENDOR "${KESTRIX_AUTHOR}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "DNF 周边推广服务的每日领取小助手（多个 QQ 账号）")
set(CPACK_PACKAGE_CONTACT "${KESTRIX_AUTHOR}")
set(CPACK_STRIP_FILES ON)
# CPack builds only what it installs: package.sh builds the program itself, and the tests are not
# built again for a package.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)
set(CPACK_THREADS 0)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(KESTRIX_PACKAGE_PLATFORM windows-x64)
else()
  set(CPACK_GENERATOR "TGZ;DEB")
  set(KESTRIX_PACKAGE_PLATFORM linux-x86_64)
endif()
set(CPACK_PACKAGE_FILE_NAME kestrix-${PROJECT_VERSION}-${KESTRIX_PACKAGE_PLATFORM})
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)

set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The libraries the program links, as dpkg-shlibdeps finds them. libzbar is opened with dlopen
# when a QR code is first decoded, so no tool sees it: named here by hand. The browser login
# drives Chromium through its driver.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libzbar0")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "chromium, chromium-driver")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "每天为多个 QQ 账号依次完成 DNF 周边推广服务的例行领取工作。
 程序在 /usr/bin/kestrix；部署设置、公钥、游戏列表、示例配置与使用说明在 /usr/share/kestrix。")

# Each generator packs its own component (package.sh runs them one by one): the install project
# names the component to install.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/kestrix-cpack-options.cmake)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/kestrix-cpack-options.cmake CONTENT [=[
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_INSTALL_CMAKE_PROJECTS "@CMAKE_BINARY_DIR@;kestrix;system;/")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
else()
  set(CPACK_INSTALL_CMAKE_PROJECTS "@CMAKE_BINARY_DIR@;kestrix;folder;/")
endif()
]=] @ONLY)
include(CPack)
