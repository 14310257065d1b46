# Installs the build into a DESTDIR stage and compares the files it holds with
# EXPECTED (paths under PREFIX).
file(REMOVE_RECURSE ${STAGE})
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${STAGE} ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed (${rc}):\n${out}\n${err}")
endif()
file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE ${STAGE}${PREFIX} ${STAGE}/*)
list(SORT found)
set(want ${EXPECTED})
list(SORT want)
if(NOT found STREQUAL want)
  message(FATAL_ERROR "staged install holds\n  ${found}\nexpected\n  ${want}")
endif()
# Nothing lands outside the prefix.
file(GLOB_RECURSE everything LIST_DIRECTORIES false ${STAGE}/*)
list(LENGTH everything total)
list(LENGTH want wanted)
if(NOT total EQUAL wanted)
  message(FATAL_ERROR "staged install holds files outside ${PREFIX}: ${everything}")
endif()
message(STATUS "staged install: ${found}")
