// SPDX-License-Identifier: MIT
#include "Arguments.h"

#include "CommandLine.h"
#include "ToolErrors.h"

#include <limits>

namespace MediaUtilThumbnailer {
namespace {

using MediaUtilTools::InputError;

const char kDescription[] = "Writes a thumbnail of a video as a PNG: the frame a tenth of the way in, past black or\n"
                            "flat frames, upright, deinterlaced, its colours as an sRGB screen should show them\n"
                            "(HDR tone-mapped, wide-gamut colours mapped into sRGB), at most N pixels on its longest\n"
                            "side. - reads standard input or writes to standard output.\n"
                            "An existing file is replaced only with --overwrite. Bad input ends with status 2 and\n"
                            "leaves no output file; other failures end with status 1.";

std::vector<MediaUtilTools::Option> OptionTable(Options& options, MediaUtilTools::Asked& asked)
{
    using namespace MediaUtilTools;
    return {
        Flag("help", 'h', "Displays this help.", asked.help),
        Flag("version", 'v', "Displays version information.", asked.version),
        Integer("fit", 's', "N", 1, kLargestFit,
                "Longest side of the thumbnail in pixels (default 256); a smaller video keeps its size.", options.fit),
        Flag("overwrite", 'y', "Replace the output file if it exists.", options.overwrite),
        Integer("max-pixels", '\0', "N", 1, std::numeric_limits<std::int64_t>::max(),
                "Refuse video of more pixels than this before decoding it (default 250000000).", options.maxPixels),
        Flag("quiet", 'q', "Print nothing but errors.", options.quiet),
        Flag("verbose", '\0', "Print FFmpeg's own messages too.", options.verbose),
    };
}

} // namespace

std::optional<int> ReadCommandLine(const std::vector<std::string>& arguments, Options& options)
{
    MediaUtilTools::Asked asked;
    const std::vector<MediaUtilTools::Option> table = OptionTable(options, asked);
    const std::vector<std::string> files = MediaUtilTools::ParseOptions(arguments, table);
    const MediaUtilTools::About about{
        "mediautil-thumbnailer",
        MEDIAUTIL_THUMBNAILER_VERSION,
        "[options] INPUT OUTPUT.png",
        kDescription,
        {{"INPUT", "A video file; - for standard input."}, {"OUTPUT.png", "The thumbnail, or - for standard output."}}};
    if (MediaUtilTools::AnswerAsked(about, table, asked)) {
        return 0;
    }
    if (files.size() != 2) {
        throw InputError(std::string(files.size() < 2 ? "missing" : "too many") +
                         " files: expected INPUT and OUTPUT.png (--help lists the options)");
    }
    options.input = files[0];
    options.output = files[1];
    return std::nullopt;
}

} // namespace MediaUtilThumbnailer
