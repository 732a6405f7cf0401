#include "Arguments.h"

#include "PictureOutput.h"
#include "ToolError.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <cmath>
#include <string>

namespace MediaUtilPreview {

std::pair<std::uint32_t, std::uint32_t> ParsePair(const QString& text, QChar separator, const char* what,
                                                  const char* example)
{
    const QRegularExpression pattern(QStringLiteral("^(\\d+)%1(\\d+)$").arg(QRegularExpression::escape(separator)),
                                     QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(text);
    bool firstOk = false;
    bool secondOk = false;
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    if (match.hasMatch()) {
        first = match.captured(1).toUInt(&firstOk);
        second = match.captured(2).toUInt(&secondOk);
    }
    if (!firstOk || !secondOk || first == 0 || second == 0) {
        throw InputError(std::string("malformed ") + what + " \"" + text.toStdString() +
                         "\": expected two positive numbers such as " + example);
    }
    return {first, second};
}

Ostrind::Conf::ColorSpace ParseColorSpace(const QString& text)
{
    const QRegularExpression pattern(QStringLiteral("^(\\d+),(\\d+),(\\d+)$"));
    const QRegularExpressionMatch match = pattern.match(text);
    bool ok[3] = {false, false, false};
    std::int32_t codes[3] = {0, 0, 0};
    if (match.hasMatch()) {
        for (int i = 0; i < 3; ++i) {
            codes[i] = match.captured(i + 1).toInt(&ok[i]);
        }
    }
    if (!ok[0] || !ok[1] || !ok[2]) {
        throw InputError("malformed colour space \"" + text.toStdString() +
                         "\": expected three codes PRIMARIES,TRANSFER,MATRIX such as 1,13,1");
    }
    return Ostrind::Conf::ColorSpace{codes[0], codes[1], codes[2]};
}

std::uint64_t ParseFrameCount(const QString& text)
{
    if (text.compare(QLatin1String("all"), Qt::CaseInsensitive) == 0) {
        return 0;
    }
    bool ok = false;
    const qulonglong count =
        QRegularExpression(QStringLiteral("^\\d+$")).match(text).hasMatch() ? text.toULongLong(&ok) : 0;
    if (!ok || count == 0) {
        throw InputError("malformed frame count \"" + text.toStdString() + "\": expected a positive number or all");
    }
    return count;
}

std::uint64_t ParseNumber(const QString& text, const char* what, std::uint64_t lowest, std::uint64_t highest)
{
    bool ok = false;
    const qulonglong number =
        QRegularExpression(QStringLiteral("^\\d+$")).match(text).hasMatch() ? text.toULongLong(&ok) : 0;
    if (!ok || number < lowest || number > highest) {
        throw InputError(std::string("malformed ") + what + " \"" + text.toStdString() +
                         "\": expected a whole number from " + std::to_string(lowest) + " to " +
                         std::to_string(highest));
    }
    return number;
}

double ParseTime(const QString& text)
{
    const QRegularExpression pattern(QStringLiteral("^(?:(?:(\\d+):)?(\\d+):)?(\\d+(?:\\.\\d*)?)$"));
    const QRegularExpressionMatch match = pattern.match(text);
    const double hours = match.captured(1).toDouble();
    const double minutes = match.captured(2).toDouble();
    const double seconds = match.captured(3).toDouble();
    const bool clock = !match.captured(2).isEmpty();
    if (!match.hasMatch() || (clock && seconds >= 60) || (!match.captured(1).isEmpty() && minutes >= 60) ||
        !std::isfinite(seconds)) {
        throw InputError("malformed time \"" + text.toStdString() + "\": expected seconds or HH:MM:SS.mmm such as " +
                         "90.5 or 00:01:30.500");
    }
    const double time = hours * 3600 + minutes * 60 + seconds;
    if (!(time <= kLatestTime)) {
        throw InputError("time \"" + text.toStdString() + "\" is too late: at most " +
                         std::to_string(static_cast<long long>(kLatestTime)) + " seconds (100000:00:00)");
    }
    return time;
}

Ostrind::PixFmt ParseFormat(const QString& name)
{
    const QByteArray bytes = name.toLower().toLatin1();
    const Ostrind::PixFmt format = Ostrind::FindPixFmtByName(std::string_view(bytes.constData(), bytes.size()));
    if (format == Ostrind::PIX_FMT_NONE) {
        throw InputError("unknown pixel format \"" + name.toStdString() + "\" (--list-formats shows the known names)");
    }
    return format;
}

bool IsExistingFile(const QString& path)
{
    const QFileInfo info(path);
    return !IsStandardStream(path) && info.exists() && !info.isDir();
}

// The picture of INPUT goes to INPUT-preview.png in the current folder: next to the input may
// not be writable, and the name never is the input's own.
QString DefaultOutputFor(const QString& input)
{
    return IsStandardStream(input) ? QStringLiteral("preview.png")
                                   : QFileInfo(input).completeBaseName() + QStringLiteral("-preview.png");
}

} // namespace MediaUtilPreview
