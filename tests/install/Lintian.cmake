# lintian on the .deb that install.packages_hold_the_tree made: no error and no warning (the
# informational tags are printed, not counted). Variables: OUT (the packages' folder), LINTIAN.
if(NOT LINTIAN)
  message("skipped: lintian is not installed (scripts/install-deps.sh installs it)")
  return()
endif()
file(GLOB debs "${OUT}/*.deb")
if(NOT debs)
  message(FATAL_ERROR "no .deb in ${OUT}")
endif()
execute_process(COMMAND "${LINTIAN}" --display-info --tag-display-limit 0 "${debs}"
  OUTPUT_VARIABLE said ERROR_VARIABLE said RESULT_VARIABLE status)
message("lintian ${debs}:\n${said}")
if(said MATCHES "(^|\n)[EW]: ")
  message(FATAL_ERROR "lintian reports errors or warnings")
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "lintian exited with ${status}")
endif()
