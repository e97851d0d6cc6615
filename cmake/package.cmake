# The Debian package: cpack -G DEB, or the deb workflow preset.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pembrix)
set(CPACK_PACKAGE_VENDOR "Pembrix developers")
set(CPACK_PACKAGE_CONTACT "Pembrix developers <pembrix@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "convert text between DOS, AMIGA and MACINTOSH conventions")
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "pembrix converts text files between DOS (code page 437, CR LF line ends),"
  "AMIGA (ISO 8859-1, LF) and MACINTOSH (Mac OS Roman, CR) in six modes, one"
  "for each pair of them. It converts named files or works as a filter from"
  "standard input to standard output, and passes ASCII unchanged.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
include(CPack)
