// SPDX-License-Identifier: MIT
#include "PathBytes.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace MediaUtilPreview {
namespace {

// Converts file names between raw bytes and QString without loss, and makes the system calls that
// take those names. PathFromBytes walks the bytes with Utf8Length and stores each byte it rejects
// as kEscapeBase plus that byte. PathBytes undoes this, and both OpenForReading and Status pass
// its result to the system. The round trip holds because Utf8Length refuses encoded surrogates, so
// a lone unit from 0xDC80 to 0xDCFF can only be an escape.
constexpr char16_t kEscapeBase = 0xDC00;

// The length of the UTF-8 sequence that starts at at, 0 when it is not one (bad lead byte,
// missing or bad continuation, an overlong form, a surrogate, past U+10FFFF).
int Utf8Length(const unsigned char* at, const unsigned char* end, char32_t* value)
{
    const unsigned char lead = at[0];
    int length = 0;
    char32_t code = 0;
    if (lead < 0x80) {
        *value = lead;
        return 1;
    }
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    if (end - at < length) {
        return 0;
    }
    for (int i = 1; i < length; ++i) {
        if ((at[i] & 0xC0) != 0x80) {
            return 0;
        }
        code = (code << 6) | (at[i] & 0x3F);
    }
    // Indexed by length: C0 AF decodes to 0x2F, below 0x80, so it is refused. ED B2 80 would
    // decode to U+DC80 and go back out as the single byte 80; refused, its three bytes are escaped
    // one by one.
    static constexpr char32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kLeast[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return 0;
    }
    *value = code;
    return length;
}

bool Status(const QString& path, struct stat* status)
{
    return ::stat(PathBytes(path).constData(), status) == 0;
}

} // namespace

QString PathFromBytes(const QByteArray& bytes)
{
    QString path;
    path.reserve(bytes.size());
    const auto* at = reinterpret_cast<const unsigned char*>(bytes.constData());
    const unsigned char* const end = at + bytes.size();
    while (at < end) {
        char32_t code = 0;
        const int length = Utf8Length(at, end, &code);
        if (length == 0) {
            // Only bytes from 0x80 up get here, as ASCII has length 1. E9 becomes U+DCE9, and
            // moving on by one byte lets a valid sequence right after it still be read.
            path.append(QChar(static_cast<char16_t>(kEscapeBase + *at)));
            ++at;
            continue;
        }
        if (code >= 0x10000) {
            path.append(QChar(QChar::highSurrogate(code)));
            path.append(QChar(QChar::lowSurrogate(code)));
        } else {
            path.append(QChar(static_cast<char16_t>(code)));
        }
        at += length;
    }
    return path;
}

QByteArray PathBytes(const QString& path)
{
    QByteArray bytes;
    bytes.reserve(path.size());
    QString run;
    for (qsizetype i = 0; i < path.size(); ++i) {
        const char16_t unit = path.at(i).unicode();
        // The low half of a real pair can fall in the escape range: U+1F480 is D83D DC80. Taking
        // both halves together keeps DC80 from being written as byte 80.
        const bool highFollowed =
            QChar::isHighSurrogate(unit) && i + 1 < path.size() && QChar::isLowSurrogate(path.at(i + 1).unicode());
        if (unit >= kEscapeBase + 0x80 && unit <= kEscapeBase + 0xFF) {
            // The text gathered so far goes out first, to keep the order of the bytes.
            bytes += run.toUtf8();
            run.clear();
            bytes.append(static_cast<char>(unit - kEscapeBase));
            continue;
        }
        run.append(path.at(i));
        if (highFollowed) {
            run.append(path.at(++i));
        }
    }
    bytes += run.toUtf8();
    return bytes;
}

QStringList ArgumentsFromBytes(int argc, const char* const* argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments.append(PathFromBytes(QByteArray(argv[i])));
    }
    return arguments;
}

bool OpenForReading(QFile& file, const QString& path)
{
    const int descriptor = ::open(PathBytes(path).constData(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        return false;
    }
    if (!file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        // Set after close, which may change errno; ReadPicture puts errno in its message.
        errno = EIO;
        return false;
    }
    return true;
}

// Any failure of stat counts as absent, a dangling link included.
bool PathExists(const QString& path)
{
    struct stat status {};
    return Status(path, &status);
}

bool PathIsFolder(const QString& path)
{
    struct stat status {};
    return Status(path, &status) && S_ISDIR(status.st_mode);
}

// False for pipes and devices, though PathExists is true for them.
bool PathIsFile(const QString& path)
{
    struct stat status {};
    return Status(path, &status) && S_ISREG(status.st_mode);
}

} // namespace MediaUtilPreview
