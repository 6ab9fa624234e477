# Installing the toolkit (cmake --install): the headers, libkwmidi.so,
# libkwos.so, the player plug-ins (kw_player installs those into
# <libdir>/kwmidi), kwhost, a pkg-config file kwmidi.pc and a CMake package,
# so that find_package(kwmidi) gives kwmidi::kwmidi, kwmidi::kwos and
# kwmidi::kwplay_headers.  Included from the top CMakeLists.txt after every
# folder has made its targets.
#
# Every file belongs to one of two components, which become the two Debian
# packages (cmake/KwPackage.cmake): `runtime` (kwhost, the plug-ins, the
# versioned libraries, kwhost(1)) and `dev` (headers, the unversioned .so
# links, kwmidi.pc, the CMake package, kwmidi(3) and kwplay(3)).
include(CMakePackageConfigHelpers)

# Installed modules find their neighbours relative to themselves: the
# libraries in <libdir>, the plug-ins one level below it.
file(RELATIVE_PATH _kwPluginToLib ${CMAKE_INSTALL_FULL_LIBDIR}/kwmidi ${CMAKE_INSTALL_FULL_LIBDIR})
set_target_properties(kwmidi PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS kwmidi EXPORT kwmidiTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} PERMISSIONS ${KW_LIBRARY_PERMISSIONS}
    COMPONENT runtime NAMELINK_COMPONENT dev
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/midilib/kwmidi.h ${PROJECT_SOURCE_DIR}/players/kwplay.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
install(TARGETS kwplay_headers EXPORT kwmidiTargets COMPONENT dev)

if(TARGET kwos)
  set_target_properties(kwos PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS kwos EXPORT kwmidiTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} PERMISSIONS ${KW_LIBRARY_PERMISSIONS}
      COMPONENT runtime NAMELINK_COMPONENT dev)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/platform/include/kwos
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev FILES_MATCHING PATTERN "*.h")
endif()

foreach(_kwPlayer mpu401 serial rtmidi extern mmos2)
  if(TARGET kwplay_${_kwPlayer})
    set_target_properties(kwplay_${_kwPlayer} PROPERTIES INSTALL_RPATH "$ORIGIN/${_kwPluginToLib}")
  endif()
endforeach()

# pkg-config: cc prog.c $(pkg-config --cflags --libs kwmidi).  Elsewhere than
# /usr the paths are relative to the .pc file, so `cmake --install --prefix DIR`
# works anywhere; in /usr (the packages) the prefix is written out, as on every
# Debian system, so that PKG_CONFIG_SYSROOT_DIR works on an unpacked package.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(KW_PC_PREFIX /usr)
else()
  file(RELATIVE_PATH _kwPcToPrefix ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
  string(REGEX REPLACE "/$" "" _kwPcToPrefix "${_kwPcToPrefix}")
  set(KW_PC_PREFIX "\${pcfiledir}/${_kwPcToPrefix}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/kwmidi.pc.in ${PROJECT_BINARY_DIR}/kwmidi.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kwmidi.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT dev)

# CMake: find_package(kwmidi) and target_link_libraries(app PRIVATE kwmidi::kwmidi)
set(_kwCMakeDir ${CMAKE_INSTALL_LIBDIR}/cmake/kwmidi)
install(EXPORT kwmidiTargets NAMESPACE kwmidi:: DESTINATION ${_kwCMakeDir} COMPONENT dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/kwmidiConfig.cmake.in
  ${PROJECT_BINARY_DIR}/kwmidiConfig.cmake INSTALL_DESTINATION ${_kwCMakeDir}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kwmidiConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kwmidiConfig.cmake ${PROJECT_BINARY_DIR}/kwmidiConfigVersion.cmake
  DESTINATION ${_kwCMakeDir} COMPONENT dev)
