# Run by cpack after it has made the packages (CPACK_POST_BUILD_SCRIPTS).
foreach(_kwDeb IN LISTS CPACK_PACKAGE_FILES)
  execute_process(COMMAND ${CPACK_KW_FINISH_DEB} ${_kwDeb} ${CPACK_KW_SYMBOLS} RESULT_VARIABLE _kwRc)
  if(NOT _kwRc EQUAL 0)
    message(FATAL_ERROR "finishing ${_kwDeb} failed")
  endif()
  message(STATUS "finished ${_kwDeb}")
endforeach()
