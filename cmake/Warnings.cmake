# SPDX-License-Identifier: MIT
# mediautil_set_warnings(<target>): the project's warning set, as errors when MEDIAUTIL_WERROR is on.
function(mediautil_set_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(MEDIAUTIL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
