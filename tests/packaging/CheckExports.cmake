# cmake -DLIBRARY=... -DSONAME=... -DNM=... -DOBJDUMP=... -P CheckExports.cmake
# The library's dynamic symbol table holds the Ostrind::Util API and nothing else, and its SONAME
# is the one its package names.

execute_process(COMMAND "${NM}" -D --defined-only --demangle "${LIBRARY}"
  RESULT_VARIABLE status OUTPUT_VARIABLE symbols ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed: ${err}")
endif()
string(REPLACE "\n" ";" lines "${symbols}")
set(api 0)
set(strays "")
foreach(line IN LISTS lines)
  # "<address> <type> <name>"; the name may hold spaces.
  if(NOT line MATCHES "^[0-9a-fA-F]+ [A-Za-z] (.+)$")
    continue()
  endif()
  set(name "${CMAKE_MATCH_1}")
  if(name MATCHES "^Ostrind::Util::")
    math(EXPR api "${api} + 1")
  else()
    string(APPEND strays "\n  ${name}")
  endif()
endforeach()
if(NOT strays STREQUAL "")
  message(FATAL_ERROR "${LIBRARY} exports more than Ostrind::Util:${strays}")
endif()
# The constructors, the four conversions and the three lookups at least.
if(api LESS 8)
  message(FATAL_ERROR "${LIBRARY} exports only ${api} Ostrind::Util symbols:\n${symbols}")
endif()

execute_process(COMMAND "${OBJDUMP}" -p "${LIBRARY}" OUTPUT_VARIABLE headers)
string(REPLACE "." "\\." soname_pattern "${SONAME}")
if(NOT headers MATCHES "SONAME +${soname_pattern}\n")
  message(FATAL_ERROR "SONAME is not ${SONAME}:\n${headers}")
endif()
message(STATUS "${SONAME}: ${api} exported symbols, all Ostrind::Util")
