// SPDX-License-Identifier: MIT
// example for docs/usage.md
import QtQuick
import MediaUtil

// Video files as thumbnails: each made on the framework's threads, each cell scrolled out of view
// cancelling its own.
GridView {
    id: gallery
    // Absolute paths of the video files.
    property var files: []
    property int ready: 0
    cellWidth: 136
    cellHeight: 136
    cacheBuffer: 0
    model: files
    delegate: Image {
        required property string modelData
        width: 128
        height: 128
        fillMode: Image.PreserveAspectFit
        sourceSize: Qt.size(128, 128)
        source: "image://mediautil/" + encodeURIComponent(modelData)
        onStatusChanged: if (status === Image.Ready) gallery.ready++
    }
}
// end of example
