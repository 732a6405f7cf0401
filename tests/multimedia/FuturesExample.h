// SPDX-License-Identifier: MIT
#pragma once

// The QFuture example of docs/usage.md, built and run by multimedia_futures_example.

#include <QLabel>
#include <QString>

void ShowThumbnail(QLabel& label, const QString& path);
