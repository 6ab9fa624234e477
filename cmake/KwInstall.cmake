# Installing the toolkit (cmake --install): the headers, libkwmidi.so,
# libkwos.so, the player plug-ins (kw_player installs those into
# <libdir>/kwmidi), kwhost, a pkg-config file kwmidi.pc and a CMake package,
# so that find_package(kwmidi) gives kwmidi::kwmidi, kwmidi::kwos and
# kwmidi::kwplay_headers.  Included from the top CMakeLists.txt after every
# folder has made its targets.
include(CMakePackageConfigHelpers)

# Installed modules find their neighbours relative to themselves: the
# libraries in <libdir>, the plug-ins one level below it.
file(RELATIVE_PATH _kwPluginToLib ${CMAKE_INSTALL_FULL_LIBDIR}/kwmidi ${CMAKE_INSTALL_FULL_LIBDIR})
set_target_properties(kwmidi PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS kwmidi EXPORT kwmidiTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/midilib/kwmidi.h ${PROJECT_SOURCE_DIR}/players/kwplay.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS kwplay_headers EXPORT kwmidiTargets)

if(TARGET kwos)
  set_target_properties(kwos PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS kwos EXPORT kwmidiTargets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/platform/include/kwos
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")
endif()

foreach(_kwPlayer mpu401 serial rtmidi extern mmos2)
  if(TARGET kwplay_${_kwPlayer})
    set_target_properties(kwplay_${_kwPlayer} PROPERTIES INSTALL_RPATH "$ORIGIN/${_kwPluginToLib}")
  endif()
endforeach()

# pkg-config: cc prog.c $(pkg-config --cflags --libs kwmidi).  The paths are
# relative to the .pc file, so `cmake --install --prefix DIR` works anywhere.
file(RELATIVE_PATH KW_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" KW_PC_TO_PREFIX "${KW_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/kwmidi.pc.in ${PROJECT_BINARY_DIR}/kwmidi.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kwmidi.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# CMake: find_package(kwmidi) and target_link_libraries(app PRIVATE kwmidi::kwmidi)
set(_kwCMakeDir ${CMAKE_INSTALL_LIBDIR}/cmake/kwmidi)
install(EXPORT kwmidiTargets NAMESPACE kwmidi:: DESTINATION ${_kwCMakeDir})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/kwmidiConfig.cmake.in
  ${PROJECT_BINARY_DIR}/kwmidiConfig.cmake INSTALL_DESTINATION ${_kwCMakeDir}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kwmidiConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kwmidiConfig.cmake ${PROJECT_BINARY_DIR}/kwmidiConfigVersion.cmake
  DESTINATION ${_kwCMakeDir})
