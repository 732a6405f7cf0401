# Installs the headers of both libraries, the libraries with their version and SONAME, the CMake
# package MediaUtil (MediaUtil::MediaUtil, Ostrind::Framework) and the pkg-config file mediautil.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The least versions the installed headers need; the package asks its users for the same.
set(MEDIAUTIL_QT_MIN 5.14)
set(MEDIAUTIL_BOOST_MIN 1.79)

# What the shipped library exports is its API alone.
target_link_options(MediaUtil PRIVATE "LINKER:--version-script=${CMAKE_CURRENT_LIST_DIR}/MediaUtil.version")
set_property(TARGET MediaUtil APPEND PROPERTY LINK_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/MediaUtil.version")

# Installed libraries find each other in their own folder, wherever the prefix is.
set_target_properties(MediaUtil OstrindFramework PROPERTIES INSTALL_RPATH "$ORIGIN")
set_target_properties(OstrindFramework PROPERTIES EXPORT_NAME Framework)
set_target_properties(MediaUtil PROPERTIES EXPORT_NAME MediaUtil)

set(MEDIAUTIL_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/MediaUtil")

install(TARGETS OstrindFramework EXPORT OstrindFrameworkTargets
  LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
  INCLUDES DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
install(TARGETS MediaUtil EXPORT MediaUtilTargets
  LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
  INCLUDES DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
install(DIRECTORY "${PROJECT_SOURCE_DIR}/Framework/include/Ostrind" DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}"
  FILES_MATCHING PATTERN "*.h")
install(FILES "${PROJECT_SOURCE_DIR}/MediaUtil/ImageUtils.h" DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/MediaUtil")

install(EXPORT OstrindFrameworkTargets NAMESPACE Ostrind:: DESTINATION "${MEDIAUTIL_CMAKE_DIR}")
install(EXPORT MediaUtilTargets NAMESPACE MediaUtil:: DESTINATION "${MEDIAUTIL_CMAKE_DIR}")

configure_package_config_file("${CMAKE_CURRENT_LIST_DIR}/MediaUtilConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/MediaUtilConfig.cmake" INSTALL_DESTINATION "${MEDIAUTIL_CMAKE_DIR}")
write_basic_package_version_file("${PROJECT_BINARY_DIR}/MediaUtilConfigVersion.cmake"
  VERSION "${PROJECT_VERSION}" COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/MediaUtilConfig.cmake" "${PROJECT_BINARY_DIR}/MediaUtilConfigVersion.cmake"
  DESTINATION "${MEDIAUTIL_CMAKE_DIR}")

# The .pc file finds the prefix from its own place, so it stays right under cmake --install --prefix.
file(RELATIVE_PATH MEDIAUTIL_PC_TO_PREFIX "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
string(REGEX REPLACE "/$" "" MEDIAUTIL_PC_TO_PREFIX "${MEDIAUTIL_PC_TO_PREFIX}")
configure_file("${CMAKE_CURRENT_LIST_DIR}/mediautil.pc.in" "${PROJECT_BINARY_DIR}/mediautil.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/mediautil.pc" DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
