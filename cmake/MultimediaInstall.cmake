# SPDX-License-Identifier: MIT
# The Qt Multimedia bridge, where it is built: Qt 5 libMediaUtilMultimedia.so.2, target
# MediaUtil::Multimedia in the MediaUtil package, mediautil-multimedia.pc; Qt 6
# libMediaUtilQt6Multimedia.so.2, MediaUtilQt6::Multimedia, mediautil-multimedia-qt6.pc. Its header
# goes beside the Qt build's other MediaUtil headers, in its own development files. Included by
# Install.cmake.
target_link_options(MediaUtilMultimedia PRIVATE "LINKER:--version-script=${CMAKE_CURRENT_LIST_DIR}/MediaUtil.version")
set_property(TARGET MediaUtilMultimedia APPEND PROPERTY LINK_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/MediaUtil.version")
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set_target_properties(MediaUtilMultimedia PROPERTIES INSTALL_RPATH "")
else()
  set_target_properties(MediaUtilMultimedia PROPERTIES INSTALL_RPATH "$ORIGIN")
endif()
# A folder of its own beside the MediaUtil package's, which its Config finds: each Debian package
# owns its folder.
set(MEDIAUTIL_MULTIMEDIA_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/${MEDIAUTIL_PACKAGE_NAME}Multimedia")
install(TARGETS MediaUtilMultimedia EXPORT MediaUtilMultimediaTargets
  LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT multimedia NAMELINK_COMPONENT multimedia_dev
  INCLUDES DESTINATION "${MEDIAUTIL_HEADER_ROOT}")
install(FILES "${PROJECT_SOURCE_DIR}/MediaUtil/VideoFrameUtils.h" "${PROJECT_SOURCE_DIR}/MediaUtil/VideoFutures.h" DESTINATION "${MEDIAUTIL_HEADER_ROOT}/MediaUtil"
  COMPONENT multimedia_dev)
install(EXPORT MediaUtilMultimediaTargets NAMESPACE ${MEDIAUTIL_PACKAGE_NAME}::
  FILE ${MEDIAUTIL_PACKAGE_NAME}MultimediaTargets.cmake DESTINATION "${MEDIAUTIL_MULTIMEDIA_CMAKE_DIR}"
  COMPONENT multimedia_dev)
if(MEDIAUTIL_QT_VERSION STREQUAL "5")
  set(MEDIAUTIL_MULTIMEDIA_PC_NAME mediautil-multimedia)
else()
  set(MEDIAUTIL_MULTIMEDIA_PC_NAME mediautil-multimedia-qt6)
endif()
configure_file("${CMAKE_CURRENT_LIST_DIR}/mediautil-multimedia.pc.in"
  "${PROJECT_BINARY_DIR}/${MEDIAUTIL_MULTIMEDIA_PC_NAME}.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/${MEDIAUTIL_MULTIMEDIA_PC_NAME}.pc" DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig"
  COMPONENT multimedia_dev)
