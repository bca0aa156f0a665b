# The files an installed tree holds, relative to its prefix, sorted: tarvo_layout(<source dir> <out var>).
# LIBRARY_DIR and PYTHON_DIR: where the library and the stub packages go under the prefix.
function(tarvo_layout source out)
  set(files bin/tarvo-host ${LIBRARY_DIR}/libTarvoNative.so share/tarvonative/TarvoNative.cfg
      share/doc/tarvonative/changelog.gz share/doc/tarvonative/copyright share/doc/tarvonative/guide.md
      share/man/man1/tarvo-host.1.gz)
  file(GLOB stubs RELATIVE "${source}/share/stubs" "${source}/share/stubs/*.pyi")
  foreach(f IN LISTS stubs)
    list(APPEND files "share/tarvonative/stubs/${f}")
    string(REGEX REPLACE "\\.pyi$" "" module "${f}")
    list(APPEND files "${PYTHON_DIR}/${module}-stubs/__init__.pyi")
  endforeach()
  file(GLOB_RECURSE examples RELATIVE "${source}/examples" "${source}/examples/*")
  foreach(f IN LISTS examples)
    if(NOT f MATCHES "(^|/)__pycache__/|\\.pyc$")
      list(APPEND files "share/tarvonative/examples/${f}")
    endif()
  endforeach()
  list(SORT files)
  set(${out} "${files}" PARENT_SCOPE)
endfunction()

# Runs the demo with the tarvo-host of an installed tree, from its examples folder, as a user
# does after installing; checks that the tree's own library is the one loaded and that the
# output is the demo's expected one. Used by both tests of this folder.
function(tarvo_run_demo prefix expected)
  set(examples "${prefix}/share/tarvonative/examples")
  execute_process(COMMAND "${prefix}/bin/tarvo-host" --trace demo.host
    WORKING_DIRECTORY "${examples}" OUTPUT_VARIABLE traced ERROR_VARIABLE traced RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "tarvo-host --trace demo.host in ${examples} exited with ${status}:\n${traced}")
  endif()
  string(FIND "${traced}" "[trace] dlopen(\"${prefix}/${LIBRARY_DIR}/libTarvoNative.so\") -> loaded" at)
  if(at LESS 0)
    string(REGEX MATCH "\\[trace\\] dlopen[^\n]*" loaded "${traced}")
    message(FATAL_ERROR "tarvo-host did not load ${prefix}/${LIBRARY_DIR}/libTarvoNative.so: ${loaded}")
  endif()
  execute_process(COMMAND "${prefix}/bin/tarvo-host" demo.host
    WORKING_DIRECTORY "${examples}" OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
  file(READ "${expected}" wanted)
  if(NOT status EQUAL 0 OR NOT output STREQUAL wanted)
    message(FATAL_ERROR "the installed demo (exit status ${status}) differs from ${expected}:\n${output}")
  endif()
endfunction()

# mypy, without MYPYPATH, finds the stub packages of the tree at `prefix` where a Python whose
# package folders include the tree's finds them (check_installed_stubs.py). MYPY, PYTHON.
function(tarvo_check_stub_packages prefix scratch)
  if(NOT MYPY)
    message("mypy is not installed: the stub packages are not checked (scripts/install-deps.sh installs it)")
    return()
  endif()
  file(REMOVE_RECURSE "${scratch}")
  file(MAKE_DIRECTORY "${scratch}")
  execute_process(COMMAND "${PYTHON}" "${CMAKE_CURRENT_LIST_DIR}/check_installed_stubs.py" "${MYPY}" "${prefix}"
                          "${PYTHON_DIR}" "${scratch}"
    OUTPUT_VARIABLE said ERROR_VARIABLE said RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the stub packages of ${prefix}:\n${said}")
  endif()
endfunction()
