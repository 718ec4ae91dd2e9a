# The RPM package's own settings (package.cmake holds what both kinds share),
# made by rpmbuild through CPack.

set(CPACK_GENERATOR RPM)
find_program(RPMBUILD rpmbuild)
if(NOT RPMBUILD)
  message(FATAL_ERROR "PACKAGE_KIND=rpm needs rpmbuild (apt-get install rpm)")
endif()
set(RPM_ARCH "${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_RPM_PACKAGE_ARCHITECTURE "${RPM_ARCH}")
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(ZOLT_PACKAGE_FILE "zolt-desktop-${DEB_VERSION}-${CPACK_RPM_PACKAGE_RELEASE}.${RPM_ARCH}.rpm")
set(CPACK_RPM_FILE_NAME "${ZOLT_PACKAGE_FILE}")
set(CPACK_RPM_PACKAGE_SUMMARY "${_synopsis}")
set(CPACK_RPM_PACKAGE_DESCRIPTION "${_description}")
set(CPACK_RPM_PACKAGE_URL "${DEFAULT_SERVER}")
set(CPACK_RPM_PACKAGE_LICENSE "LicenseRef-proprietary")
set(CPACK_RPM_PACKAGE_GROUP "Applications/Internet")
configure_file("${CMAKE_CURRENT_LIST_DIR}/changelog.rpm.in" "${_pkg}/changelog.rpm" @ONLY)
set(CPACK_RPM_CHANGELOG_FILE "${_pkg}/changelog.rpm")

# rpm finds the linked libraries itself and requires them by soname, as
# libgtk-3.so.0()(64bit); the libraries opened at run time are required the
# same way.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(_abi "(64bit)")
else()
  set(_abi "")
endif()
set(_requires "")
foreach(_file IN LISTS _opened)
  get_filename_component(_soname "${_file}" NAME)
  list(APPEND _requires "${_soname}()${_abi}")
endforeach()
list(JOIN _requires ", " CPACK_RPM_PACKAGE_REQUIRES)
# The lines the preamble of rpmbuild's recipe gains:
# - the window module and the page extension are the app's own, loaded by
#   path: nothing else may require them, so rpm does not offer them;
# - the maintainer as the packager, as in the .deb;
# - programs the app starts rather than links, by their Fedora packages: the
#   scheme's registration and an update's installation (pkexec), and a
#   dictionary for spell checking. Without them the app still runs and says
#   what failed. CMake writes weak
#   dependencies only where `rpm --suggests` answers, which Debian's rpm
#   does not, so the recipe says it itself.
set(CPACK_RPM_SPEC_MORE_DEFINE "%global __provides_exclude_from ^/usr/${ZOLT_LIB_DIR}/
%global packager ${PACKAGE_MAINTAINER}
Recommends: desktop-file-utils, xdg-utils, polkit, hunspell-en-US")
# Folders the system's packages own (the file system, the icon theme): the
# package lists only its own.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    /usr/libexec /usr/share/applications /usr/share/metainfo /usr/share/man /usr/share/man/man1
    /usr/share/icons /usr/share/icons/hicolor)
foreach(_size IN LISTS _icon_sizes)
  list(APPEND CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
       "/usr/share/icons/hicolor/${_size}x${_size}" "/usr/share/icons/hicolor/${_size}x${_size}/apps")
endforeach()
