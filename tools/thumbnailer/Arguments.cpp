// SPDX-License-Identifier: MIT
#include "Arguments.h"

#include "ToolErrors.h"

#include <algorithm>
#include <charconv>
#include <iostream>
#include <limits>

namespace MediaUtilThumbnailer {
namespace {

using MediaUtilTools::InputError;

// One option: its names (a short one may be empty), its help, the name of its value (null for a
// switch) and what it sets.
struct OptionRow {
    const char* shortName;
    const char* longName;
    const char* help;
    const char* valueName;
    void (*set)(Options& options, const std::string& value);
};

// A plain array: nothing to destroy at exit.
constexpr OptionRow kOptionTable[] = {
    {"h", "help", "Displays this help.", nullptr, nullptr},
    {"v", "version", "Displays version information.", nullptr, nullptr},
    {"s", "fit", "Longest side of the thumbnail in pixels (default 256); a smaller video keeps its size.", "N",
     [](Options& options, const std::string& value) {
         options.fit = static_cast<std::uint32_t>(ParseNumber(value, "--fit", 1, kLargestFit));
     }},
    {"y", "overwrite", "Replace the output file if it exists.", nullptr,
     [](Options& options, const std::string&) { options.overwrite = true; }},
    {"", "max-pixels", "Refuse video of more pixels than this before decoding it (default 250000000).", "N",
     [](Options& options, const std::string& value) {
         options.maxPixels = ParseNumber(value, "--max-pixels", 1, std::numeric_limits<std::int64_t>::max());
     }},
    {"q", "quiet", "Print nothing but errors.", nullptr,
     [](Options& options, const std::string&) { options.quiet = true; }},
    {"", "verbose", "Print FFmpeg's own messages too.", nullptr,
     [](Options& options, const std::string&) { options.verbose = true; }},
};

const char kDescription[] = "Writes a thumbnail of a video as a PNG: the frame a tenth of the way in, past black or\n"
                            "flat frames, upright, deinterlaced, its colours as an sRGB screen should show them\n"
                            "(HDR tone-mapped, wide-gamut colours mapped into sRGB), at most N pixels on its longest\n"
                            "side. - reads standard input or writes to standard output.\n"
                            "An existing file is replaced only with --overwrite. Bad input ends with status 2 and\n"
                            "leaves no output file; other failures end with status 1.";

// "-s, --fit <N>", as the help's first column shows it.
std::string Heading(const OptionRow& row)
{
    std::string heading = *row.shortName != '\0' ? std::string("-") + row.shortName + ", " : std::string();
    heading += std::string("--") + row.longName;
    if (row.valueName != nullptr) {
        heading += std::string(" <") + row.valueName + ">";
    }
    return heading;
}

void PrintHelp(const std::string& program)
{
    std::size_t column = 0;
    for (const OptionRow& row : kOptionTable) {
        column = std::max(column, Heading(row).size());
    }
    std::cout << "Usage: " << program << " [options] INPUT OUTPUT.png\n" << kDescription << "\n\nOptions:\n";
    for (const OptionRow& row : kOptionTable) {
        const std::string heading = Heading(row);
        std::cout << "  " << heading << std::string(column - heading.size() + 2, ' ') << row.help << '\n';
    }
    std::cout << "\nArguments:\n"
              << "  INPUT        A video file; - for standard input.\n"
              << "  OUTPUT.png   The thumbnail, or - for standard output.\n";
}

// The row an argument names ("--fit", "-s"), or null.
const OptionRow* Find(const std::string& name, bool isLong)
{
    for (const OptionRow& row : kOptionTable) {
        if (name == (isLong ? row.longName : row.shortName)) {
            return &row;
        }
    }
    return nullptr;
}

} // namespace

std::optional<int> ReadCommandLine(const std::vector<std::string>& arguments, Options& options)
{
    std::vector<std::string> files;
    bool optionsEnd = false;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (optionsEnd || argument == "-" || argument.empty() || argument[0] != '-') {
            files.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnd = true;
            continue;
        }
        const bool isLong = argument.compare(0, 2, "--") == 0;
        std::string name = argument.substr(isLong ? 2 : 1);
        std::optional<std::string> value;
        if (const std::size_t equals = name.find('='); isLong && equals != std::string::npos) {
            value = name.substr(equals + 1);
            name.erase(equals);
        } else if (!isLong && name.size() > 1) {
            // "-s256", as getopt takes it.
            value = name.substr(1);
            name.erase(1);
        }
        const OptionRow* row = Find(name, isLong);
        if (row == nullptr || name.empty()) {
            throw InputError("unknown option " + argument + " (--help lists the options)");
        }
        if (row->valueName == nullptr && value) {
            throw InputError("option --" + std::string(row->longName) + " takes no value (--help lists the options)");
        }
        if (row->valueName != nullptr && !value) {
            if (i + 1 == arguments.size()) {
                throw InputError("missing value after " + argument + " (--help lists the options)");
            }
            value = arguments[++i];
        }
        if (row->set == nullptr) {
            if (std::string(row->longName) == "help") {
                PrintHelp("mediautil-thumbnailer");
            } else {
                std::cout << "mediautil-thumbnailer " << MEDIAUTIL_THUMBNAILER_VERSION << '\n';
            }
            return 0;
        }
        row->set(options, value.value_or(std::string()));
    }
    if (files.size() != 2) {
        throw InputError(std::string(files.size() < 2 ? "missing" : "too many") +
                         " files: expected INPUT and OUTPUT.png (--help lists the options)");
    }
    options.input = files[0];
    options.output = files[1];
    return std::nullopt;
}

std::uint64_t ParseNumber(const std::string& text, const char* what, std::uint64_t lowest, std::uint64_t highest)
{
    std::uint64_t number = 0;
    const char* const end = text.data() + text.size();
    const bool digits =
        !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    const std::from_chars_result read = std::from_chars(text.data(), end, number);
    if (!digits || read.ec != std::errc() || read.ptr != end || number < lowest || number > highest) {
        throw InputError(std::string("malformed ") + what + " \"" + text + "\": expected a whole number from " +
                         std::to_string(lowest) + " to " + std::to_string(highest));
    }
    return number;
}

} // namespace MediaUtilThumbnailer
