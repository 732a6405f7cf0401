// SPDX-License-Identifier: MIT
#pragma once

// Showing frames in a window: a still picture, or a video played at its frame rate.

#include <QPixmap>
#include <QString>

#include <functional>
#include <optional>

namespace MediaUtilPreview {

// Whether a window can be opened: a display, or a Qt platform chosen by QT_QPA_PLATFORM.
bool HaveDisplay();

// Shows pixmap until the window is closed or Esc is pressed. Returns the event loop's status.
int ShowStill(const QPixmap& pixmap, const QString& title);

// One frame of a played video: its picture and when it is shown, in seconds from the first.
struct PlayedFrame {
    QPixmap pixmap;
    double seconds;
};

// Plays frames as `next` gives them, each at its time, until `next` gives none (the last frame
// stays up) or the window is closed or Esc is pressed. What `next` throws ends the playing and
// is thrown on. Returns the event loop's status.
int PlayVideo(const std::function<std::optional<PlayedFrame>()>& next, const QString& title);

} // namespace MediaUtilPreview
