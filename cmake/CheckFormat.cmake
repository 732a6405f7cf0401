# SPDX-License-Identifier: MIT
# cmake -DCLANG_FORMAT=<program> -DSOURCE_DIR=<repo> -P CheckFormat.cmake
# Fails, listing the files, when a C++ source does not follow the repository's .clang-format.
file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}"
     "${SOURCE_DIR}/Framework/*.h" "${SOURCE_DIR}/Framework/*.cpp" "${SOURCE_DIR}/MediaUtil/*.h"
     "${SOURCE_DIR}/MediaUtil/*.cpp" "${SOURCE_DIR}/tests/*.h" "${SOURCE_DIR}/tests/*.cpp" "${SOURCE_DIR}/bench/*.h"
     "${SOURCE_DIR}/bench/*.cpp" "${SOURCE_DIR}/tools/*.h" "${SOURCE_DIR}/tools/*.cpp")
set(unformatted "")
foreach(source IN LISTS sources)
  execute_process(COMMAND "${CLANG_FORMAT}" --dry-run --Werror "${source}" WORKING_DIRECTORY "${SOURCE_DIR}"
                  RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
  if(NOT result EQUAL 0)
    list(APPEND unformatted "${source}")
  endif()
endforeach()
if(unformatted)
  list(JOIN unformatted "\n  " listing)
  message(FATAL_ERROR "Not formatted (run clang-format -i on them):\n  ${listing}")
endif()
