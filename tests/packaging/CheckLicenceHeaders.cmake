# SPDX-License-Identifier: MIT
# cmake -DSOURCE_DIR=<repository> [-DFIX=ON] -P CheckLicenceHeaders.cmake
# Every tracked C++ source and header, script and CMake file starts with one licence line,
# "SPDX-License-Identifier: MIT" in a comment of its language, right after the #! line of a
# script. Fails listing the files that lack it or say it more than once; with FIX=ON it adds the
# line to the files that lack it instead.
set(spdx "SPDX-License-Identifier: MIT")

execute_process(COMMAND git -C "${SOURCE_DIR}" ls-files RESULT_VARIABLE status OUTPUT_VARIABLE tracked ERROR_QUIET)
if(NOT status EQUAL 0)
  # A source tree without git (a release tarball): every file but the build folders.
  file(GLOB_RECURSE tracked LIST_DIRECTORIES false RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*")
  list(FILTER tracked EXCLUDE REGEX "^(build[^/]*|\\.git)/")
else()
  # One name a line; the repository has no names with a newline or a semicolon.
  string(REGEX REPLACE "\n$" "" tracked "${tracked}")
  string(REPLACE "\n" ";" tracked "${tracked}")
endif()

set(bad "")
set(fixed 0)
foreach(path IN LISTS tracked)
  set(file "${SOURCE_DIR}/${path}")
  if(NOT EXISTS "${file}" OR IS_DIRECTORY "${file}")
    continue()
  endif()
  # Fuzz inputs are data, whatever their first bytes.
  if(path MATCHES "^tests/fuzz/corpus/")
    continue()
  endif()
  get_filename_component(name "${path}" NAME)
  if(name MATCHES "\\.(h|hpp|cpp|cc|c|inc)(\\.in)?$")
    set(comment "//")
  elseif(name STREQUAL "CMakeLists.txt" OR name MATCHES "\\.cmake(\\.in)?$" OR name MATCHES "\\.sh$")
    set(comment "#")
  else()
    # A script of another kind, by its #! line.
    file(READ "${file}" start LIMIT 2 HEX)
    if(NOT start STREQUAL "2321")
      continue()
    endif()
    set(comment "#")
  endif()

  file(READ "${file}" text)
  set(first_line "")
  set(body "${text}")
  if(text MATCHES "^#!")
    string(FIND "${text}" "\n" end)
    math(EXPR after "${end} + 1")
    string(SUBSTRING "${text}" 0 ${after} first_line)
    string(SUBSTRING "${text}" ${after} -1 body)
  endif()
  # Licence lines: comments of the file's own language that begin with the identifier (a script
  # may well write one for another language).
  string(REGEX MATCHALL "(^|\n)${comment} SPDX-License-Identifier:" mentions "${text}")
  list(LENGTH mentions count)
  string(FIND "${body}" "${comment} ${spdx}\n" at)
  if(at EQUAL 0 AND count EQUAL 1)
    continue()
  endif()
  if(FIX AND count EQUAL 0)
    file(WRITE "${file}" "${first_line}${comment} ${spdx}\n${body}")
    math(EXPR fixed "${fixed} + 1")
  else()
    list(APPEND bad "${path}")
  endif()
endforeach()

if(FIX)
  message(STATUS "licence line added to ${fixed} files")
endif()
if(bad)
  list(JOIN bad "\n  " listing)
  message(FATAL_ERROR "These files do not start with one \"${spdx}\" line (after #! in scripts):\n  ${listing}")
endif()
