// SPDX-License-Identifier: MIT
#include "WindowOutput.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <exception>

namespace MediaUtilPreview {
namespace {

// Puts pictures in a label window that Esc closes, either one still or a run of frames. Playback
// fetches a frame as soon as the one before is up, waits on a single-shot timer until it is due,
// shows it and fetches again, all within Qt's event loop.
class Window final : public QLabel {
public:
    explicit Window(const QString& title)
    {
        setWindowTitle(title);
        setAlignment(Qt::AlignCenter);
    }

    void Show(const QPixmap& pixmap)
    {
        const bool first = m_pixmap.isNull();
        m_pixmap = pixmap;
        setPixmap(pixmap);
        // Later frames leave the window's size alone, so a size the user gives it lasts through
        // playback.
        if (first) {
            resize(pixmap.size());
            show();
        }
    }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Escape) {
            close();
            return;
        }
        QLabel::keyPressEvent(event);
    }

private:
    QPixmap m_pixmap;
};

} // namespace

bool HaveDisplay()
{
    return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

int ShowStill(const QPixmap& pixmap, const QString& title)
{
    Window window(title);
    window.Show(pixmap);
    return QApplication::exec();
}

int PlayVideo(const std::function<std::optional<PlayedFrame>()>& next, const QString& title)
{
    Window window(title);
    std::exception_ptr failure;
    std::optional<PlayedFrame> frame = next();
    if (!frame) {
        return 0;
    }
    const double firstSeconds = frame->seconds;
    window.Show(frame->pixmap);
    QElapsedTimer clock;
    clock.start();
    QTimer timer;
    timer.setSingleShot(true);
    // Each frame is put up when its time has come, measured from when the first was shown.
    auto schedule = [&] {
        try {
            frame = next();
        } catch (...) {
            // Kept until exec() has returned, since an exception must not unwind through Qt's
            // event loop.
            failure = std::current_exception();
            QApplication::exit(1);
            return;
        }
        if (!frame) {
            // With the timer left unarmed, the timeout handler never meets an empty frame.
            return;
        }
        // The clock is read after next() returns, so decoding time comes off the wait: a frame 0.5
        // s after the first, ready at 480 ms, waits 20 ms.
        const double due = (frame->seconds - firstSeconds) * 1000 - static_cast<double>(clock.elapsed());
        // A late frame's negative wait becomes 0, so it is shown at once, not dropped; a wait
        // above 10 s is cut to 10 s.
        timer.start(static_cast<int>(std::clamp(std::ceil(due), 0.0, 10000.0)));
    };
    QObject::connect(&timer, &QTimer::timeout, &window, [&] {
        window.Show(frame->pixmap);
        schedule();
    });
    schedule();
    const int status = QApplication::exec();
    if (failure) {
        std::rethrow_exception(failure);
    }
    return status;
}

} // namespace MediaUtilPreview
