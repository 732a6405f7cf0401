// SPDX-License-Identifier: MIT
#pragma once

// The tools' command lines, read by one table of options each and by getopt_long, so that both
// take what a GNU tool takes (combined short flags "-qy", values as "-s256", "--fit=256" or
// "--fit 256", unique prefixes of long names such as "--over", "--" before names that begin with
// "-") and refuse the same mistakes with the same one line. Every value is checked by the table
// (a range, a list of words) as the command line is read, so that a run never starts on a value it
// cannot take.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace MediaUtilTools {

enum class OptionKind {
    // Given or not.
    Flag,
    // A whole number from lowest to highest.
    Integer,
    // Any text, read further where it is used.
    Text,
    // One of the choices, in any case; stored lower-cased.
    Choice,
};

// One option: its names, what it takes, its help, and where its value goes. Made by the functions
// below, each of which takes the target that matches its kind.
struct Option {
    const char* longName;
    // '\0': none.
    char shortName;
    OptionKind kind;
    // The name of the value in the help ("N"); null for a flag.
    const char* valueName;
    const char* help;
    std::uint64_t lowest = 0;
    std::uint64_t highest = 0;
    std::vector<const char*> choices = {};
    bool* flag = nullptr;
    std::optional<std::uint64_t>* number = nullptr;
    std::string* text = nullptr;
};

Option Flag(const char* longName, char shortName, const char* help, bool& target);
Option Integer(const char* longName, char shortName, const char* valueName, std::uint64_t lowest, std::uint64_t highest,
               const char* help, std::optional<std::uint64_t>& target);
Option Text(const char* longName, char shortName, const char* valueName, const char* help, std::string& target);
Option Choice(const char* longName, char shortName, const char* valueName, std::vector<const char*> choices,
              const char* help, std::string& target);

// Reads arguments (the program's name first, each as its bytes) into the table's targets and
// returns the other arguments, in their order: "-" and everything after "--" among them. Throws
// InputError, ending in "(--help lists the options)", for an unknown or ambiguous option, a value
// given to a flag or missing after an option that takes one, and a value out of its range or
// choices. An option given twice keeps its last value.
//
// skipMistakes: none is refused; what the table takes is read all the same (for a look at the
// command line before another reader, such as Qt's, has taken its own options out).
//
// getopt_long keeps its state in globals (optind, optarg, ...): this resets them on every call, so
// that it can be called again, and is not thread-safe. Only main calls it, before any thread runs.
std::vector<std::string> ParseOptions(const std::vector<std::string>& arguments, const std::vector<Option>& table,
                                      bool skipMistakes = false);

// What --help and --version print of a tool.
struct About {
    const char* name;
    const char* version;
    // After the name: "[options] INPUT OUTPUT.png".
    const char* usage;
    const char* description;
    // The positional arguments as (name, help).
    std::vector<std::pair<const char*, const char*>> arguments;
};

// What the table's --help and --version set.
struct Asked {
    bool help = false;
    bool version = false;
};

// Prints the help ("Usage: NAME USAGE", the description, the table's options, the arguments) when
// asked.help, else the version when asked.version, on standard output; whether it printed either.
bool AnswerAsked(const About& about, const std::vector<Option>& table, const Asked& asked);

// A whole number from lowest to highest, digits only; what names the option in the error ("--fit").
std::uint64_t ParseNumber(const std::string& text, const char* what, std::uint64_t lowest, std::uint64_t highest);

} // namespace MediaUtilTools
