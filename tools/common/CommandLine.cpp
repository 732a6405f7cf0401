// SPDX-License-Identifier: MIT
#include "CommandLine.h"

#include "ToolErrors.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <getopt.h>
#include <iostream>

namespace MediaUtilTools {
namespace {

constexpr const char* kHint = " (--help lists the options)";

// getopt_long's code for an option: its short letter, or past every letter for one without. Flags
// that set the same target share the first one's code, so that a prefix of both ("--hel" of --help
// and --help-all) is not ambiguous.
int CodeOf(const std::vector<Option>& table, std::size_t index)
{
    // Only a flag enters the loop. The first earlier flag with the same target has no such flag
    // before it, so the recursion goes one level deep and gives that flag's own letter or number.
    for (std::size_t first = 0; first < index && table[index].kind == OptionKind::Flag; ++first) {
        if (table[first].kind == OptionKind::Flag && table[first].flag == table[index].flag) {
            return CodeOf(table, first);
        }
    }
    const char letter = table[index].shortName;
    // The cast keeps a letter's code from going negative where char is signed. A letterless option
    // at index 3 gets 259, above any byte, so it cannot meet the 1, ':' or '?' that getopt_long
    // returns with a meaning of their own.
    return letter != '\0' ? static_cast<unsigned char>(letter) : 256 + static_cast<int>(index);
}

// The way back from CodeOf: the first entry with that code, or null when no entry has it, as for
// an unknown short letter. Of flags that share a target it finds the earliest, which sets the same
// bool.
const Option* WithCode(const std::vector<Option>& table, int code)
{
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (CodeOf(table, i) == code) {
            return &table[i];
        }
    }
    return nullptr;
}

std::string LongName(const Option& option)
{
    return std::string("--") + option.longName;
}

// "a, b or c".
std::string ChoiceList(const std::vector<const char*>& choices)
{
    std::string list;
    for (std::size_t i = 0; i < choices.size(); ++i) {
        list += (i == 0 ? "" : i + 1 == choices.size() ? " or " : ", ") + std::string(choices[i]);
    }
    return list;
}

// Writes through the pointer that matches the option's kind. A refused value throws before the
// assignment, so the target keeps what it held. For a flag, value is null and is not read.
void Store(const Option& option, const char* value)
{
    switch (option.kind) {
    case OptionKind::Flag:
        *option.flag = true;
        return;
    case OptionKind::Integer:
        *option.number = ParseNumber(value, LongName(option).c_str(), option.lowest, option.highest);
        return;
    case OptionKind::Text:
        *option.text = value;
        return;
    case OptionKind::Choice: {
        std::string word(value);
        // std::tolower is undefined for a negative value other than EOF, hence the unsigned char
        // parameter. Only the typed word is lowered, so a choice written with a capital in the
        // table could not match.
        std::transform(word.begin(), word.end(), word.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        for (const char* choice : option.choices) {
            if (word == choice) {
                *option.text = word;
                return;
            }
        }
        throw InputError("unknown " + std::string(option.longName) + " \"" + value +
                         "\": " + ChoiceList(option.choices));
    }
    }
}

// The refusal of a long option getopt_long did not take: "--ver" may be --verbose or --version.
[[noreturn]] void RefuseLong(const std::vector<Option>& table, const std::string& argument)
{
    // For "--ver=3" the '=' is at 5, so three characters are taken: "ver". Without '=', npos minus
    // 2 is still a huge count, which substr cuts at the end of the argument.
    const std::string name = argument.substr(2, argument.find('=') - 2);
    std::vector<std::string> matches;
    for (const Option& option : table) {
        if (std::string(option.longName).compare(0, name.size(), name) == 0) {
            matches.push_back(LongName(option));
        }
    }
    // An empty name, as in "--=x", is a prefix of every long name; it is reported as unknown
    // instead of listing the whole table.
    if (matches.size() > 1 && !name.empty()) {
        std::string list;
        for (std::size_t i = 0; i < matches.size(); ++i) {
            list += (i == 0 ? "" : i + 1 == matches.size() ? " or " : ", ") + matches[i];
        }
        throw InputError("ambiguous option --" + name + ": " + list + kHint);
    }
    throw InputError("unknown option --" + name + kHint);
}

// What getopt_long returned for an option: its value stored, or the mistake refused. argument:
// the last argument getopt_long read.
void Take(const std::vector<Option>& table, int code, const char* argument)
{
    // getopt_long leaves the code of the option that lacks its value in optopt. That code came
    // from the table, so the lookup finds an entry.
    if (code == ':') {
        throw InputError("missing value after " + LongName(*WithCode(table, optopt)) + kHint);
    }
    // '?' covers three mistakes, told apart by optopt: a code from the table is a flag given
    // "=value", another nonzero value is an unknown short letter, and 0 is a long option that is
    // unknown or ambiguous.
    if (code == '?') {
        if (const Option* given = optopt != 0 ? WithCode(table, optopt) : nullptr) {
            throw InputError("option " + LongName(*given) + " takes no value" + kHint);
        }
        if (optopt != 0) {
            throw InputError("unknown option -" + std::string(1, static_cast<char>(optopt)) + kHint);
        }
        // Does not return, so '?' never reaches the lookup below.
        RefuseLong(table, argument);
    }
    Store(*WithCode(table, code), optarg);
}

} // namespace

Option Flag(const char* longName, char shortName, const char* help, bool& target)
{
    Option option{longName, shortName, OptionKind::Flag, nullptr, help};
    // The address is kept, not a copy, so the target must outlive every use of the table; the same
    // holds for the three makers below.
    option.flag = &target;
    return option;
}

Option Integer(const char* longName, char shortName, const char* valueName, std::uint64_t lowest, std::uint64_t highest,
               const char* help, std::optional<std::uint64_t>& target)
{
    Option option{longName, shortName, OptionKind::Integer, valueName, help, lowest, highest};
    option.number = &target;
    return option;
}

Option Text(const char* longName, char shortName, const char* valueName, const char* help, std::string& target)
{
    Option option{longName, shortName, OptionKind::Text, valueName, help};
    option.text = &target;
    return option;
}

Option Choice(const char* longName, char shortName, const char* valueName, std::vector<const char*> choices,
              const char* help, std::string& target)
{
    // The two zeros fill lowest and highest, which a choice does not use, so that the list lands
    // in choices.
    Option option{longName, shortName, OptionKind::Choice, valueName, help, 0, 0, std::move(choices)};
    option.text = &target;
    return option;
}

std::vector<std::string> ParseOptions(const std::vector<std::string>& arguments, const std::vector<Option>& table,
                                      bool skipMistakes)
{
    // "-": the other arguments are handed back in their order, as code 1, whatever
    // POSIXLY_CORRECT says, and nothing is permuted; ":": a missing value is told apart.
    std::string letters = "-:";
    // Lower-case option is getopt's own struct, not the table's Option.
    std::vector<option> longOptions;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const bool takesValue = table[i].kind != OptionKind::Flag;
        // A flag 'q' and a number 's' turn the letters into "-:qs:"; the colon after a letter
        // marks a required value.
        if (table[i].shortName != '\0') {
            letters += table[i].shortName;
            letters += takesValue ? ":" : "";
        }
        // The null third member makes getopt_long return the code instead of storing it somewhere.
        longOptions.push_back(
            {table[i].longName, takesValue ? required_argument : no_argument, nullptr, CodeOf(table, i)});
    }
    longOptions.push_back({nullptr, 0, nullptr, 0});
    // getopt_long takes char* const*: copies, which it may not change either.
    std::vector<std::string> copies = arguments;
    // These pointers lead into copies, which must not grow or shrink while getopt_long reads them.
    std::vector<char*> argv;
    for (std::string& copy : copies) {
        argv.push_back(copy.data());
    }
    argv.push_back(nullptr);
    const int argc = static_cast<int>(copies.size());

    // 0, not 1: glibc then starts over, forgetting a cluster of short flags half read.
    optind = 0;
    // Keeps getopt_long from printing its own messages; the InputError carries the only one.
    opterr = 0;
    std::vector<std::string> positional;
    for (;;) {
        const int code = getopt_long(argc, argv.data(), letters.c_str(), longOptions.data(), nullptr);
        if (code == -1) {
            break;
        }
        if (code == 1) {
            positional.emplace_back(optarg);
            continue;
        }
        try {
            // Once a long option has been read, optind stands just past it, so this is the
            // argument RefuseLong has to quote. In a cluster of short flags it may be another one,
            // but those cases don't read it.
            Take(table, code, argv[optind - 1]);
        } catch (const InputError&) {
            // Reading goes on after the mistake. The separate value of an unknown option, as the x
            // of "--other x", then comes back among the positional arguments.
            if (!skipMistakes) {
                throw;
            }
        }
    }
    // What follows "--" is left unread by the loop: of "a -- -b", a arrived as code 1 and -b is
    // collected here.
    for (int i = optind; i < argc; ++i) {
        positional.push_back(copies[i]);
    }
    return positional;
}

namespace {

// "-s, --fit <N>", as the help's first column shows it.
std::string Heading(const Option& option)
{
    std::string heading = option.shortName != '\0' ? std::string("-") + option.shortName + ", " : std::string();
    heading += LongName(option);
    if (option.valueName != nullptr) {
        heading += std::string(" <") + option.valueName + ">";
    }
    return heading;
}

constexpr std::size_t kHelpWidth = 79;

// "  heading   text", the text wrapped at kHelpWidth into the column.
void PrintRow(std::ostream& out, const std::string& heading, const std::string& text, std::size_t column)
{
    // column must be at least the heading's length, or the unsigned subtraction wraps.
    out << "  " << heading << std::string(column - heading.size(), ' ');
    // A column of 30 leaves 47 characters for text. One of 60 would leave 17, so the floor of 20
    // applies and rows may run to 82.
    const std::size_t room = std::max<std::size_t>(kHelpWidth - 2 - column, 20);
    std::size_t used = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find(' ', at);
        end = end == std::string::npos ? text.size() : end;
        const std::string word = text.substr(at, end - at);
        // The 1 is the space before the word. A word longer than room still goes out whole, and
        // the test on used spares it an empty line in front when it comes first.
        if (used != 0 && used + 1 + word.size() > room) {
            out << '\n' << std::string(2 + column, ' ');
            used = 0;
        } else if (used != 0) {
            out << ' ';
            ++used;
        }
        out << word;
        used += word.size();
        // After the last word this passes text.size(), which ends the loop.
        at = end + 1;
    }
    out << '\n';
}

} // namespace

bool AnswerAsked(const About& about, const std::vector<Option>& table, const Asked& asked)
{
    if (asked.help) {
        // The widest heading or argument name sets one column for both lists, so it has to be
        // known before the first row is printed.
        std::size_t column = 0;
        for (const Option& option : table) {
            column = std::max(column, Heading(option).size());
        }
        for (const auto& [name, help] : about.arguments) {
            column = std::max(column, std::string(name).size());
        }
        // Leaves a gap of at least two spaces and keeps the padding in PrintRow from going below
        // zero.
        column += 2;
        std::cout << "Usage: " << about.name << ' ' << about.usage << '\n' << about.description << "\n\nOptions:\n";
        for (const Option& option : table) {
            PrintRow(std::cout, Heading(option), option.help, column);
        }
        std::cout << "\nArguments:\n";
        for (const auto& [name, help] : about.arguments) {
            PrintRow(std::cout, name, help, column);
        }
        return true;
    }
    if (asked.version) {
        std::cout << about.name << ' ' << about.version << '\n';
        return true;
    }
    return false;
}

std::uint64_t ParseNumber(const std::string& text, const char* what, std::uint64_t lowest, std::uint64_t highest)
{
    std::uint64_t number = 0;
    const char* const end = text.data() + text.size();
    // Refuses signs, spaces and an empty text; leading zeros pass, so "007" is 7.
    const bool digits =
        !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    const std::from_chars_result read = std::from_chars(text.data(), end, number);
    // read.ec catches digits too large for 64 bits, such as "18446744073709551616". from_chars
    // then leaves number at 0, which the range test alone would accept when lowest is 0.
    if (!digits || read.ec != std::errc() || read.ptr != end || number < lowest || number > highest) {
        throw InputError(std::string("malformed ") + what + " \"" + text + "\": expected a whole number from " +
                         std::to_string(lowest) + " to " + std::to_string(highest));
    }
    return number;
}

} // namespace MediaUtilTools
