# SPDX-License-Identifier: MIT
# cmake -DTOOL=<mediautil-preview> -DMAN_PAGE=<mediautil-preview.1[.gz]> -P CheckManPage.cmake
# Fails, naming them, when an option that the tool's --help lists is missing from its man page.
execute_process(COMMAND "${TOOL}" --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${TOOL} --help exited with ${status}")
endif()
if(MAN_PAGE MATCHES "\\.gz$")
  execute_process(COMMAND gzip -dc "${MAN_PAGE}" OUTPUT_VARIABLE page COMMAND_ERROR_IS_FATAL ANY)
else()
  file(READ "${MAN_PAGE}" page)
endif()
# In troff a minus is "\-"; as text, the page names the options with plain ones.
string(REPLACE "\\-" "-" page "${page}")

# The options are the first words of the lines of the Options section: "-h, --help", "--size <WxH>".
string(REGEX MATCH "\nOptions:\n.*" section "${help}")
string(REGEX REPLACE "^\nOptions:" "" section "${section}")
string(REGEX REPLACE "\n[A-Z][a-z]+:\n.*" "" section "\n${section}")
string(REGEX MATCHALL "\n  -[-a-zA-Z0-9, ]*" heads "${section}")
set(options "")
foreach(head IN LISTS heads)
  string(REGEX MATCHALL "--?[a-zA-Z0-9][-a-zA-Z0-9]*" names "${head}")
  list(APPEND options ${names})
endforeach()
if(NOT options)
  message(FATAL_ERROR "no options found in the --help of ${TOOL}:\n${help}")
endif()

set(missing "")
foreach(option IN LISTS options)
  # The option as a word of its own: --help is not found in --help-all.
  string(REGEX REPLACE "([][+.*?^$()|\\\\])" "\\\\\\1" pattern "${option}")
  if(NOT page MATCHES "(^|[^-a-zA-Z0-9])${pattern}([^-a-zA-Z0-9]|$)")
    list(APPEND missing "${option}")
  endif()
endforeach()
if(missing)
  list(JOIN missing " " listing)
  message(FATAL_ERROR "the man page ${MAN_PAGE} lacks options that --help lists: ${listing}")
endif()
list(LENGTH options count)
message(STATUS "the man page names all ${count} options of --help")
