# Renders a man page with every groff warning on; any diagnostic fails.
#   -DPAGE=<page.1> -DGROFF=<groff>
execute_process(COMMAND "${GROFF}" -ww -man -z "${PAGE}" ERROR_VARIABLE diagnostics RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT diagnostics STREQUAL "")
  message(FATAL_ERROR "groff reports for ${PAGE}:\n${diagnostics}")
endif()
execute_process(COMMAND "${GROFF}" -man -Tutf8 -P-cbou "${PAGE}" OUTPUT_VARIABLE text)
foreach(section NAME SYNOPSIS OPTIONS "EXIT STATUS" EXAMPLES AUTHORS COPYRIGHT "SEE ALSO")
  if(NOT text MATCHES "${section}")
    message(FATAL_ERROR "${PAGE} has no ${section} section")
  endif()
endforeach()
