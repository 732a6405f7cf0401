# cmake -DBUILD_DIR=... -DCONSUMER_SOURCE=... -DWORK_DIR=... -DGENERATOR=... -DCXX_COMPILER=...
#       -DPKG_CONFIG=... -P ConsumeInstalled.cmake
# Installs the build into a fresh prefix, then builds and runs the consumer project against it,
# once through find_package and once through pkg-config.

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    string(JOIN " " command ${ARGN})
    message(FATAL_ERROR "${command}\nexited with ${status}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

set(prefix "${WORK_DIR}/prefix")
file(REMOVE_RECURSE "${WORK_DIR}")
run("${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}")

# What a user of the library gets, at the usual places.
foreach(path
    include/MediaUtil/ImageUtils.h include/Ostrind/Framework.h include/Ostrind/Proc/DataVideo.h
    lib/libMediaUtil.so lib/libMediaUtil.so.1 lib/libOstrindFramework.so lib/libOstrindFramework.so.1
    lib/cmake/MediaUtil/MediaUtilConfig.cmake lib/cmake/MediaUtil/MediaUtilConfigVersion.cmake
    lib/pkgconfig/mediautil.pc)
  if(NOT EXISTS "${prefix}/${path}")
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()

# find_package, with the version the README names.
run("${CMAKE_COMMAND}" -S "${CONSUMER_SOURCE}" -B "${WORK_DIR}/cmake-build" -G "${GENERATOR}"
    "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}" "-DCMAKE_PREFIX_PATH=${prefix}")
run("${CMAKE_COMMAND}" --build "${WORK_DIR}/cmake-build")
run("${WORK_DIR}/cmake-build/consumer")
message(STATUS "find_package consumer: ${run_output}")

# pkg-config, as a build without CMake would use it; the loader finds the libraries by LD_LIBRARY_PATH.
set(ENV{PKG_CONFIG_PATH} "${prefix}/lib/pkgconfig")
run("${PKG_CONFIG}" --cflags --libs mediautil)
separate_arguments(flags UNIX_COMMAND "${run_output}")
run("${CXX_COMPILER}" -std=c++17 "${CONSUMER_SOURCE}/main.cpp" ${flags} -o "${WORK_DIR}/pc-consumer")
run("${CMAKE_COMMAND}" -E env "LD_LIBRARY_PATH=${prefix}/lib" "${WORK_DIR}/pc-consumer")
message(STATUS "pkg-config consumer: ${run_output}")
