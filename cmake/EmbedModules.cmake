# The Python-natured built-in modules: each .py is compiled at build time by Python3_EXECUTABLE
# and embedded as marshalled code beside its source text (cmake/EmbedModule.py). Marshalled
# code is read only by the Python version that wrote it, so that interpreter must be of the
# version whose headers and library the build embeds; it need not be of the same platform (a
# 64-bit interpreter serves a 32-bit build: marshal data does not depend on the platform).

# The version of the embedded Python, as its patchlevel.h says.
set(_tarvo_patchlevel "")
foreach(dir IN LISTS Python3_INCLUDE_DIRS)
  if(NOT _tarvo_patchlevel AND EXISTS "${dir}/patchlevel.h")
    set(_tarvo_patchlevel "${dir}/patchlevel.h")
  endif()
endforeach()
if(NOT _tarvo_patchlevel)
  message(FATAL_ERROR "patchlevel.h is not in the Python include folders (${Python3_INCLUDE_DIRS})")
endif()
file(STRINGS "${_tarvo_patchlevel}" _tarvo_lines REGEX "^#define[ \t]+PY_(MAJOR_VERSION|MINOR_VERSION|VERSION)[ \t]")
set(_tarvo_embedded_version "")
foreach(line IN LISTS _tarvo_lines)
  if(line MATCHES "^#define[ \t]+PY_MAJOR_VERSION[ \t]+([0-9]+)")
    set(_tarvo_embedded_major "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^#define[ \t]+PY_MINOR_VERSION[ \t]+([0-9]+)")
    set(_tarvo_embedded_minor "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^#define[ \t]+PY_VERSION[ \t]+\"([^\"]+)\"")
    set(_tarvo_embedded_version "${CMAKE_MATCH_1}")
  endif()
endforeach()

# The version of the interpreter that compiles, asked of it (not of FindPython's cache).
execute_process(
  COMMAND "${Python3_EXECUTABLE}" -c "import sys; print('%d.%d %s' % (sys.version_info[0], sys.version_info[1], sys.version.split()[0]))"
  OUTPUT_VARIABLE _tarvo_interpreter OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _tarvo_rc)
if(NOT _tarvo_rc EQUAL 0 OR NOT _tarvo_interpreter MATCHES "^([0-9]+\\.[0-9]+) (.+)$")
  message(FATAL_ERROR "${Python3_EXECUTABLE} did not say its version: ${_tarvo_interpreter}")
endif()
set(_tarvo_interpreter_minor "${CMAKE_MATCH_1}")
set(_tarvo_interpreter_version "${CMAKE_MATCH_2}")

# Releases of one minor version share their bytecode; alphas, betas and candidates may not.
set(_tarvo_same "${_tarvo_embedded_major}.${_tarvo_embedded_minor}")
if(_tarvo_embedded_version MATCHES "[a-z]" OR _tarvo_interpreter_version MATCHES "[a-z]")
  string(COMPARE EQUAL "${_tarvo_embedded_version}" "${_tarvo_interpreter_version}" _tarvo_same_ok)
  set(_tarvo_wanted "${_tarvo_embedded_version}")
else()
  string(COMPARE EQUAL "${_tarvo_same}" "${_tarvo_interpreter_minor}" _tarvo_same_ok)
  set(_tarvo_wanted "${_tarvo_same}")
endif()
if(NOT _tarvo_same_ok)
  message(FATAL_ERROR
    "The embedded modules are compiled at build time by Python3_EXECUTABLE (${Python3_EXECUTABLE}, "
    "Python ${_tarvo_interpreter_version}), but the library embeds Python ${_tarvo_embedded_version} "
    "(${_tarvo_patchlevel}): their bytecode differs. Give -DPython3_EXECUTABLE=<a Python ${_tarvo_wanted} interpreter>.")
endif()

# tarvo_embed_python_modules(<out-var> <name>...): generates one C++ source per python/<name>.py,
# defining `kEmbedded_<name>`, and lists the sources in <out-var>.
function(tarvo_embed_python_modules out)
  set(sources)
  foreach(pymod IN LISTS ARGN)
    set(input "${CMAKE_SOURCE_DIR}/python/${pymod}.py")
    set(output "${CMAKE_BINARY_DIR}/generated/${pymod}_py.cpp")
    add_custom_command(
      OUTPUT "${output}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/generated"
      # A fixed hash seed: the same input gives the same bytes (sets are marshalled in hash order).
      COMMAND ${CMAKE_COMMAND} -E env PYTHONHASHSEED=0 "${Python3_EXECUTABLE}" -s
              "${CMAKE_SOURCE_DIR}/cmake/EmbedModule.py" "${input}" "${output}" "kEmbedded_${pymod}"
              "<TarvoNative>/${pymod}.py"
      DEPENDS "${input}" "${CMAKE_SOURCE_DIR}/cmake/EmbedModule.py" "${Python3_EXECUTABLE}"
      COMMENT "Compiling and embedding ${pymod}.py"
      VERBATIM)
    list(APPEND sources "${output}")
  endforeach()
  set(${out} "${sources}" PARENT_SCOPE)
endfunction()
