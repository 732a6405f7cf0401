// SPDX-License-Identifier: MIT
#include "BatchList.h"

#include "ToolErrors.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

namespace MediaUtilTools {
namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// The file a path names, as one string whether it exists yet or not: links followed as far as
// they lead, the rest made absolute and normal, so that "out/a.png", "./out/a.png" and a link to
// out/ meet.
std::string FileKey(const std::string& path)
{
    // Absolute first: of a relative path none of whose parts exists, weakly_canonical gives the
    // path back as it is.
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) {
        return path;
    }
    const std::filesystem::path key = std::filesystem::weakly_canonical(absolute, error);
    return error ? absolute.lexically_normal().string() : key.string();
}

} // namespace

std::vector<std::string> ReadPathList(const std::string& file, char separator)
{
    std::unique_ptr<std::FILE, FileCloser> opened;
    if (file != "-") {
        opened.reset(std::fopen(file.c_str(), "rb"));
        if (!opened) {
            ThrowFor(errno, "cannot read the list " + file + ": " + std::strerror(errno));
        }
    }
    std::FILE* const stream = opened ? opened.get() : stdin;
    const std::string shown = file == "-" ? "standard input" : file;
    std::vector<std::string> paths;
    // getdelim's buffer, grown to the longest entry and reused.
    char* buffer = nullptr;
    std::size_t capacity = 0;
    const auto freeBuffer = std::unique_ptr<char*, void (*)(char**)>(&buffer, [](char** line) { std::free(*line); });
    for (;;) {
        errno = 0;
        const ssize_t length = ::getdelim(&buffer, &capacity, separator, stream);
        if (length < 0) {
            if (std::ferror(stream) != 0 || errno == ENOMEM) {
                ThrowFor(errno != 0 ? errno : EIO,
                         "cannot read the list " + shown + ": " + std::strerror(errno != 0 ? errno : EIO));
            }
            break;
        }
        std::size_t size = static_cast<std::size_t>(length);
        if (size > 0 && buffer[size - 1] == separator) {
            --size;
        }
        if (size > 0) {
            paths.emplace_back(buffer, size);
        }
    }
    return paths;
}

std::string OutputNameFor(const std::string& input, const std::string& extension)
{
    const std::size_t slash = input.rfind('/');
    const std::string last = slash == std::string::npos ? input : input.substr(slash + 1);
    if (last.empty() || last == "." || last == "..") {
        return {};
    }
    const std::size_t dot = last.rfind('.');
    return (dot == std::string::npos || dot == 0 ? last : last.substr(0, dot)) + extension;
}

void RefuseSharedOutputs(std::vector<BatchItem>& items)
{
    std::unordered_set<std::string> inputs;
    for (const BatchItem& item : items) {
        inputs.insert(FileKey(item.input));
    }
    // Each output's first item, to name in the refusal of the others, and whether it is shared.
    std::unordered_map<std::string, std::size_t> firstOf;
    std::vector<std::string> keys;
    keys.reserve(items.size());
    std::unordered_set<std::string> shared;
    for (std::size_t i = 0; i < items.size(); ++i) {
        keys.push_back(FileKey(items[i].output));
        if (!firstOf.emplace(keys.back(), i).second) {
            shared.insert(keys.back());
        }
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        BatchItem& item = items[i];
        if (!item.refusal.empty()) {
            continue;
        }
        if (inputs.count(keys[i]) != 0) {
            item.refusal = CannotWrite(item.output, "it is an input of this run; name another output");
        } else if (shared.count(keys[i]) != 0) {
            // The first names the second, every later one the first.
            std::size_t other = firstOf.at(keys[i]);
            if (other == i) {
                for (other = i + 1; keys[other] != keys[i]; ++other) {
                }
            }
            item.refusal =
                CannotWrite(item.output, "it is also the output for " + items[other].input + "; name them apart");
        }
    }
}

} // namespace MediaUtilTools
