# Runs tarvo-host on a script and compares its merged output and exit status with the
# expected ones. Variables: EXE, WORKDIR, ARGS (arguments separated by |), EXPECTED (file),
# ACTUAL (where a differing output is written), STATUS (number), LIB (the library's path,
# shown as <library> so outputs compare between build folders), HOME (the home folder, shown
# as <home>; the log's timestamps are shown as <time>; WORKDIR's files as <workdir>/NAME),
# optionally INPUT (file for standard input), STORE (the --store file, shown as <store>),
# STORE_SEED (copied to STORE first) and STORE_EXPECTED (what the store file must hold afterwards).
# TARVO_UPDATE_GOLDEN=1 in the environment rewrites the expected files instead.
# NEEDS_NUMPY: skipped (with the reason) where numpy cannot be installed, as TARVO_SKIP_NUMPY says.
if(NEEDS_NUMPY AND DEFINED ENV{TARVO_SKIP_NUMPY})
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "skipped: $ENV{TARVO_SKIP_NUMPY}")
  return()
endif()
# NEEDS_PANDAS: the same, and skipped where the Python has no pandas (python3-pandas).
if(NEEDS_PANDAS)
  if(DEFINED ENV{TARVO_SKIP_NUMPY})
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo "skipped: $ENV{TARVO_SKIP_NUMPY}")
    return()
  endif()
  execute_process(COMMAND "${PYTHON}" -c "import pandas" RESULT_VARIABLE no_pandas OUTPUT_QUIET ERROR_QUIET)
  if(NOT no_pandas EQUAL 0)
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo "skipped: pandas cannot be imported (Debian's python3-pandas)")
    return()
  endif()
endif()
string(REPLACE "|" ";" ARGS "${ARGS}")
if(STORE_SEED)
  file(COPY_FILE "${STORE_SEED}" "${STORE}")
elseif(STORE)
  file(REMOVE "${STORE}")
endif()
set(input_args)
if(INPUT)
  set(input_args INPUT_FILE "${INPUT}")
endif()
execute_process(COMMAND "${EXE}" ${ARGS}
  WORKING_DIRECTORY "${WORKDIR}"
  ${input_args}
  OUTPUT_VARIABLE output ERROR_VARIABLE output
  RESULT_VARIABLE status)

if(LIB)
  string(REPLACE "${LIB}" "<library>" output "${output}")
endif()
if(STORE)
  string(REPLACE "${STORE}" "<store>" output "${output}")
endif()
if(WORKDIR)
  string(REPLACE "${WORKDIR}/" "<workdir>/" output "${output}")
endif()
if(HOME)
  string(REPLACE "${HOME}" "<home>" output "${output}")
endif()
set(d "[0-9]")
string(REGEX REPLACE "\\[${d}${d}${d}${d}-${d}${d}-${d}${d} ${d}${d}:${d}${d}:${d}${d},${d}${d}${d}\\]" "[<time>]"
       output "${output}")
# Tracebacks from the log, shown by tarvo-host, as every Python version and edit of the library
# shows them alike: the library's own line numbers hidden, CPython's frozen import frames and
# its caret lines (which differ between versions) dropped.
string(REGEX REPLACE "(<TarvoNative>/[A-Za-z]+\\.py\", line )[0-9]+" "\\1<n>" output "${output}")
string(REGEX REPLACE "\n *File \"<frozen [^\n]*" "" output "${output}")
string(REGEX REPLACE "\n *[~^]+ *(\n)" "\\1" output "${output}")
if("$ENV{TARVO_UPDATE_GOLDEN}" STREQUAL "1")
  file(WRITE "${EXPECTED}" "${output}")
  if(STORE_EXPECTED)
    file(COPY_FILE "${STORE}" "${STORE_EXPECTED}")
  endif()
  message(STATUS "rewrote ${EXPECTED} (exit status ${status})")
  return()
endif()
file(READ "${EXPECTED}" expected)
if(NOT output STREQUAL expected)
  file(WRITE "${ACTUAL}" "${output}")
  message(SEND_ERROR "output differs from ${EXPECTED}; written to ${ACTUAL}:\n${output}")
endif()
if(NOT status STREQUAL STATUS)
  message(SEND_ERROR "exit status ${status}, expected ${STATUS}")
endif()
if(STORE_EXPECTED)
  file(READ "${STORE}" store)
  file(READ "${STORE_EXPECTED}" store_expected)
  if(NOT store STREQUAL store_expected)
    message(SEND_ERROR "store file ${STORE} differs from ${STORE_EXPECTED}:\n${store}")
  endif()
endif()
