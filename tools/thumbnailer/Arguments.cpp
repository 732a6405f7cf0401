// SPDX-License-Identifier: MIT
#include "Arguments.h"

#include "CommandLine.h"
#include "ToolErrors.h"

#include <limits>

namespace MediaUtilThumbnailer {
namespace {

using MediaUtilTools::InputError;

// Turns the thumbnailer's command line into a filled Options, or into an exit status when the run
// ends there. ReadCommandLine builds a table whose entries are tied to the caller's Options and to
// a local Asked, and parsing with that table yields the file names left over. Help and version are
// answered next, then options that contradict each other are refused with InputError. The file
// names are stored last, as a batch or as one input and one output.
const char kDescription[] = "Writes a thumbnail of a video as a PNG: the frame a tenth of the way in, past black or\n"
                            "flat frames, upright, deinterlaced, its colours as an sRGB screen should show them\n"
                            "(HDR tone-mapped, wide-gamut colours mapped into sRGB), at most N pixels on its longest\n"
                            "side. - reads standard input or writes to standard output.\n"
                            "An existing file is replaced only with --overwrite. Bad input ends with status 2 and\n"
                            "leaves no output file; other failures end with status 1.\n"
                            "\n"
                            "Many thumbnails in one run: --pairs IN OUT IN OUT..., or -o DIR IN... (DIR/IN's name\n"
                            "with .png for its extension), and --list LIST (one file a line, - for standard\n"
                            "input; with -0 ended by NUL, for names that hold a line feed). A file that fails is\n"
                            "named on standard error with the reason, one line each, and the rest go on. Status\n"
                            "0: every thumbnail written; 2: some input or output refused (each named), no machine\n"
                            "failure; 1: a failure of the machine with some file. Two files of one output, or an\n"
                            "output that is an input, are both refused before any is made.";

// Each entry is given the field its option fills, so both arguments have to outlive the returned
// table.
std::vector<MediaUtilTools::Option> OptionTable(Options& options, MediaUtilTools::Asked& asked)
{
    using namespace MediaUtilTools;
    // '\0' marks an option with no short letter, while '0' is the digit, for -0. Defaults named in
    // the help texts are words only: changing one here does not change the value used.
    return {
        Flag("help", 'h', "Displays this help.", asked.help),
        Flag("version", 'v', "Displays version information.", asked.version),
        Integer("fit", 's', "N", 1, kLargestFit,
                "Longest side of the thumbnail in pixels (default 256); a smaller video keeps its size.", options.fit),
        Flag("overwrite", 'y', "Replace the output file if it exists.", options.overwrite),
        Integer("max-pixels", '\0', "N", 1, std::numeric_limits<std::int64_t>::max(),
                "Refuse video of more pixels than this before decoding it (default 250000000).", options.maxPixels),
        Text("into-dir", 'o', "DIR",
             "Many thumbnails: each INPUT's into this existing folder, named after it (clip.mp4: clip.png).",
             options.outputFolder),
        Flag("pairs", '\0', "Many thumbnails: the files are INPUT OUTPUT pairs (in the list too, a line each).",
             options.pairs),
        Text("list", 'T', "LIST", "Many thumbnails: read more files from LIST, one a line; - for standard input.",
             options.listFile),
        Flag("null", '0', "The names in LIST end with NUL, not a line feed (find -print0).", options.nulSeparated),
        Flag("quiet", 'q', "Print nothing but errors.", options.quiet),
        Flag("verbose", '\0', "Print FFmpeg's own messages too.", options.verbose),
    };
}

} // namespace

// Returns 0 when help or version was answered and the caller should exit with it, or nullopt when
// options is ready to run with. Misuse leaves by InputError, with options possibly part filled.
std::optional<int> ReadCommandLine(const std::vector<std::string>& arguments, Options& options)
{
    MediaUtilTools::Asked asked;
    // Declared after asked, which its entries refer to.
    const std::vector<MediaUtilTools::Option> table = OptionTable(options, asked);
    // From here on the fields of options and asked hold what was given; the checks below rely on
    // that.
    const std::vector<std::string> files = MediaUtilTools::ParseOptions(arguments, table);
    const MediaUtilTools::About about{
        "mediautil-thumbnailer",
        MEDIAUTIL_THUMBNAILER_VERSION,
        "[options] INPUT OUTPUT.png\n"
        "       mediautil-thumbnailer [options] --pairs [INPUT OUTPUT.png]... [--list LIST]\n"
        "       mediautil-thumbnailer [options] --into-dir DIR [INPUT]... [--list LIST]",
        kDescription,
        {{"INPUT", "A video file; - for standard input (one thumbnail only)."},
         {"OUTPUT.png", "The thumbnail, or - for standard output (one thumbnail only)."}}};
    // Comes before the checks, so --help still answers beside options that would be refused
    // together, such as --pairs with --into-dir.
    if (MediaUtilTools::AnswerAsked(about, table, asked)) {
        return 0;
    }
    if (options.nulSeparated && options.listFile.empty()) {
        throw InputError("--null says how --list is read: give a list (--help lists the options)");
    }
    if (options.pairs && !options.outputFolder.empty()) {
        throw InputError("--pairs and --into-dir name the outputs two ways: give one (--help lists the options)");
    }
    // With the check above, a list that gets past here has exactly one way of naming its outputs.
    if (!options.listFile.empty() && !options.pairs && options.outputFolder.empty()) {
        throw InputError("--list needs --into-dir or --pairs to name the outputs (--help lists the options)");
    }
    // Only names from the command line are counted here. Three names with --pairs leave 3 % 2 = 1,
    // and the error names the third; no names at all count as even and go on to the next check.
    if (options.Batch()) {
        if (options.pairs && files.size() % 2 != 0) {
            throw InputError("--pairs takes INPUT OUTPUT pairs: " + files.back() +
                             " has no output (--help lists the options)");
        }
        // A list alone is enough. It is not opened here, so an empty one is not noticed at this
        // point.
        if (files.empty() && options.listFile.empty()) {
            throw InputError("missing files: expected INPUT files or --list (--help lists the options)");
        }
        options.files = files;
        return std::nullopt;
    }
    // One thumbnail takes exactly two names: none or one is reported as missing, three as too
    // many.
    if (files.size() != 2) {
        throw InputError(std::string(files.size() < 2 ? "missing" : "too many") +
                         " files: expected INPUT and OUTPUT.png (--help lists the options)");
    }
    // Order decides the roles: the first name is read, the second written. options.files is left
    // alone here, as input and output are for a batch.
    options.input = files[0];
    options.output = files[1];
    return std::nullopt;
}

} // namespace MediaUtilThumbnailer
