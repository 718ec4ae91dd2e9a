# The compiler and linker flags a Debian package is built with, as
# dpkg-buildflags gives them with every hardening feature on (stack
# protector, fortified functions, format checks, read-only relocations bound
# at load time), so that the programs in the packages are built the way
# Debian builds its own. Included before any target is made, in the builds
# that can make a package.
#
# The optimisation level and debug information stay the build type's: the
# flags' own -O2 and -g would override a Debug build's -O0. Fortified
# functions need optimisation (glibc warns on every file without it), so a
# build type that has none goes without them. The prefix map, which makes
# the sources' folder "." in debug information and __FILE__, is left out: the
# tests find their helpers beside their own source file, and a debugger the
# sources; the stripped package holds neither path.

option(ZOLT_HARDENING "Build with dpkg-buildflags' hardening flags" ON)
if(NOT ZOLT_HARDENING)
  return()
endif()

find_program(DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)

function(zolt_dpkg_buildflags name out)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                          "${DPKG_BUILDFLAGS}" --get ${name}
                  OUTPUT_VARIABLE _flags OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(_flags UNIX_COMMAND "${_flags}")
  list(FILTER _flags EXCLUDE REGEX "^-(O[0-9sgz]?|g[0-9]?|f(file|debug|macro)-prefix-map=.*)$")
  set(${out} "${_flags}" PARENT_SCOPE)
endfunction()

zolt_dpkg_buildflags(CPPFLAGS _cppflags)
zolt_dpkg_buildflags(CFLAGS _cflags)
zolt_dpkg_buildflags(CXXFLAGS _cxxflags)
zolt_dpkg_buildflags(LDFLAGS _ldflags)

string(TOUPPER "${CMAKE_BUILD_TYPE}" _type)
if(NOT "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${_type}}" MATCHES "-O[1-9sgz]")
  list(FILTER _cppflags EXCLUDE REGEX "^-D_FORTIFY_SOURCE")
endif()

foreach(_flag IN LISTS _cppflags _cflags)
  add_compile_options("$<$<COMPILE_LANGUAGE:C>:${_flag}>")
endforeach()
foreach(_flag IN LISTS _cppflags _cxxflags)
  add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:${_flag}>")
endforeach()
add_link_options(${_ldflags})
