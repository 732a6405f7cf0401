// SPDX-License-Identifier: MIT
import QtQuick
import QtMultimedia
import MediaUtil

// A clip played into VideoFrameView, the bridge's picture of each frame.
Item {
    property alias source: player.source
    property alias view: view
    property alias player: player
    width: 320
    height: 240
    VideoFrameView {
        id: view
        anchors.fill: parent
    }
    MediaPlayer {
        id: player
        videoOutput: view
        onSourceChanged: play()
    }
}
