# The Debian package's own settings (package.cmake holds what both kinds share).

set(CPACK_GENERATOR DEB)
install(FILES "${CMAKE_CURRENT_LIST_DIR}/lintian-overrides" DESTINATION "${CMAKE_INSTALL_DATADIR}/lintian/overrides"
        RENAME zolt-desktop)
find_program(DPKG dpkg REQUIRED)
execute_process(COMMAND "${DPKG}" --print-architecture OUTPUT_VARIABLE DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${DEB_ARCH}")
set(ZOLT_PACKAGE_FILE "zolt-desktop_${DEB_VERSION}_${DEB_ARCH}.deb")
set(CPACK_DEBIAN_FILE_NAME "${ZOLT_PACKAGE_FILE}")
set(CPACK_DEBIAN_PACKAGE_VERSION "${DEB_VERSION}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${DEFAULT_SERVER}")
# The first line is the synopsis, which Debian keeps under 80 characters; the
# app's own description follows as the long one.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${_synopsis}\n${_description}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The libraries opened at run time, by the packages that hold them here.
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
# Without them the app still runs and says what failed. A dictionary, for
# spell checking in text fields: any language's will do.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "desktop-file-utils, xdg-utils, pkexec, hunspell-en-us | hunspell-dictionary")
