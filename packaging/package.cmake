# The Debian package: `cmake --build build --target package` makes
# zolt-desktop_<version>_<arch>.deb in the build folder.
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
string(REGEX REPLACE "^([0-9]+\\.[0-9]+\\.[0-9]+)-" "\\1~" DEB_VERSION "${APP_VERSION}")
string(REPLACE "-" "." DEB_VERSION "${DEB_VERSION}")

# Dates honour SOURCE_DATE_EPOCH, so a release can be rebuilt byte for byte.
string(TIMESTAMP RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP RELEASE_YEAR "%Y" UTC)
string(TIMESTAMP CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)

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

install(TARGETS zolt-desktop zolt-desktop-fetch RUNTIME DESTINATION "${ZOLT_LIB_DIR}")
# A module is loaded, never run: no execute bits.
install(TARGETS zolt-desktop-window LIBRARY DESTINATION "${ZOLT_LIB_DIR}"
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(TARGETS zolt_page_extension LIBRARY DESTINATION "${ZOLT_LIB_DIR}/${ZOLT_PAGE_EXTENSION_DIR}"
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(FILES "${_pkg}/zolt-desktop" DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES "${CMAKE_CURRENT_LIST_DIR}/zolt.desktop" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${_pkg}/${APP_IDENTIFIER}.metainfo.xml" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
install(DIRECTORY "${CMAKE_BINARY_DIR}/settings/icons/" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons")
install(FILES "${_pkg}/copyright" "${_pkg}/changelog.gz" DESTINATION "${ZOLT_DOC_DIR}")
install(FILES "${_pkg}/zolt-desktop.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zolt-desktop)
set(CPACK_PACKAGE_VERSION "${DEB_VERSION}")
set(CPACK_PACKAGE_CONTACT "${PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}")
find_program(DPKG dpkg REQUIRED)
execute_process(COMMAND "${DPKG}" --print-architecture OUTPUT_VARIABLE DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${DEB_ARCH}")
set(CPACK_DEBIAN_FILE_NAME "zolt-desktop_${DEB_VERSION}_${DEB_ARCH}.deb")
# scripts/release reads the package's name here rather than guessing it.
file(WRITE "${_pkg}/package-file" "${CMAKE_BINARY_DIR}/${CPACK_DEBIAN_FILE_NAME}\n")
set(CPACK_DEBIAN_PACKAGE_VERSION "${DEB_VERSION}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${DEFAULT_SERVER}")
# The first line is the synopsis, which Debian keeps under 80 characters; the
# app's own description follows as the long one.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "zolt in a window of its own\n\
The zolt desktop app: zolt in a window of its own, with native notifications,\n\
a badge, a tray, zolt:// links and updates that install themselves.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The libraries the app opens itself rather than links, which the shared
# library scan cannot see: by the packages that hold them here.
get_property(_opened GLOBAL PROPERTY ZOLT_OPENED_LIBRARIES)
set(_depends "")
foreach(_file IN LISTS _opened)
  execute_process(COMMAND dpkg-query -S "${_file}" OUTPUT_VARIABLE _owner RESULT_VARIABLE _failed ERROR_QUIET)
  if(_failed OR NOT _owner MATCHES "^([^:, ]+)")
    message(FATAL_ERROR "No installed package holds ${_file}")
  endif()
  list(APPEND _depends "${CMAKE_MATCH_1}")
endforeach()
list(JOIN _depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
# Programs the app starts rather than links: the scheme's registration
# (update-desktop-database, xdg-mime) and an update's installation (pkexec).
# Without them the app still runs and says what failed.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "desktop-file-utils, xdg-utils, pkexec")
# Directories the package makes are 0755 whatever the builder's umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
