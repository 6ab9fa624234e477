# Debian packages (cmake --build build --target package, or cpack in the build
# tree): kwmidi from the `runtime` component, kwmidi-dev from `dev`.  The
# packages install into /usr, so the build tree must be configured with
# -DCMAKE_INSTALL_PREFIX=/usr: the library folder (lib/<multiarch>) and the
# paths compiled into kwhost are chosen at configure time.
set(_kwDocDir ${CMAKE_INSTALL_DATADIR}/doc)

# Each package carries its copyright file, its changelog (compressed as
# Debian wants it: gzip -9n, no name or time stamp inside) and, for kwmidi,
# the lintian overrides with their reasons.
set(_kwChangelog ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${_kwChangelog}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging
  COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/packaging/changelog > ${_kwChangelog}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog VERBATIM)
add_custom_target(kw_changelog ALL DEPENDS ${_kwChangelog})
foreach(_kwComp runtime dev)
  if(_kwComp STREQUAL runtime)
    set(_kwPkg kwmidi)
  else()
    set(_kwPkg kwmidi-dev)
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${_kwChangelog}
    DESTINATION ${_kwDocDir}/${_kwPkg} COMPONENT ${_kwComp})
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/packaging/kwmidi.lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME kwmidi COMPONENT runtime)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kwmidi)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "kwmidi maintainers <maintainers@users.noreply.c-seed-bb3e685e.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME kwmidi)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
# The synth player loads a General MIDI SoundFont, by default this one's.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_RECOMMENDS "fluid-soundfont-gm")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# The libraries are registered with ldconfig through its trigger; the scripts
# cpack writes to run ldconfig are dropped again by packaging/finish-deb.sh,
# which also strips what debhelper would strip.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/triggers)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/finish-debs.cmake)
set(CPACK_KW_FINISH_DEB ${PROJECT_SOURCE_DIR}/packaging/finish-deb.sh)
set(CPACK_KW_SYMBOLS ${PROJECT_SOURCE_DIR}/packaging/kwmidi.symbols)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
  "MIDI file toolkit: reads, times, edits, converts and plays Standard MIDI Files
kwmidi reads Standard MIDI Files into memory, repairing and reporting what is
damaged, times every event in milliseconds and in measures, beats and ticks,
edits and writes them back.
.
This package holds kwhost, the command-line program that shows what is in a
file (info, dump), converts it (write), draws it as a piano roll (roll) and
plays it from any position (play) or renders it into a WAV or FLAC file
(render), the six player plug-ins it loads (MPU-401 ports, serial ports, the
ALSA sequencer, an embedded software synthesizer playing to an audio device,
an external MIDI file player, a MIDI sequencer device) and the shared
libraries libkwmidi and libkwos.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME kwmidi-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "kwmidi (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_DEV_DESCRIPTION
  "MIDI file toolkit: development files
kwmidi reads Standard MIDI Files into memory, repairing and reporting what is
damaged, times every event in milliseconds and in measures, beats and ticks,
edits and writes them back.
.
This package holds what is needed to build programs and player plug-ins with
the library: the C headers (kwmidi.h, kwplay.h, kwos/*.h), the libkwmidi.so
and libkwos.so links, the pkg-config file kwmidi.pc, the CMake package
(find_package(kwmidi)) and the manual pages kwmidi(3) and kwplay(3).")

# A package built from a tree configured for another prefix would put files
# where Debian forbids them or where kwhost does not look: cpack refuses.
configure_file(${CMAKE_CURRENT_LIST_DIR}/KwCPackConfig.cmake.in
  ${PROJECT_BINARY_DIR}/KwCPackConfig.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/KwCPackConfig.cmake)
include(CPack)
