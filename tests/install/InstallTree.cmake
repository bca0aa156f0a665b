# cmake --install into a fresh prefix: exactly the files of the layout, the example settings
# file with every key commented out, and the demo run with the installed tarvo-host.
# Variables: BUILD, PREFIX, SOURCE, EXPECTED (the demo's expected output).
include(${CMAKE_CURRENT_LIST_DIR}/Layout.cmake)

file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${PREFIX}"
  OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status}):\n${log}")
endif()

tarvo_layout("${SOURCE}" wanted)
file(GLOB_RECURSE installed RELATIVE "${PREFIX}" "${PREFIX}/*")
list(SORT installed)
if(NOT installed STREQUAL wanted)
  string(REPLACE ";" "\n  " installed "${installed}")
  string(REPLACE ";" "\n  " wanted "${wanted}")
  message(FATAL_ERROR "installed:\n  ${installed}\nexpected:\n  ${wanted}")
endif()

# The example settings change nothing until a key is uncommented, and name every key.
file(READ "${PREFIX}/share/tarvonative/TarvoNative.cfg" cfg)
set(cfg "\n${cfg}")
if(cfg MATCHES "\n[ \t]*[A-Za-z_]+[ \t]*=[^\n]*")
  message(FATAL_ERROR "TarvoNative.cfg sets a key:${CMAKE_MATCH_0}")
endif()
foreach(key python path safe_path log log_max_bytes debug_port debug_wait reload)
  if(NOT cfg MATCHES "\n;${key} =")
    message(FATAL_ERROR "TarvoNative.cfg has no line ';${key} = <default>'")
  endif()
endforeach()

tarvo_run_demo("${PREFIX}" "${EXPECTED}")
tarvo_check_stub_packages("${PREFIX}" "${PREFIX}-mypy")

# A copy of tarvo-host outside any tree looks in the installed folders, never in the build folder.
set(copy "${PREFIX}-copy")
file(REMOVE_RECURSE "${copy}")
file(MAKE_DIRECTORY "${copy}")
file(COPY "${PREFIX}/bin/tarvo-host" DESTINATION "${copy}")
execute_process(COMMAND "${copy}/tarvo-host" --doctor OUTPUT_VARIABLE said ERROR_VARIABLE said)
string(REGEX MATCH "library: +([^ \n]+) \\(([^\n]*)" library "${said}")
if(CMAKE_MATCH_1 STREQUAL "${BUILD}/libTarvoNative.so"
   OR NOT CMAKE_MATCH_2 MATCHES "^(in the installed folder|in the package's folder|found in none of)")
  message(FATAL_ERROR "a copy of tarvo-host in ${copy} chose ${library}")
endif()
