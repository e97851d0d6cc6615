# The Debian packages, one for each install component: the program
# (pembrix), the shared library (libpembrix1) and what builds against it
# (libpembrix-dev). cpack -G DEB, or the deb workflow preset.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pembrix)
set(CPACK_PACKAGE_VENDOR "Pembrix developers")
set(CPACK_PACKAGE_CONTACT "Pembrix developers <pembrix@example.org>")
# Each package's description starts with its own summary line, so there is
# no CPACK_PACKAGE_DESCRIPTION_SUMMARY, which CPack would put before them.
set(summary "convert text between DOS, AMIGA and MACINTOSH conventions")
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "pembrix converts text files between DOS (code page 437, CR LF line ends),"
  "AMIGA (ISO 8859-1, LF) and MACINTOSH (Mac OS Roman, CR) in six modes, one"
  "for each pair of them. It converts named files or works as a filter from"
  "standard input to standard output, and passes ASCII unchanged."
  "pembrix-guess says which of them a file most likely follows.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program library development)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME ${PEMBRIX_PACKAGE_program})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME ${PEMBRIX_PACKAGE_library})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${PEMBRIX_PACKAGE_development})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
string(JOIN "\n" CPACK_DEBIAN_PROGRAM_DESCRIPTION
  "${summary}" "${CPACK_PACKAGE_DESCRIPTION}")
string(JOIN "\n" about_library
  "libpembrix converts text between DOS (code page 437, CR LF line ends),"
  "AMIGA (ISO 8859-1, LF) and MACINTOSH (Mac OS Roman, CR) in six modes,"
  "in whole buffers or as a stream of pieces of any size. The pembrix"
  "program is built on it.")
string(JOIN "\n" CPACK_DEBIAN_LIBRARY_DESCRIPTION
  "C library converting text between DOS, AMIGA and MACINTOSH conventions"
  "${about_library}")
string(JOIN "\n" CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
  "C library converting DOS, AMIGA and MACINTOSH text - development files"
  "${about_library}"
  "."
  "This package has the header, the static library, pembrix.pc for"
  "pkg-config, the CMake package and the manual page pembrix(3).")
# The shlibs file, and the ldconfig trigger. (CPack also writes postinst and
# postrm scripts that call ldconfig, which lintian warns of.)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_LIST_DIR}/triggers)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
    "${PEMBRIX_PACKAGE_library} (= ${PROJECT_VERSION})")
set(CPACK_STRIP_FILES ON)
include(CPack)
