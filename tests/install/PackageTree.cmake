# cpack from the build folder: a .deb and a .tar.gz holding the same files as the installed
# layout (the .deb also the settings file under /etc, its one conffile), the .deb depending on
# the embedded Python's library, and the demo run from the unpacked .tar.gz. Variables: BUILD,
# OUT (a scratch folder), SOURCE, EXPECTED, CPACK, LIBRARY_DIR, PYTHON_DIR, SYSTEM_SETTINGS_DIR.
include(${CMAKE_CURRENT_LIST_DIR}/Layout.cmake)

file(REMOVE_RECURSE "${OUT}")
execute_process(COMMAND "${CPACK}" --config "${BUILD}/CPackConfig.cmake" -B "${OUT}"
  WORKING_DIRECTORY "${BUILD}" OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cpack failed (${status}):\n${log}")
endif()
file(GLOB debs "${OUT}/*.deb")
file(GLOB tars "${OUT}/*.tar.gz")
list(LENGTH debs ndebs)
list(LENGTH tars ntars)
if(NOT ndebs EQUAL 1 OR NOT ntars EQUAL 1)
  message(FATAL_ERROR "expected one .deb and one .tar.gz in ${OUT}, found: ${debs} ${tars}")
endif()

tarvo_layout("${SOURCE}" wanted)

# The .deb's files, under its /usr prefix.
execute_process(COMMAND dpkg-deb --contents "${debs}" OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "dpkg-deb --contents ${debs} failed")
endif()
string(REPLACE "\n" ";" listing "${listing}")
set(in_deb)
set(outside_usr)
foreach(line IN LISTS listing)
  if(line MATCHES "^-.* \\./usr/(.+)$")
    list(APPEND in_deb "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^-.* \\.(/.+)$")
    list(APPEND outside_usr "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(SORT in_deb)
if(NOT in_deb STREQUAL wanted)
  message(FATAL_ERROR "the .deb holds ${in_deb}\nexpected ${wanted}")
endif()
# Outside /usr only the settings file, which dpkg keeps as a configuration file.
if(NOT outside_usr STREQUAL "${SYSTEM_SETTINGS_DIR}/TarvoNative.cfg")
  message(FATAL_ERROR "the .deb holds outside /usr: ${outside_usr}")
endif()
file(MAKE_DIRECTORY "${OUT}/control")
execute_process(COMMAND dpkg-deb --control "${debs}" "${OUT}/control" RESULT_VARIABLE status)
file(READ "${OUT}/control/conffiles" conffiles)
if(NOT status EQUAL 0 OR NOT conffiles STREQUAL "${SYSTEM_SETTINGS_DIR}/TarvoNative.cfg\n")
  message(FATAL_ERROR "the .deb's conffiles are not the settings file alone: ${conffiles}")
endif()
execute_process(COMMAND dpkg-deb --field "${debs}" Depends OUTPUT_VARIABLE depends)
if(NOT depends MATCHES "libpython3\\.[0-9]+")
  message(FATAL_ERROR "the .deb does not depend on libpython: ${depends}")
endif()

# The .deb's tree unpacked, as dpkg puts it under /.
execute_process(COMMAND dpkg-deb -x "${debs}" "${OUT}/deb-root" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "dpkg-deb -x ${debs} failed")
endif()
tarvo_check_stub_packages("${OUT}/deb-root/usr" "${OUT}/deb-mypy")

# The .tar.gz's files, under its one top folder.
file(MAKE_DIRECTORY "${OUT}/unpacked")
file(ARCHIVE_EXTRACT INPUT "${tars}" DESTINATION "${OUT}/unpacked")
file(GLOB top "${OUT}/unpacked/*")
file(GLOB_RECURSE in_tar RELATIVE "${top}" "${top}/*")
list(SORT in_tar)
if(NOT in_tar STREQUAL wanted)
  message(FATAL_ERROR "the .tar.gz holds ${in_tar}\nexpected ${wanted}")
endif()

tarvo_run_demo("${top}" "${EXPECTED}")
