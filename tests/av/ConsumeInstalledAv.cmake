# SPDX-License-Identifier: MIT
# cmake -DBUILD_DIR=... -DWRITER=... -DCONSUMER_SOURCE=... -DWORK_DIR=... -DGENERATOR=...
#       -DMEDIAUTIL_PACKAGE=... -DMEDIAUTIL_PC=... -DPKG_CONFIG=... -DSOVERSION=... -P ConsumeInstalledAv.cmake
# Installs the build into a fresh prefix, makes the test videos, then builds the outside program
# against the prefix through find_package and through pkg-config, and runs it on them.

include("${CMAKE_CURRENT_LIST_DIR}/../packaging/Run.cmake")

set(prefix "${WORK_DIR}/prefix")
file(REMOVE_RECURSE "${WORK_DIR}")
run("${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}")
foreach(path include/Ostrind/Av/Frame.h include/Ostrind/Av/Display.h lib/libOstrindAv.so lib/libOstrindAv.so.${SOVERSION}
    lib/cmake/OstrindAv/OstrindAvConfig.cmake lib/cmake/OstrindAv/OstrindAvConfigVersion.cmake
    lib/pkgconfig/ostrind-av.pc)
  if(NOT EXISTS "${prefix}/${path}")
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()

set(videos "${WORK_DIR}/videos")
file(MAKE_DIRECTORY "${videos}")
run("${WRITER}" "${videos}")

run("${CMAKE_COMMAND}" -S "${CONSUMER_SOURCE}" -B "${WORK_DIR}/cmake-build" -G "${GENERATOR}"
    "-DCMAKE_PREFIX_PATH=${prefix}" "-DMEDIAUTIL_PACKAGE=${MEDIAUTIL_PACKAGE}")
run("${CMAKE_COMMAND}" --build "${WORK_DIR}/cmake-build")
set(clips "${videos}/hd709.mkv" "${videos}/sd601.mkv" "${videos}/pq.mkv" "${videos}/hlg.mkv")
run("${WORK_DIR}/cmake-build/av-consumer" ${clips})
message(STATUS "find_package: ${run_output}")
# The installed layer, not the build tree's.
run("${CMAKE_COMMAND}" -E env "LD_TRACE_LOADED_OBJECTS=1" "${WORK_DIR}/cmake-build/av-consumer")
if(NOT run_output MATCHES "libOstrindAv\\.so\\.${SOVERSION} => ${prefix}/lib/")
  message(FATAL_ERROR "the consumer does not load the installed libOstrindAv.so.${SOVERSION}:\n${run_output}")
endif()

set(ENV{PKG_CONFIG_PATH} "${prefix}/lib/pkgconfig")
run("${PKG_CONFIG}" --cflags --libs ostrind-av ${MEDIAUTIL_PC} libavformat libavcodec)
separate_arguments(flags UNIX_COMMAND "${run_output}")
# The standard is the user's to give; Qt 5's headers refuse code that is not position independent,
# and no .pc file says so.
run(c++ -std=c++17 -fPIC "${CONSUMER_SOURCE}/main.cpp" ${flags} -o "${WORK_DIR}/pc-consumer")
run("${CMAKE_COMMAND}" -E env "LD_LIBRARY_PATH=${prefix}/lib" "${WORK_DIR}/pc-consumer" ${clips})
message(STATUS "pkg-config: ${run_output}")
