# What `cmake --install` puts into a prefix, and the packages `cpack` makes of the same tree:
#   bin/tarvo-host                                 (its install rule sits with its target)
#   lib/<multiarch>/tarvonative/libTarvoNative.so  the library, in a folder of its own
#   <python packages>/interfacing-stubs/, AddInDefBaseTarvoNative-stubs/
#                                                  type stubs mypy finds without MYPYPATH
#   share/tarvonative/TarvoNative.cfg              an example settings file, every key at its default
#   share/tarvonative/examples/                    example components with their host scripts
#   share/tarvonative/stubs/                       the same stubs as plain .pyi files, for editors
#   share/doc/tarvonative/                         the guide, copyright, changelog
#   share/man/man1/tarvo-host.1.gz                 tarvo-host's manual page
# The .deb adds /etc/tarvonative/TarvoNative.cfg, a configuration file that dpkg keeps the
# administrator's edits of; the library reads it when there is none beside the library.
set(tarvo_doc_dir share/doc/tarvonative)
set(tarvo_readable OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# A plug-in the host loads with dlopen: not executable, no soname to register with ldconfig.
install(TARGETS TarvoNative LIBRARY DESTINATION ${TARVO_INSTALL_LIBRARY_DIR} PERMISSIONS ${tarvo_readable})
install(FILES ${PROJECT_SOURCE_DIR}/share/TarvoNative.cfg DESTINATION share/tarvonative)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/share/stubs/ DESTINATION share/tarvonative/stubs
        FILES_MATCHING PATTERN "*.pyi")
# PEP 561 stub-only packages, one per module: NAME-stubs/__init__.pyi.
foreach(module interfacing AddInDefBaseTarvoNative)
  install(FILES ${PROJECT_SOURCE_DIR}/share/stubs/${module}.pyi DESTINATION ${TARVO_INSTALL_PYTHON_DIR}/${module}-stubs
          RENAME __init__.pyi)
endforeach()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION share/tarvonative/examples
        PATTERN "__pycache__" EXCLUDE PATTERN "*.pyc" EXCLUDE)

# Debian's documentation: changelog and manual page compressed as policy has them (gzip -9n:
# no name or time in the header, so the package builds the same twice).
find_program(TARVO_GZIP gzip REQUIRED)
set(tarvo_man_page ${CMAKE_BINARY_DIR}/packaging/tarvo-host.1.gz)
set(tarvo_changelog ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${tarvo_man_page} ${tarvo_changelog}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
  COMMAND ${TARVO_GZIP} -9n -c ${PROJECT_SOURCE_DIR}/packaging/tarvo-host.1 > ${tarvo_man_page}
  COMMAND ${TARVO_GZIP} -9n -c ${PROJECT_SOURCE_DIR}/packaging/changelog > ${tarvo_changelog}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/tarvo-host.1 ${PROJECT_SOURCE_DIR}/packaging/changelog VERBATIM)
add_custom_target(tarvo_documentation ALL DEPENDS ${tarvo_man_page} ${tarvo_changelog})
install(FILES ${tarvo_man_page} DESTINATION share/man/man1 PERMISSIONS ${tarvo_readable})
install(FILES ${tarvo_changelog} ${PROJECT_SOURCE_DIR}/packaging/copyright ${PROJECT_SOURCE_DIR}/docs/guide.md
        DESTINATION ${tarvo_doc_dir} PERMISSIONS ${tarvo_readable})

set(CPACK_PACKAGE_NAME tarvonative)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "TarvoNative")
set(CPACK_PACKAGE_CONTACT "TarvoNative maintainers <maintainers@users.noreply.c-seed-b7902c47.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "add-in library that runs Python inside a host application")
file(READ ${PROJECT_SOURCE_DIR}/packaging/description.txt CPACK_PACKAGE_DESCRIPTION)
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_FILE_NAME "tarvonative-${CPACK_PACKAGE_VERSION}-${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
# The package's architecture is the one built for (cmake/i386.cmake on a 64-bit machine), not
# the building machine's, which is what CPack asks dpkg for otherwise.
if(CMAKE_LIBRARY_ARCHITECTURE MATCHES "^i386-")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
elseif(CMAKE_LIBRARY_ARCHITECTURE MATCHES "^x86_64-")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
endif()
# The library's Python and C++ runtime as dpkg-shlibdeps finds them in the built files.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The stub packages in the Python package folder are for Debian's python3 (mypy runs on it).
set(CPACK_DEBIAN_PACKAGE_DEPENDS python3)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3-numpy, python3-debugpy, mypy")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The settings file under /etc exists in the .deb only: a tree installed anywhere else must not
# write there. It is put into the staged tree before the package is made, and named a conffile.
configure_file(${PROJECT_SOURCE_DIR}/packaging/conffiles.in ${CMAKE_BINARY_DIR}/packaging/conffiles @ONLY)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/packaging/conffiles)
set(TARVO_PACKAGED_SETTINGS ${PROJECT_SOURCE_DIR}/share/TarvoNative.cfg)
configure_file(${PROJECT_SOURCE_DIR}/packaging/StageConffiles.cmake.in ${CMAKE_BINARY_DIR}/packaging/StageConffiles.cmake
               @ONLY)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_BINARY_DIR}/packaging/StageConffiles.cmake)
include(CPack)
