# SPDX-License-Identifier: MIT
# mediautil_optional_part(<option> <what> <missing> <result>)
# Decides whether a part that the libraries do not need is built. <option> holds AUTO, ON or OFF;
# <missing> lists the dependencies of the part that were not found. <result> is set to TRUE when
# the part is built. AUTO leaves the part out when something is missing, with one line that says
# why; ON stops the configuration then.
function(mediautil_optional_part option what missing result)
  set(value "${${option}}")
  string(TOUPPER "${value}" upper)
  if(upper STREQUAL "AUTO")
    if(missing)
      list(JOIN missing ", " names)
      message(STATUS "MediaUtil: not building ${what}: ${names} not found (-D${option}=ON requires it)")
      set(${result} FALSE PARENT_SCOPE)
    else()
      set(${result} TRUE PARENT_SCOPE)
    endif()
  elseif(value)
    if(missing)
      list(JOIN missing ", " names)
      message(FATAL_ERROR "MediaUtil: ${option} is ${value}, but ${what} needs ${names}, which was not found")
    endif()
    set(${result} TRUE PARENT_SCOPE)
  else()
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()
