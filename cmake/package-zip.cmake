# The Windows zip: one folder, pembrix-<version>-win64, with pembrix.exe,
# pembrix-guess.exe and the DLL at its top, the import and static libraries and the CMake package
# in lib/, the header in include/, README, LICENSE and the manual pages.
# cpack -G ZIP, or the mingw workflow preset.
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME pembrix)
set(CPACK_PACKAGE_VENDOR "Pembrix developers")
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(windows win64)
else()
  set(windows win32)
endif()
set(CPACK_PACKAGE_FILE_NAME pembrix-${PROJECT_VERSION}-${windows})
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
set(CPACK_STRIP_FILES ON)
include(CPack)
