# What `cmake --install` puts into a prefix, and the packages `cpack` makes of the same tree:
#   bin/tarvo-host                         (its install rule sits with its target)
#   lib/libTarvoNative.so
#   share/tarvonative/TarvoNative.cfg      an example settings file, every key at its default
#   share/tarvonative/examples/            example components with their host scripts
#   share/tarvonative/stubs/               type stubs of the built-in modules, for mypy and IDEs
# Plain bin/lib/share, not GNUInstallDirs' multiarch lib folder: tarvo-host finds the library
# as ../lib/libTarvoNative.so from its own folder.

install(TARGETS TarvoNative LIBRARY DESTINATION lib)
install(FILES ${PROJECT_SOURCE_DIR}/share/TarvoNative.cfg DESTINATION share/tarvonative)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/share/stubs/ DESTINATION share/tarvonative/stubs
        FILES_MATCHING PATTERN "*.pyi")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION share/tarvonative/examples
        PATTERN "__pycache__" EXCLUDE PATTERN "*.pyc" EXCLUDE)

set(CPACK_PACKAGE_NAME tarvonative)
set(CPACK_PACKAGE_VERSION 1.0.0)
set(CPACK_PACKAGE_VENDOR "TarvoNative")
set(CPACK_PACKAGE_CONTACT "TarvoNative developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Native add-in library that runs Python inside a host application")
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_FILE_NAME "tarvonative-${CPACK_PACKAGE_VERSION}-${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
# The library's Python and C++ runtime as dpkg-shlibdeps finds them in the built files.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3-numpy, python3-debugpy, mypy")
include(CPack)
