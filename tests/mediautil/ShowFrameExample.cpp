// SPDX-License-Identifier: MIT
// The example "Showing a frame in a widget" of docs/usage.md, includes and all, word for word
// between the markers (docs_examples checks); UsageExamplesTest runs it.

#include "UsageExamples.h"

// example for docs/usage.md
#include <MediaUtil/ImageUtils.h>

#include <QLabel>

void ShowFrame(QLabel& label, const Ostrind::Util::ImageUtils& utils,
               const boost::intrusive_ptr<Ostrind::Proc::IDataVideo>& frame)
{
    const QPixmap pixmap = utils.FrameToPixmap(frame); // null for a null frame
    if (!pixmap.isNull()) {
        label.setPixmap(pixmap);
    }
}
// end of example
