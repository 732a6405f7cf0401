# SPDX-License-Identifier: MIT
# cmake -DBUILD_DIRS=<dir;...> -DPACKAGES=<name:pc-name:library;...> -DCONSUMER_SOURCE=...
#       -DWORK_DIR=... -DGENERATOR=... -DCOMPILERS=<c++;...> -DPKG_CONFIG=...
#       -DSOVERSION=<soname version> -P ConsumeInstalled.cmake
# Installs every build in BUILD_DIRS into one fresh prefix (a Qt 5 and a Qt 6 build side by side),
# then, for each package and compiler, builds the consumer project against that prefix through
# find_package (at the compiler's default C++ standard: the package asks for what it needs) and
# through pkg-config (with -std=c++17, as users must give), and runs it.

include("${CMAKE_CURRENT_LIST_DIR}/Run.cmake")

set(prefix "${WORK_DIR}/prefix")
file(REMOVE_RECURSE "${WORK_DIR}")
foreach(build IN LISTS BUILD_DIRS)
  run("${CMAKE_COMMAND}" --install "${build}" --prefix "${prefix}")
endforeach()

# What every user of the library gets, at the usual places.
foreach(path
    include/Ostrind/Framework.h include/Ostrind/Proc/DataVideo.h
    lib/libOstrindFramework.so lib/libOstrindFramework.so.${SOVERSION}
    lib/cmake/OstrindFramework/OstrindFrameworkConfig.cmake)
  if(NOT EXISTS "${prefix}/${path}")
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()

foreach(entry IN LISTS PACKAGES)
  string(REPLACE ":" ";" entry "${entry}")
  list(GET entry 0 package)
  list(GET entry 1 pc)
  list(GET entry 2 library)
  string(REGEX REPLACE "\\.so\\..*$" ".so" link "${library}")
  # The Qt 6 build's headers have a folder of their own, so that both builds can be installed.
  set(headers include)
  if(package STREQUAL "MediaUtilQt6")
    set(headers include/MediaUtilQt6)
  endif()
  foreach(path ${headers}/MediaUtil/ImageUtils.h lib/${library} lib/${link} lib/cmake/${package}/${package}Config.cmake
      lib/cmake/${package}/${package}ConfigVersion.cmake lib/pkgconfig/${pc}.pc)
    if(NOT EXISTS "${prefix}/${path}")
      message(FATAL_ERROR "not installed: ${path}")
    endif()
  endforeach()

  # Only Qt 5's .pc file tells of -fPIC, which Qt 6's headers do not want.
  file(READ "${prefix}/lib/pkgconfig/${pc}.pc" pc_text)
  if((package STREQUAL "MediaUtilQt6") EQUAL (pc_text MATCHES "Qt 5|-fPIC"))
    message(FATAL_ERROR "${pc}.pc says of Qt 5's -fPIC what is not so for ${package}:\n${pc_text}")
  endif()

  foreach(compiler IN LISTS COMPILERS)
    get_filename_component(compiler_name "${compiler}" NAME)
    set(work "${WORK_DIR}/${package}-${compiler_name}")

    # find_package, with the version the README names.
    run("${CMAKE_COMMAND}" -S "${CONSUMER_SOURCE}" -B "${work}/cmake-build" -G "${GENERATOR}"
        "-DCMAKE_CXX_COMPILER=${compiler}" "-DCMAKE_PREFIX_PATH=${prefix}" "-DMEDIAUTIL_PACKAGE=${package}")
    run("${CMAKE_COMMAND}" --build "${work}/cmake-build")
    run("${work}/cmake-build/consumer")
    message(STATUS "${package}, ${compiler_name}, find_package: ${run_output}")
    # The consumer must have loaded this package's library and no other MediaUtil.
    run("${CMAKE_COMMAND}" -E env "LD_TRACE_LOADED_OBJECTS=1" "${work}/cmake-build/consumer")
    string(REGEX MATCHALL "libMediaUtil[A-Za-z0-9]*\\.so\\.[0-9]+ =>" loaded "${run_output}")
    string(REPLACE " =>" "" loaded "${loaded}")
    if(NOT loaded STREQUAL library)
      message(FATAL_ERROR "the ${package} consumer loads ${loaded}, not ${library} alone:\n${run_output}")
    endif()

    # pkg-config, as a build without CMake would use it; the loader finds the libraries by
    # LD_LIBRARY_PATH.
    set(ENV{PKG_CONFIG_PATH} "${prefix}/lib/pkgconfig")
    run("${PKG_CONFIG}" --cflags --libs ${pc})
    separate_arguments(flags UNIX_COMMAND "${run_output}")
    # Qt 5's headers refuse code that is not position independent, and no .pc file says so.
    set(qt5_pic "")
    if(package STREQUAL "MediaUtil")
      set(qt5_pic -fPIC)
    endif()
    # The .pc files leave the standard to the user; the headers need C++17 or later.
    run("${compiler}" -std=c++17 ${qt5_pic} "${CONSUMER_SOURCE}/main.cpp" ${flags} -o "${work}/pc-consumer")
    run("${CMAKE_COMMAND}" -E env "LD_LIBRARY_PATH=${prefix}/lib" "${work}/pc-consumer")
    message(STATUS "${package}, ${compiler_name}, pkg-config: ${run_output}")
  endforeach()
endforeach()

# A component that is not there fails find_package with a message that names it.
set(probe "${WORK_DIR}/component-probe")
file(WRITE "${probe}/CMakeLists.txt" [=[
cmake_minimum_required(VERSION 3.25)
project(ComponentProbe LANGUAGES CXX)
find_package(${PROBE_PACKAGE} CONFIG REQUIRED COMPONENTS ${PROBE_COMPONENT})
]=])
set(component_cases "OstrindFramework:Core")
foreach(entry IN LISTS PACKAGES)
  string(REPLACE ":" ";" entry "${entry}")
  list(GET entry 0 package)
  list(APPEND component_cases "${package}:Multimedai")
endforeach()
if(EXISTS "${prefix}/lib/cmake/OstrindAv/OstrindAvConfig.cmake")
  list(APPEND component_cases "OstrindAv:Decoders")
endif()
foreach(case IN LISTS component_cases)
  string(REPLACE ":" ";" case "${case}")
  list(GET case 0 package)
  list(GET case 1 component)
  file(REMOVE_RECURSE "${probe}/build")
  execute_process(COMMAND "${CMAKE_COMMAND}" -S "${probe}" -B "${probe}/build" -G "${GENERATOR}"
                          "-DCMAKE_PREFIX_PATH=${prefix}" "-DPROBE_PACKAGE=${package}" "-DPROBE_COMPONENT=${component}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(status EQUAL 0 OR NOT err MATCHES "no component \"${component}\"")
    message(FATAL_ERROR "find_package(${package} COMPONENTS ${component}) does not say which component is missing "
                        "(status ${status}):\n${err}")
  endif()
endforeach()
