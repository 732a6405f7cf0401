# SPDX-License-Identifier: MIT
# cmake -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -DQT_VERSION=5|6 -DPKG_CONFIG=...
#       -DCONSUMER_SOURCE=<main.cpp> -DSOVERSION=<soname version> -P CheckAdoption.cmake
# The project as a new user meets it:
# - configured on a machine without GoogleTest, Google Benchmark and FFmpeg's libavformat and
#   libavcodec (hidden from CMake and pkg-config), it configures with the libraries alone, and
#   says in one line each what it leaves out; asking for the tests then fails, naming the reason;
# - added to a parent project with add_subdirectory, it builds and installs its libraries and
#   nothing else (no tool, tests, benchmarks or documentation), and the parent's program runs.
cmake_minimum_required(VERSION 3.25)

include("${CMAKE_CURRENT_LIST_DIR}/Run.cmake")

# expect_no_parts(<build folder> <whose build>): the build has no tool, benchmark or test target.
function(expect_no_parts build whose)
  run("${CMAKE_COMMAND}" --build "${build}" --target help)
  foreach(target mediautil-preview mediautil-bench mediautil_tests)
    if(run_output MATCHES "(^|\n)${target}:")
      message(FATAL_ERROR "${whose} build has ${target}")
    endif()
  endforeach()
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
set(common -G "${GENERATOR}" "-DMEDIAUTIL_QT_VERSION=${QT_VERSION}")

# pkg-config sees every module of this machine but FFmpeg's demuxers and decoders.
execute_process(COMMAND "${PKG_CONFIG}" --variable pc_path pkg-config OUTPUT_VARIABLE pc_path
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE ":" ";" pc_path "${pc_path}")
set(pc_dir "${WORK_DIR}/pkgconfig")
file(MAKE_DIRECTORY "${pc_dir}")
foreach(dir IN LISTS pc_path)
  file(GLOB modules "${dir}/*.pc")
  foreach(module IN LISTS modules)
    get_filename_component(name "${module}" NAME)
    if(NOT name MATCHES "^(libavformat|libavcodec|libavdevice|libavfilter)\\.pc$" AND NOT EXISTS "${pc_dir}/${name}")
      file(CREATE_LINK "${module}" "${pc_dir}/${name}" SYMBOLIC)
    endif()
  endforeach()
endforeach()
set(ENV{PKG_CONFIG_LIBDIR} "${pc_dir}")
unset(ENV{PKG_CONFIG_PATH})
set(without -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON)

run("${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${WORK_DIR}/bare" ${common} ${without})
set(configure_log "${run_output}")
foreach(line
    "MediaUtil: not building mediautil-preview: FFmpeg's libavformat and libavcodec not found (-DMEDIAUTIL_BUILD_TOOLS=ON requires it)"
    "MediaUtil: not building the benchmarks: Google Benchmark not found (-DMEDIAUTIL_BUILD_BENCHMARKS=ON requires it)"
    "MediaUtil: not building the tests: GoogleTest with GoogleMock not found (-DMEDIAUTIL_BUILD_TESTS=ON requires it)")
  string(FIND "${configure_log}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "configuring without the optional dependencies does not say\n  ${line}\n${configure_log}")
  endif()
endforeach()
expect_no_parts("${WORK_DIR}/bare" "configured without their dependencies, the")

foreach(part TESTS TOOLS)
  execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${WORK_DIR}/asked-${part}" ${common} ${without}
                          -DMEDIAUTIL_BUILD_${part}=ON
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(status EQUAL 0 OR NOT err MATCHES "MEDIAUTIL_BUILD_${part} is ON, but")
    message(FATAL_ERROR "-DMEDIAUTIL_BUILD_${part}=ON without its dependencies exited with ${status}:\n${err}")
  endif()
endforeach()
unset(ENV{PKG_CONFIG_LIBDIR})

# The video layer switched off on a machine with everything installed: the benchmarks, the tests
# and the Multimedia bridge configure without it, and the lines say it was switched off, not
# that it was not found.
run("${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${WORK_DIR}/no-av" ${common} -DMEDIAUTIL_BUILD_AV=OFF
    -DMEDIAUTIL_BUILD_BENCHMARKS=ON -DMEDIAUTIL_BUILD_TESTS=ON)
if(run_output MATCHES "Ostrind::Av not found" OR NOT run_output MATCHES
   "not building mediautil-preview: the video layer Ostrind::Av \\(-DMEDIAUTIL_BUILD_AV=OFF\\) switched off")
  message(FATAL_ERROR "-DMEDIAUTIL_BUILD_AV=OFF does not say the video layer was switched off:\n${run_output}")
endif()

# The parent, on this machine with everything installed: still only the libraries.
run("${CMAKE_COMMAND}" -S "${CMAKE_CURRENT_LIST_DIR}/parent" -B "${WORK_DIR}/parent" ${common}
    "-DMEDIAUTIL_SOURCE_DIR=${SOURCE_DIR}" "-DCONSUMER_SOURCE=${CONSUMER_SOURCE}")
expect_no_parts("${WORK_DIR}/parent" "the parent's")
run("${CMAKE_COMMAND}" --build "${WORK_DIR}/parent")
run("${WORK_DIR}/parent/parent")
message(STATUS "the parent's program: ${run_output}")
run("${CMAKE_COMMAND}" --install "${WORK_DIR}/parent" --prefix "${WORK_DIR}/parent-install")
file(GLOB_RECURSE installed RELATIVE "${WORK_DIR}/parent-install" "${WORK_DIR}/parent-install/*")
foreach(path IN LISTS installed)
  if(path MATCHES "^(bin|share)/")
    message(FATAL_ERROR "the parent's install holds ${path}")
  endif()
endforeach()
if(QT_VERSION STREQUAL "5")
  set(header_root include)
else()
  set(header_root include/MediaUtilQt6)
endif()
foreach(path lib/libOstrindFramework.so.${SOVERSION} ${header_root}/MediaUtil/ImageUtils.h ${header_root}/MediaUtil/Version.h)
  if(NOT path IN_LIST installed)
    message(FATAL_ERROR "the parent's install lacks ${path}")
  endif()
endforeach()

# A parent that builds its own code strictly, at C++20: our headers are system headers to it, and
# its warnings as errors do not stop our libraries' build.
run("${CMAKE_COMMAND}" -S "${CMAKE_CURRENT_LIST_DIR}/parent" -B "${WORK_DIR}/strict-parent" ${common}
    "-DMEDIAUTIL_SOURCE_DIR=${SOURCE_DIR}" "-DCONSUMER_SOURCE=${CONSUMER_SOURCE}" -DCMAKE_CXX_STANDARD=20
    "-DCMAKE_CXX_FLAGS=-Wall -Wextra -Wshadow -Wconversion -Werror" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON)
run("${CMAKE_COMMAND}" --build "${WORK_DIR}/strict-parent")
run("${WORK_DIR}/strict-parent/parent")
# The parent's standard is every library source's.
file(READ "${WORK_DIR}/strict-parent/compile_commands.json" commands)
string(REGEX MATCHALL "\"command\": \"[^\n]*" compiles "${commands}")
foreach(compile IN LISTS compiles)
  if(NOT compile MATCHES "-std=(c|gnu)\\+\\+20")
    message(FATAL_ERROR "a source of the C++20 parent is not compiled as C++20:\n${compile}")
  endif()
endforeach()

# Static libraries are refused in one line, not built as shared ones without a word.
execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${WORK_DIR}/static" ${common} -DBUILD_SHARED_LIBS=OFF
                        -DMEDIAUTIL_BUILD_TESTS=OFF -DMEDIAUTIL_BUILD_BENCHMARKS=OFF -DMEDIAUTIL_BUILD_TOOLS=OFF
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
# CMake wraps the message; one line as written.
string(REGEX REPLACE "[ \n]+" " " err_joined "${err}")
if(status EQUAL 0 OR NOT err_joined MATCHES "MediaUtil builds shared libraries only; -DBUILD_SHARED_LIBS=OFF is not supported")
  message(FATAL_ERROR "-DBUILD_SHARED_LIBS=OFF exited with ${status}:\n${err}")
endif()
