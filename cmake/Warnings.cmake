# SPDX-License-Identifier: MIT
# mediautil_set_warnings(<target>): the project's warning set, as errors when MEDIAUTIL_WERROR is on.
function(mediautil_set_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(MEDIAUTIL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# mediautil_set_library_warnings(<target>): the warning set of the libraries, which other programs
# load and whose threads may still run while such a program exits. Besides the project's set, clang
# flags every static object that has a destructor: the exit handlers would destroy it while another
# thread may still read it. GCC has no such warning; the sanitizer builds use clang.
function(mediautil_set_library_warnings target)
  mediautil_set_warnings(${target})
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${target} PRIVATE -Wexit-time-destructors)
  endif()
endfunction()
