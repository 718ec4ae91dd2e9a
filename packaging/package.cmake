# The app's package: `cmake --build build --target package` makes, in the
# build folder, zolt-desktop_<version>_<arch>.deb, or with PACKAGE_KIND=rpm
# zolt-desktop-<version>-1.<arch>.rpm. Both hold the same files; the kind
# the program is built for is the kind of package it ships in, since that is
# what its updater installs.
#
# The executable loads its window module from the folder it runs from (as
# /proc/self/exe names it, links resolved) and the web processes load the
# page extension from a folder there, so all live in /usr/libexec/zolt-desktop
# and /usr/bin holds a symbolic link to the executable. Under /usr/lib the
# modules would count as shared libraries and earn the package ldconfig calls
# it has no use for.

include(GNUInstallDirs)

set(ZOLT_LIB_DIR "libexec/zolt-desktop")
set(ZOLT_DOC_DIR "${CMAKE_INSTALL_DATADIR}/doc/zolt-desktop")

string(REGEX REPLACE "^https?://([^/:]+).*$" "\\1" _service_host "${DEFAULT_SERVER}")
set(PACKAGE_MAINTAINER "zolt <desktop@${_service_host}>" CACHE STRING
    "The package's maintainer, as Debian writes it: Name <address>")

# Debian orders a pre-release after its release ("1.0.0-beta.1" is revision
# "beta.1" of 1.0.0); a tilde sorts first, so dpkg agrees with semantic
# versions. Any other hyphen would start a Debian revision, so it becomes a dot.
# rpm reads a tilde the same way and allows no hyphen in a version at all,
# so both kinds carry the same version.
string(REGEX REPLACE "^([0-9]+\\.[0-9]+\\.[0-9]+)-" "\\1~" DEB_VERSION "${APP_VERSION}")
string(REPLACE "-" "." DEB_VERSION "${DEB_VERSION}")

# Dates honour SOURCE_DATE_EPOCH, so a release can be rebuilt byte for byte.
string(TIMESTAMP RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP RELEASE_YEAR "%Y" UTC)
string(TIMESTAMP CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
string(TIMESTAMP RPM_CHANGELOG_DATE "%a %b %d %Y" UTC)

set(_pkg "${CMAKE_BINARY_DIR}/packaging")
configure_file("${CMAKE_CURRENT_LIST_DIR}/metainfo.xml.in" "${_pkg}/${APP_IDENTIFIER}.metainfo.xml" @ONLY)
configure_file("${CMAKE_CURRENT_LIST_DIR}/copyright.in" "${_pkg}/copyright" @ONLY)
configure_file("${CMAKE_CURRENT_LIST_DIR}/changelog.in" "${_pkg}/changelog" @ONLY)
configure_file("${CMAKE_CURRENT_LIST_DIR}/zolt-desktop.1.in" "${_pkg}/zolt-desktop.1" @ONLY)
# gzip -n leaves the name and time out of the header, as Debian asks.
find_program(GZIP gzip REQUIRED)
foreach(_doc changelog zolt-desktop.1)
  add_custom_command(OUTPUT "${_pkg}/${_doc}.gz"
                     COMMAND "${GZIP}" -9nc "${_pkg}/${_doc}" > "${_pkg}/${_doc}.gz"
                     DEPENDS "${_pkg}/${_doc}")
endforeach()
add_custom_target(zolt-package-docs ALL DEPENDS "${_pkg}/changelog.gz" "${_pkg}/zolt-desktop.1.gz")
file(CREATE_LINK "../${ZOLT_LIB_DIR}/zolt-desktop" "${_pkg}/zolt-desktop" SYMBOLIC)

install(TARGETS zolt-desktop zolt-desktop-fetch zolt-desktop-unpack RUNTIME DESTINATION "${ZOLT_LIB_DIR}")
# A module is loaded, never run: no execute bits.
install(TARGETS zolt-desktop-window LIBRARY DESTINATION "${ZOLT_LIB_DIR}"
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(TARGETS zolt_page_extension LIBRARY DESTINATION "${ZOLT_LIB_DIR}/${ZOLT_PAGE_EXTENSION_DIR}"
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(FILES "${_pkg}/zolt-desktop" DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES "${CMAKE_CURRENT_LIST_DIR}/zolt.desktop" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${_pkg}/${APP_IDENTIFIER}.metainfo.xml" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
install(DIRECTORY "${CMAKE_BINARY_DIR}/settings/icons/" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons")
# The icon under the program's name as well: a notification names the
# program's file name as its icon, and services that look that name up in
# the theme find it only so.
get_property(_icon_sizes GLOBAL PROPERTY ZOLT_ICON_SIZES)
foreach(_size IN LISTS _icon_sizes)
  set(_link "${_pkg}/icons/${_size}/zolt-desktop.png")
  file(MAKE_DIRECTORY "${_pkg}/icons/${_size}")
  file(CREATE_LINK "zolt.png" "${_link}" SYMBOLIC)
  install(FILES "${_link}" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps")
endforeach()
install(FILES "${_pkg}/copyright" "${_pkg}/changelog.gz" DESTINATION "${ZOLT_DOC_DIR}")
install(FILES "${_pkg}/zolt-desktop.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")

# Stripped as Debian strips (dh_strip): besides the symbols, the compiler's
# .comment and .note sections, which nothing reads at run time; the modules
# keep only the symbols their loading needs. CPACK_STRIP_FILES asks for it.
find_program(STRIP_PROGRAM NAMES "${CMAKE_STRIP}" strip REQUIRED)
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    set(_at \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${ZOLT_LIB_DIR}\")
    foreach(_program zolt-desktop zolt-desktop-fetch zolt-desktop-unpack)
      execute_process(COMMAND \"${STRIP_PROGRAM}\" --remove-section=.comment --remove-section=.note
                              \"\${_at}/\${_program}\" COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
    foreach(_module zolt-desktop-window.so ${ZOLT_PAGE_EXTENSION_DIR}/page-extension.so)
      execute_process(COMMAND \"${STRIP_PROGRAM}\" --remove-section=.comment --remove-section=.note --strip-unneeded
                              \"\${_at}/\${_module}\" COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
  endif()")

# What both kinds share.
set(CPACK_PACKAGE_NAME zolt-desktop)
set(CPACK_PACKAGE_VERSION "${DEB_VERSION}")
set(CPACK_PACKAGE_CONTACT "${PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VENDOR zolt)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}")
set(_synopsis "zolt in a window of its own")
set(_description "The zolt desktop app: zolt in a window of its own, with native notifications,\n\
a badge, a tray, zolt:// links and updates that install themselves.")
# The libraries the app opens itself rather than links, which the scans of
# the linked ones cannot see.
get_property(_opened GLOBAL PROPERTY ZOLT_OPENED_LIBRARIES)
# Directories the package makes are 0755 whatever the builder's umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(PACKAGE_KIND STREQUAL "rpm")
  include("${CMAKE_CURRENT_LIST_DIR}/rpm.cmake")
else()
  include("${CMAKE_CURRENT_LIST_DIR}/deb.cmake")
endif()
# scripts/release reads the package's name here rather than guessing it.
file(WRITE "${_pkg}/package-file" "${CMAKE_BINARY_DIR}/${ZOLT_PACKAGE_FILE}\n")
include(CPack)
