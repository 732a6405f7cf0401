# SPDX-License-Identifier: MIT
# The KIO thumbnail plugin, where it is built: mediautilthumbnail.so in Qt 5's plugin folder under
# kf5/thumbcreator/, where KIO's PreviewJob and its thumbnail worker look (Debian's
# /usr/lib/<triplet>/qt5/plugins). Nothing links to it, so it has no development files. Included
# by Install.cmake.
set(MEDIAUTIL_KIO_PLUGIN_DIR "${CMAKE_INSTALL_LIBDIR}/qt5/plugins/kf5/thumbcreator" CACHE STRING
  "Where the KIO thumbnail plugin is installed, relative to the prefix: Qt 5's plugin folder, kf5/thumbcreator")
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set_target_properties(mediautilthumbnail PROPERTIES INSTALL_RPATH "")
else()
  # The libraries it links, from the plugin folder, wherever the prefix is.
  file(RELATIVE_PATH kio_to_libdir "/prefix/${MEDIAUTIL_KIO_PLUGIN_DIR}" "/prefix/${CMAKE_INSTALL_LIBDIR}")
  string(REGEX REPLACE "/$" "" kio_to_libdir "${kio_to_libdir}")
  set_target_properties(mediautilthumbnail PROPERTIES INSTALL_RPATH "$ORIGIN/${kio_to_libdir}")
endif()
install(TARGETS mediautilthumbnail LIBRARY DESTINATION "${MEDIAUTIL_KIO_PLUGIN_DIR}" COMPONENT kio)
