// SPDX-License-Identifier: MIT
#pragma once

// The tool's command line: its table of options, and their values read strictly: anything else
// is an InputError naming the value and what was expected.

#include <Ostrind/Framework.h>

#include <QByteArray>
#include <QChar>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <utility>

namespace MediaUtilPreview {

// The command line as read by the option table: numbers, and words of a list (lower-cased), checked
// as it is read; each text option's text, empty when it was not given, read by the Parse functions
// below where it is used.
struct Options {
    QStringList positional;
    QString size;
    QString format;
    QString aspect;
    QString frames;
    QString colorSpace;
    QString matrix;
    QString range;
    QString at;
    QString sheet;
    std::optional<std::uint64_t> fit;
    std::optional<std::uint64_t> quality;
    std::optional<std::uint64_t> maxPixels;
    QString outputFormat;
    bool show = false;
    bool listFormats = false;
    bool overwrite = false;
    bool smallest = false;
    bool keepFields = false;
    bool quiet = false;
    bool verbose = false;
};

// Reads arguments (the program's name first; each by PathFromBytes) into options. --help,
// --help-all and --version are answered on standard output, with status 0 returned; nullopt means
// the tool is to run. Throws InputError for an unknown option, a missing value or one the option
// table refuses. Not thread-safe (getopt_long): main calls it.
std::optional<int> ReadCommandLine(const QStringList& arguments, Options& options);

// What the command line says before Qt's window side has taken its own options (-platform, ...)
// out of it: as ReadCommandLine reads it, though nothing is refused. For what must be known
// before then: --show, --quiet, --verbose.
Options EarlyOptions(const QStringList& arguments);

// Two positive numbers split by separator ("720x576", "16:15"), the separator in either case.
// what and example name the value in the error.
std::pair<std::uint32_t, std::uint32_t> ParsePair(const QString& text, QChar separator, const char* what,
                                                  const char* example);

// Three colour-space codes PRIMARIES,TRANSFER,MATRIX ("1,13,1").
Ostrind::Conf::ColorSpace ParseColorSpace(const QString& text);

// A positive number of frames, or "all" (in any case), which gives 0.
std::uint64_t ParseFrameCount(const QString& text);

// A whole number from lowest to highest; what names the option in the error ("--fit").
std::uint64_t ParseNumber(const QString& text, const char* what, std::uint64_t lowest, std::uint64_t highest);

// The latest time --at takes, in seconds: a hundred thousand hours, past any recording, and well
// inside what a 64-bit count of microseconds or of a stream's ticks holds.
constexpr double kLatestTime = 100000.0 * 3600;

// Seconds ("90.5") or HH:MM:SS.mmm ("00:01:30.500", also "1:30.5"), at most kLatestTime.
double ParseTime(const QString& text);

// A pixel format by its common name, in any case ("yuv420p", "NV12").
Ostrind::PixFmt ParseFormat(const QString& name);

// Whether Qt writes pictures in format (lower case, "png"); Qt's image plugins are loaded only for a
// format Qt Gui does not write itself.
bool HaveWriter(const QByteArray& format);

// A format Qt writes pictures in, by its name or suffix in any case ("png", "JPG", ".webp").
QByteArray ParseOutputFormat(const QString& name);

// Whether path names a file that exists (not a folder, not "-").
bool IsExistingFile(const QString& path);

// Where the picture of a lone INPUT goes: INPUT-preview.png in the current folder.
QString DefaultOutputFor(const QString& input);

} // namespace MediaUtilPreview
