# Where an installed tree keeps each part, relative to its prefix (the .deb's prefix is /usr):
#   TARVO_INSTALL_LIBRARY_DIR  lib/<multiarch>/tarvonative: a private folder, as plug-ins loaded
#                              with dlopen live, outside the linker's search path
#   TARVO_INSTALL_PYTHON_DIR   the folder the installation's Python takes packages from under
#                              this prefix (Debian's lib/python3/dist-packages), for the stubs
#   TARVO_SYSTEM_SETTINGS_DIR  the settings file's folder when none is beside the library
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(TARVO_INSTALL_LIBRARY_DIR lib/${CMAKE_LIBRARY_ARCHITECTURE}/tarvonative)
else()
  set(TARVO_INSTALL_LIBRARY_DIR lib/tarvonative)
endif()
set(TARVO_SYSTEM_SETTINGS_DIR /etc/tarvonative)

# Asked of the interpreter FindPython chose, so that another Python version or suite gets its own.
execute_process(
  COMMAND ${Python3_EXECUTABLE} -c
    "import sysconfig; names = sysconfig.get_scheme_names(); scheme = 'deb_system' if 'deb_system' in names else 'posix_prefix'; root = {k: '/' for k in ('base', 'platbase', 'installed_base', 'installed_platbase')}; print(sysconfig.get_path('purelib', scheme, vars=root).lstrip('/'))"
  OUTPUT_VARIABLE TARVO_INSTALL_PYTHON_DIR OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE tarvo_status)
if(NOT tarvo_status EQUAL 0 OR TARVO_INSTALL_PYTHON_DIR STREQUAL "")
  message(FATAL_ERROR "${Python3_EXECUTABLE} could not tell its package folder (sysconfig purelib)")
endif()
