# Debian packages through CPack (./build.sh package builds them into build-package/). A Qt 5 build
# makes the framework's packages, the Qt 5 library's and the tools'; a Qt 6 build makes the Qt 6
# library's. Both -dev packages need the same headers, which therefore live in the framework's
# -dev package (dpkg refuses two packages that hold one file).
#
#   libostrindframework1     libOstrindFramework.so.1
#   libostrindframework-dev  headers of both libraries, the .so link, CMake package OstrindFramework
#   libmediautil1            libMediaUtil.so.1 (Qt 5)
#   libmediautil-dev         its .so link, CMake package MediaUtil, mediautil.pc
#   libmediautilqt6-1        libMediaUtilQt6.so.1 (Qt 6)
#   libmediautilqt6-dev      its .so link, CMake package MediaUtilQt6, mediautil-qt6.pc
#   mediautil-tools          mediautil-preview
#   libostrindav1            libOstrindAv.so.1 (the video layer over FFmpeg)
#   libostrindav-dev         its headers, .so link, CMake package OstrindAv, ostrind-av.pc
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mediautil)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "MediaUtil maintainers")
set(CPACK_PACKAGE_CONTACT "MediaUtil maintainers <maintainers@users.noreply.c-seed-2a1cd9c2.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_OUTPUT_FILE_PREFIX "${MEDIAUTIL_PACKAGE_OUTPUT_DIR}")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps finds our own libraries in the build tree; their packages are named by hand.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${PROJECT_BINARY_DIR}/Framework" "${PROJECT_BINARY_DIR}/MediaUtil"
    "${PROJECT_BINARY_DIR}/Av")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://users.noreply.c-seed-2a1cd9c2.example/mediautil")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)

set(CPACK_STRIP_FILES ON)

# Every package carries its copyright and changelog; the shared-library packages ask dpkg to run
# ldconfig once.
set(debian_dir "${CMAKE_CURRENT_LIST_DIR}/debian")
configure_file("${debian_dir}/changelog.in" "${PROJECT_BINARY_DIR}/debian/changelog" @ONLY)
# gzip -n: no time stamp in the archive, so that the package is the same however often it is made.
find_program(MEDIAUTIL_GZIP gzip REQUIRED)
execute_process(COMMAND "${MEDIAUTIL_GZIP}" -9nc "${PROJECT_BINARY_DIR}/debian/changelog"
                OUTPUT_FILE "${PROJECT_BINARY_DIR}/debian/changelog.gz" COMMAND_ERROR_IS_FATAL ANY)
function(mediautil_package_docs component package)
  install(FILES "${debian_dir}/copyright" "${PROJECT_BINARY_DIR}/debian/changelog.gz"
          DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}" COMPONENT ${component})
endfunction()

set(version "${PROJECT_VERSION}")
set(same "(= ${version})")

set(CPACK_DEBIAN_FRAMEWORK_PACKAGE_NAME libostrindframework${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_FRAMEWORK_PACKAGE_CONTROL_EXTRA "${debian_dir}/triggers")
set(CPACK_COMPONENT_FRAMEWORK_DESCRIPTION "Ostrind video frame framework (shared library)
 The frame model, frame factory, pixel-format converter and resizer that
 MediaUtil converts to and from Qt images: frames with aligned planes in any
 of FFmpeg's pixel formats, converted with libyuv and libswscale.")

set(CPACK_DEBIAN_FRAMEWORK_DEV_PACKAGE_NAME libostrindframework-dev)
set(CPACK_DEBIAN_FRAMEWORK_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_FRAMEWORK_DEV_PACKAGE_DEPENDS
    "libostrindframework${PROJECT_VERSION_MAJOR} ${same}, libboost1.81-dev | libboost-dev (>= 1.79)")
set(CPACK_COMPONENT_FRAMEWORK_DEV_DESCRIPTION "Ostrind video frame framework (development files)
 Headers of the Ostrind framework and of MediaUtil (shared by its Qt 5 and Qt 6
 builds), and the CMake package OstrindFramework.")

if(MEDIAUTIL_QT_VERSION STREQUAL "5")
  set(library_package libmediautil${PROJECT_VERSION_MAJOR})
  set(dev_package libmediautil-dev)
  set(qt_dev qtbase5-dev)
else()
  set(library_package libmediautilqt6-${PROJECT_VERSION_MAJOR})
  set(dev_package libmediautilqt6-dev)
  set(qt_dev qt6-base-dev)
endif()
set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME ${library_package})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA "${debian_dir}/triggers")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_DEPENDS "libostrindframework${PROJECT_VERSION_MAJOR} ${same}")
set(CPACK_COMPONENT_LIBRARY_DESCRIPTION "Video frames to Qt ${MEDIAUTIL_QT_VERSION} images and back (shared library)
 MediaUtil turns Ostrind video frames into QImage or QPixmap in a format Qt
 shows directly, with square pixels and the frame's colour space, without
 copying where that is safe; and turns Qt images into frames. Built against
 Qt ${MEDIAUTIL_QT_VERSION}.")

set(CPACK_DEBIAN_LIBRARY_DEV_PACKAGE_NAME ${dev_package})
set(CPACK_DEBIAN_LIBRARY_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_LIBRARY_DEV_PACKAGE_DEPENDS
    "${library_package} ${same}, libostrindframework-dev ${same}, ${qt_dev}")
set(CPACK_COMPONENT_LIBRARY_DEV_DESCRIPTION "Video frames to Qt ${MEDIAUTIL_QT_VERSION} images and back (development files)
 The link library, the CMake package ${MEDIAUTIL_PACKAGE_NAME} (target
 ${MEDIAUTIL_PACKAGE_NAME}::MediaUtil) and the pkg-config file ${MEDIAUTIL_PC_NAME}
 of MediaUtil for Qt ${MEDIAUTIL_QT_VERSION}.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME mediautil-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${library_package} ${same}, libostrindframework${PROJECT_VERSION_MAJOR} ${same}")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "Preview video frames, raw frames and pictures as MediaUtil shows them
 mediautil-preview writes the picture MediaUtil makes of a video file, raw
 frames or a picture, a contact sheet of a video, or shows it in a window.")

set(CPACK_DEBIAN_AV_PACKAGE_NAME libostrindav${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_AV_PACKAGE_CONTROL_EXTRA "${debian_dir}/triggers")
set(CPACK_DEBIAN_AV_PACKAGE_DEPENDS "libostrindframework${PROJECT_VERSION_MAJOR} ${same}")
set(CPACK_COMPONENT_AV_DESCRIPTION "Ostrind video layer over FFmpeg (shared library)
 Decoded FFmpeg frames (AVFrame) as Ostrind framework frames without a copy,
 pixel formats matched by name, colour made right for an sRGB screen, and
 rotated video turned upright. No Qt in it.")

set(CPACK_DEBIAN_AV_DEV_PACKAGE_NAME libostrindav-dev)
set(CPACK_DEBIAN_AV_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_AV_DEV_PACKAGE_DEPENDS
    "libostrindav${PROJECT_VERSION_MAJOR} ${same}, libostrindframework-dev ${same}, libavutil-dev")
set(CPACK_COMPONENT_AV_DEV_DESCRIPTION "Ostrind video layer over FFmpeg (development files)
 The headers <Ostrind/Av/...>, the link library, the CMake package OstrindAv
 (target Ostrind::Av) and the pkg-config file ostrind-av.")

set(CPACK_COMPONENTS_ALL library library_dev)
mediautil_package_docs(library ${library_package})
mediautil_package_docs(library_dev ${dev_package})
if(MEDIAUTIL_QT_VERSION STREQUAL "5")
  list(APPEND CPACK_COMPONENTS_ALL framework framework_dev av av_dev)
  mediautil_package_docs(framework ${CPACK_DEBIAN_FRAMEWORK_PACKAGE_NAME})
  mediautil_package_docs(framework_dev ${CPACK_DEBIAN_FRAMEWORK_DEV_PACKAGE_NAME})
  mediautil_package_docs(av ${CPACK_DEBIAN_AV_PACKAGE_NAME})
  mediautil_package_docs(av_dev ${CPACK_DEBIAN_AV_DEV_PACKAGE_NAME})
  if(TARGET mediautil-preview)
    list(APPEND CPACK_COMPONENTS_ALL tools)
    mediautil_package_docs(tools ${CPACK_DEBIAN_TOOLS_PACKAGE_NAME})
  endif()
endif()

include(CPack)
