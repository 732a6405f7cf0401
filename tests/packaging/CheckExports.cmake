# SPDX-License-Identifier: MIT
# cmake -DLIBRARY=... -DSONAME=... -DNM=... -DOBJDUMP=... [-DNAMESPACE=... -DMINIMUM=...] -P CheckExports.cmake
# The library's dynamic symbol table holds the API of NAMESPACE (Ostrind::Util), with the type
# information and virtual tables of its classes, and nothing else, at least MINIMUM (8) symbols;
# its SONAME is the one its package names.
if(NOT DEFINED NAMESPACE)
  set(NAMESPACE "Ostrind::Util")
endif()
if(NOT DEFINED MINIMUM)
  set(MINIMUM 8)
endif()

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
  if(name MATCHES "^((typeinfo|typeinfo name|vtable) for )?${NAMESPACE}::")
    math(EXPR api "${api} + 1")
  else()
    string(APPEND strays "\n  ${name}")
  endif()
endforeach()
if(NOT strays STREQUAL "")
  message(FATAL_ERROR "${LIBRARY} exports more than ${NAMESPACE}:${strays}")
endif()
# For MediaUtil: the constructors, the four conversions and the three lookups at least.
if(api LESS MINIMUM)
  message(FATAL_ERROR "${LIBRARY} exports only ${api} ${NAMESPACE} symbols:\n${symbols}")
endif()

execute_process(COMMAND "${OBJDUMP}" -p "${LIBRARY}" OUTPUT_VARIABLE headers)
string(REPLACE "." "\\." soname_pattern "${SONAME}")
if(NOT headers MATCHES "SONAME +${soname_pattern}\n")
  message(FATAL_ERROR "SONAME is not ${SONAME}:\n${headers}")
endif()
message(STATUS "${SONAME}: ${api} exported symbols, all ${NAMESPACE}")
