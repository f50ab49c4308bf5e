# Renders a man page with every groff warning on; any diagnostic fails.
#   -DPAGE=<page.1> -DGROFF=<groff>
# With the default device, and with the plain ASCII one that man uses in the
# C locale, where a character it cannot show (a Greek letter, a degree sign)
# would be dropped or shown by its name.
foreach(device_option "" -Tascii)
  execute_process(COMMAND "${GROFF}" -ww -man ${device_option} -z "${PAGE}" ERROR_VARIABLE diagnostics
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0 OR NOT diagnostics STREQUAL "")
    message(FATAL_ERROR "groff ${device_option} reports for ${PAGE}:\n${diagnostics}")
  endif()
endforeach()
execute_process(COMMAND "${GROFF}" -man -Tutf8 -P-cbou "${PAGE}" OUTPUT_VARIABLE text)
foreach(section NAME SYNOPSIS OPTIONS "EXIT STATUS" EXAMPLES AUTHORS COPYRIGHT "SEE ALSO")
  if(NOT text MATCHES "${section}")
    message(FATAL_ERROR "${PAGE} has no ${section} section")
  endif()
endforeach()
