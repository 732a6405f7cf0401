# SPDX-License-Identifier: MIT
# Installs the headers of both libraries, the libraries with their version and SONAME, the CMake
# packages and the pkg-config file:
#   OstrindFramework: Ostrind::Framework, the same for both Qt versions;
#   Qt 5: libMediaUtil.so.2, package MediaUtil (MediaUtil::MediaUtil), mediautil.pc;
#   Qt 6: libMediaUtilQt6.so.2, package MediaUtilQt6 (MediaUtilQt6::MediaUtil), mediautil-qt6.pc.
# A Qt 5 and a Qt 6 build can be installed into one prefix: the files they share are the same.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The least Boost the installed headers need; the packages ask their users for the same.
set(MEDIAUTIL_BOOST_MIN 1.79)

# What the shipped library exports is its API alone.
target_link_options(MediaUtil PRIVATE "LINKER:--version-script=${CMAKE_CURRENT_LIST_DIR}/MediaUtil.version")
set_property(TARGET MediaUtil APPEND PROPERTY LINK_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/MediaUtil.version")

# Installed libraries find each other in their own folder, wherever the prefix is. Under /usr
# (the Debian packages) the loader's own path finds them, and a run path there is a fault.
set_target_properties(MediaUtil OstrindFramework PROPERTIES INSTALL_RPATH "$ORIGIN")
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set_target_properties(MediaUtil OstrindFramework PROPERTIES INSTALL_RPATH "")
  if(TARGET mediautil-preview)
    set_target_properties(mediautil-preview PROPERTIES INSTALL_RPATH "")
  endif()
endif()
set_target_properties(OstrindFramework PROPERTIES EXPORT_NAME Framework)
set_target_properties(MediaUtil PROPERTIES EXPORT_NAME MediaUtil)

set(MEDIAUTIL_FRAMEWORK_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/OstrindFramework")
set(MEDIAUTIL_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/${MEDIAUTIL_PACKAGE_NAME}")

install(TARGETS OstrindFramework EXPORT OstrindFrameworkTargets
  LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT framework NAMELINK_COMPONENT framework_dev
  INCLUDES DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
install(TARGETS MediaUtil EXPORT MediaUtilTargets
  LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT library NAMELINK_COMPONENT library_dev
  INCLUDES DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
install(DIRECTORY "${PROJECT_SOURCE_DIR}/Framework/include/Ostrind" DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}"
  COMPONENT framework_dev FILES_MATCHING PATTERN "*.h")
# MediaUtil's headers include Qt's, so they go with the Qt build's own development files, not
# with the framework's, which need no Qt. The Qt 6 build puts its copy in a folder of its own
# (include/MediaUtilQt6/MediaUtil), so that both builds' packages can be installed side by side;
# its CMake package and .pc file add that folder.
if(MEDIAUTIL_QT_VERSION STREQUAL "5")
  set(MEDIAUTIL_HEADER_ROOT "${CMAKE_INSTALL_INCLUDEDIR}")
  set(MEDIAUTIL_PC_INCLUDE_SUFFIX "")
else()
  set(MEDIAUTIL_HEADER_ROOT "${CMAKE_INSTALL_INCLUDEDIR}/${MEDIAUTIL_PACKAGE_NAME}")
  set(MEDIAUTIL_PC_INCLUDE_SUFFIX "/${MEDIAUTIL_PACKAGE_NAME}")
  target_include_directories(MediaUtil PUBLIC $<INSTALL_INTERFACE:${MEDIAUTIL_HEADER_ROOT}>)
endif()
install(FILES "${PROJECT_SOURCE_DIR}/MediaUtil/ImageUtils.h" "${PROJECT_BINARY_DIR}/include/MediaUtil/Version.h"
  DESTINATION "${MEDIAUTIL_HEADER_ROOT}/MediaUtil" COMPONENT library_dev)

# The framework's own package, which both MediaUtil packages find.
install(EXPORT OstrindFrameworkTargets NAMESPACE Ostrind:: DESTINATION "${MEDIAUTIL_FRAMEWORK_CMAKE_DIR}"
  COMPONENT framework_dev)
configure_package_config_file("${CMAKE_CURRENT_LIST_DIR}/OstrindFrameworkConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/OstrindFrameworkConfig.cmake" INSTALL_DESTINATION "${MEDIAUTIL_FRAMEWORK_CMAKE_DIR}")
write_basic_package_version_file("${PROJECT_BINARY_DIR}/OstrindFrameworkConfigVersion.cmake"
  VERSION "${PROJECT_VERSION}" COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/OstrindFrameworkConfig.cmake"
  "${PROJECT_BINARY_DIR}/OstrindFrameworkConfigVersion.cmake"
  DESTINATION "${MEDIAUTIL_FRAMEWORK_CMAKE_DIR}" COMPONENT framework_dev)

install(EXPORT MediaUtilTargets NAMESPACE ${MEDIAUTIL_PACKAGE_NAME}:: DESTINATION "${MEDIAUTIL_CMAKE_DIR}"
  FILE ${MEDIAUTIL_PACKAGE_NAME}Targets.cmake COMPONENT library_dev)
configure_package_config_file("${CMAKE_CURRENT_LIST_DIR}/MediaUtilConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/${MEDIAUTIL_PACKAGE_NAME}Config.cmake" INSTALL_DESTINATION "${MEDIAUTIL_CMAKE_DIR}")
write_basic_package_version_file("${PROJECT_BINARY_DIR}/${MEDIAUTIL_PACKAGE_NAME}ConfigVersion.cmake"
  VERSION "${PROJECT_VERSION}" COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/${MEDIAUTIL_PACKAGE_NAME}Config.cmake"
  "${PROJECT_BINARY_DIR}/${MEDIAUTIL_PACKAGE_NAME}ConfigVersion.cmake"
  DESTINATION "${MEDIAUTIL_CMAKE_DIR}" COMPONENT library_dev)

# The .pc files. Installed under /usr they name the prefix as it is, so that pkg-config drops the
# system folders from the flags; anywhere else they find the prefix from their own place, so they
# stay right under cmake --install --prefix.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(MEDIAUTIL_PC_PREFIX "/usr")
else()
  file(RELATIVE_PATH MEDIAUTIL_PC_TO_PREFIX "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
  string(REGEX REPLACE "/$" "" MEDIAUTIL_PC_TO_PREFIX "${MEDIAUTIL_PC_TO_PREFIX}")
  set(MEDIAUTIL_PC_PREFIX "\${pcfiledir}/${MEDIAUTIL_PC_TO_PREFIX}")
endif()
configure_file("${CMAKE_CURRENT_LIST_DIR}/ostrind-framework.pc.in" "${PROJECT_BINARY_DIR}/ostrind-framework.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/ostrind-framework.pc" DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig"
  COMPONENT framework_dev)
# What the .pc file cannot say for Qt 5.
if(MEDIAUTIL_QT_VERSION STREQUAL "5")
  set(MEDIAUTIL_PC_QT_NOTE "# Qt 5's headers also want -fPIC, which Qt5Gui.pc does not give and Debian's rules keep out of
# .pc files: Qt 5 users compile with it (see docs/usage.md).
")
else()
  set(MEDIAUTIL_PC_QT_NOTE "")
endif()
configure_file("${CMAKE_CURRENT_LIST_DIR}/mediautil.pc.in" "${PROJECT_BINARY_DIR}/${MEDIAUTIL_PC_NAME}.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/${MEDIAUTIL_PC_NAME}.pc" DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig"
  COMPONENT library_dev)

# The man pages' .TH line names this version and the date of its CHANGELOG.md entry
# (MEDIAUTIL_RELEASE_DATE), filled in here so that it cannot fall behind.
foreach(tool mediautil-preview mediautil-thumbnailer)
  if(TARGET ${tool})
    configure_file("${PROJECT_SOURCE_DIR}/docs/man/${tool}.1" "${PROJECT_BINARY_DIR}/man/${tool}.1" @ONLY)
    install(FILES "${PROJECT_BINARY_DIR}/man/${tool}.1" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT tools)
  endif()
endforeach()

# The video layer, the same for both Qt versions: libOstrindAv.so.2, package OstrindAv
# (Ostrind::Av), ostrind-av.pc.
if(TARGET OstrindAv)
  target_link_options(OstrindAv PRIVATE "LINKER:--version-script=${CMAKE_CURRENT_LIST_DIR}/OstrindAv.version")
  set_property(TARGET OstrindAv APPEND PROPERTY LINK_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/OstrindAv.version")
  set_target_properties(OstrindAv PROPERTIES INSTALL_RPATH "$ORIGIN")
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set_target_properties(OstrindAv PROPERTIES INSTALL_RPATH "")
  endif()
  set(MEDIAUTIL_AV_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/OstrindAv")
  install(TARGETS OstrindAv EXPORT OstrindAvTargets
    LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT av NAMELINK_COMPONENT av_dev
    INCLUDES DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
  # The bwdif module, where the library looks for it: ostrind-av<soname version>/ in its own folder.
  install(TARGETS OstrindAvBwdif LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}/${OSTRIND_AV_MODULE_DIR}" COMPONENT av)
  install(DIRECTORY "${PROJECT_SOURCE_DIR}/Av/include/Ostrind/Av" DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/Ostrind"
    COMPONENT av_dev FILES_MATCHING PATTERN "*.h")
  install(EXPORT OstrindAvTargets NAMESPACE Ostrind:: DESTINATION "${MEDIAUTIL_AV_CMAKE_DIR}" COMPONENT av_dev)
  configure_package_config_file("${CMAKE_CURRENT_LIST_DIR}/OstrindAvConfig.cmake.in"
    "${PROJECT_BINARY_DIR}/OstrindAvConfig.cmake" INSTALL_DESTINATION "${MEDIAUTIL_AV_CMAKE_DIR}")
  write_basic_package_version_file("${PROJECT_BINARY_DIR}/OstrindAvConfigVersion.cmake"
    VERSION "${PROJECT_VERSION}" COMPATIBILITY SameMajorVersion)
  install(FILES "${PROJECT_BINARY_DIR}/OstrindAvConfig.cmake" "${PROJECT_BINARY_DIR}/OstrindAvConfigVersion.cmake"
    DESTINATION "${MEDIAUTIL_AV_CMAKE_DIR}" COMPONENT av_dev)
  configure_file("${CMAKE_CURRENT_LIST_DIR}/ostrind-av.pc.in" "${PROJECT_BINARY_DIR}/ostrind-av.pc" @ONLY)
  install(FILES "${PROJECT_BINARY_DIR}/ostrind-av.pc" DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig" COMPONENT av_dev)
endif()

# The Qt Multimedia bridge, where it is built.
if(TARGET MediaUtilMultimedia)
  include(MultimediaInstall)
endif()

# Everything the install step copies from the build, as one target: a build of only some targets
# (./build.sh demo builds the preview tool) followed by cmake --install would stop at the first
# file not built. A target installed elsewhere joins the list here; Packaging.InstallSetIsComplete
# fails until it does.
add_custom_target(mediautil-installed)
foreach(target OstrindFramework MediaUtil OstrindAv OstrindAvBwdif MediaUtilMultimedia mediautil-preview
               mediautil-thumbnailer mediautilthumbnail MediaUtilQuick)
  if(TARGET ${target})
    add_dependencies(mediautil-installed ${target})
  endif()
endforeach()

# The KIO thumbnail plugin, where it is built.
if(TARGET mediautilthumbnail)
  include(KioInstall)
endif()
