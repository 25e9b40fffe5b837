# Debian's hardening flags, as dpkg-buildflags gives them (with every hardening
# feature on), for the package's build; the optimisation level and the debug
# information stay the build type's.
find_program(DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                          ${DPKG_BUILDFLAGS} --get ${kind}
                  OUTPUT_VARIABLE lp_${kind} OUTPUT_STRIP_TRAILING_WHITESPACE)
endforeach()
string(REGEX REPLACE "(^| )-(O[0-9s]|g)( |$)" " " lp_CXXFLAGS "${lp_CXXFLAGS}")
separate_arguments(lp_cxx UNIX_COMMAND "${lp_CPPFLAGS} ${lp_CXXFLAGS}")
separate_arguments(lp_ld UNIX_COMMAND "${lp_LDFLAGS}")
add_compile_options(${lp_cxx})
add_link_options(${lp_ld})
