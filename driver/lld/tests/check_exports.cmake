# Fails unless the library's defined dynamic symbols are exactly Control and
# Read.  cmake -DLIBRARY=<libFV7310LD.so> -DNM=<nm> -P check_exports.cmake
execute_process(
  COMMAND "${NM}" -D --defined-only "${LIBRARY}"
  OUTPUT_VARIABLE listing
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${listing}")
set(names "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^.* " "" name "${line}")
  list(APPEND names "${name}")
endforeach()
list(SORT names)
if(NOT names STREQUAL "Control;Read")
  message(FATAL_ERROR "libFV7310LD.so exports ${names}, expected Control;Read")
endif()
