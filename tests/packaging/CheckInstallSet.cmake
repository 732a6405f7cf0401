# SPDX-License-Identifier: MIT
# cmake -DBUILD_DIR=<Ninja build> -DNINJA=<ninja> -P CheckInstallSet.cmake
# Every file that cmake --install copies out of the build and that the build makes is made by the
# target mediautil-installed, which ./build.sh demo builds: otherwise an install after the demo
# stops at the first file it did not build.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND "${NINJA}" -C "${BUILD_DIR}" -t targets all OUTPUT_VARIABLE outputs COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${NINJA}" -C "${BUILD_DIR}" -t inputs mediautil-installed OUTPUT_VARIABLE inputs
                COMMAND_ERROR_IS_FATAL ANY)
# -t inputs lists what the target's inputs are made from, not those inputs themselves.
execute_process(COMMAND "${NINJA}" -C "${BUILD_DIR}" -t query mediautil-installed OUTPUT_VARIABLE direct
                COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "\n    [^\n]+" direct "${direct}")
string(REGEX REPLACE "\n    " "" direct "${direct}")
string(REGEX REPLACE "\n$" "" inputs "${inputs}")
string(REPLACE "\n" ";" inputs "${inputs}")
list(APPEND inputs ${direct})
file(GLOB_RECURSE scripts "${BUILD_DIR}/cmake_install.cmake")
set(missing "")
set(checked 0)
foreach(script IN LISTS scripts)
  file(STRINGS "${script}" lines REGEX "file\\(INSTALL .* FILES ")
  foreach(line IN LISTS lines)
    string(REGEX MATCHALL "\"${BUILD_DIR}/[^\"]+\"" files "${line}")
    foreach(file IN LISTS files)
      string(REPLACE "\"" "" file "${file}")
      file(RELATIVE_PATH relative "${BUILD_DIR}" "${file}")
      string(REGEX REPLACE "([][+.*()^$])" "\\\\\\1" pattern "${relative}")
      # Only what the build makes: files written when configuring exist already.
      if(NOT outputs MATCHES "(^|\n)${pattern}: ")
        continue()
      endif()
      math(EXPR checked "${checked} + 1")
      if(NOT relative IN_LIST inputs)
        list(APPEND missing "${relative}")
      endif()
    endforeach()
  endforeach()
endforeach()
if(checked EQUAL 0)
  message(FATAL_ERROR "no installed file of the build found in ${BUILD_DIR}'s install scripts")
endif()
if(missing)
  list(JOIN missing "\n  " missing)
  message(FATAL_ERROR "cmake --install copies files that mediautil-installed does not build "
                      "(cmake/Install.cmake):\n  ${missing}")
endif()
message(STATUS "${checked} installed build files, each made by mediautil-installed")
