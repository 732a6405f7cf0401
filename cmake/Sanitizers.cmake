# SPDX-License-Identifier: MIT
# Sanitizer and fuzzer instrumentation, applied to every target of the build.
#
#   MEDIAUTIL_SANITIZE=address  AddressSanitizer (leak detection included) with UndefinedBehaviorSanitizer;
#                               any report stops the program.
#   MEDIAUTIL_SANITIZE=thread   ThreadSanitizer.
#   MEDIAUTIL_FUZZ=ON           clang only: coverage for libFuzzer plus ASan and UBSan on every target;
#                               the fuzz targets themselves link -fsanitize=fuzzer (MEDIAUTIL_FUZZER_LINK_FLAGS).
#
# The flags go on compile and link lines alike, so shared libraries and programs share one runtime.

set(MEDIAUTIL_SANITIZE "" CACHE STRING "Build with sanitizers: address (with undefined) or thread")
set_property(CACHE MEDIAUTIL_SANITIZE PROPERTY STRINGS "" address thread)
option(MEDIAUTIL_FUZZ "Build the libFuzzer targets (needs clang)" OFF)

set(_mediautil_sanitize_flags "")
if(MEDIAUTIL_SANITIZE STREQUAL "address")
  list(APPEND _mediautil_sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=all
       -fno-omit-frame-pointer)
elseif(MEDIAUTIL_SANITIZE STREQUAL "thread")
  list(APPEND _mediautil_sanitize_flags -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT MEDIAUTIL_SANITIZE STREQUAL "")
  message(FATAL_ERROR "MEDIAUTIL_SANITIZE must be empty, \"address\" or \"thread\", not \"${MEDIAUTIL_SANITIZE}\"")
endif()

if(MEDIAUTIL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "MEDIAUTIL_FUZZ needs clang (for example CC=clang-14 CXX=clang++-14)")
  endif()
  if(MEDIAUTIL_SANITIZE STREQUAL "thread")
    message(FATAL_ERROR "MEDIAUTIL_FUZZ runs with AddressSanitizer and cannot be combined with thread")
  endif()
  if(NOT MEDIAUTIL_SANITIZE STREQUAL "address")
    list(APPEND _mediautil_sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=all
         -fno-omit-frame-pointer)
  endif()
  list(APPEND _mediautil_sanitize_flags -fsanitize=fuzzer-no-link)
  # Added to the link of each fuzz target: libFuzzer's main and its runtime.
  set(MEDIAUTIL_FUZZER_LINK_FLAGS -fsanitize=fuzzer)
endif()

if(_mediautil_sanitize_flags)
  add_compile_options(${_mediautil_sanitize_flags})
  add_link_options(${_mediautil_sanitize_flags})
  # Readable stacks in reports without giving up the optimised code the suite normally runs.
  add_compile_options(-g)
endif()
