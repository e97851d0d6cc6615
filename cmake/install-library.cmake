# Installs the library as C libraries are: the shared one (component
# library); the header, the static library, pembrix.pc and the CMake
# package (component development); pembrix.pc not on Windows.
include(CMakePackageConfigHelpers)

install(TARGETS pembrix_shared EXPORT pembrixTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT library
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library
          NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(TARGETS pembrix_static EXPORT pembrixTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/include/pembrix/pembrix.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/pembrix COMPONENT development)

set(cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/pembrix)
install(EXPORT pembrixTargets NAMESPACE pembrix::
  DESTINATION ${cmake_dir} COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/pembrixConfig.cmake.in
  ${PROJECT_BINARY_DIR}/pembrixConfig.cmake INSTALL_DESTINATION ${cmake_dir})
# A new major version breaks callers.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/pembrixConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/pembrixConfig.cmake
              ${PROJECT_BINARY_DIR}/pembrixConfigVersion.cmake
  DESTINATION ${cmake_dir} COMPONENT development)

# pembrix.pc names the prefix that the files are installed under, which is
# known only then (cmake --install --prefix, or the package's /usr); a zip
# unpacked anywhere has none, so Windows builds go without it.
if(WIN32)
  return()
endif()
set(pc_in ${CMAKE_CURRENT_LIST_DIR}/pembrix.pc.in)
set(pc_out ${PROJECT_BINARY_DIR}/pembrix.pc)
install(CODE "
  set(PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(PC_VERSION \"${PROJECT_VERSION}\")
  configure_file(\"${pc_in}\" \"${pc_out}\" @ONLY)
" COMPONENT development)
install(FILES ${pc_out} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT development)
