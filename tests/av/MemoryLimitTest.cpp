// SPDX-License-Identifier: MIT
// A machine short of memory is std::bad_alloc (or std::system_error for threads it cannot start),
// never the input's fault: a good clip read under a limit on the address space, in a child process
// for each limit from too little to enough, is read whole or fails as the machine.
#include "TestVideo.h"

#include <Ostrind/Av/VideoReader.h>

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <new>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MEDIAUTIL_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define MEDIAUTIL_TEST_SANITIZED 1
#endif
#endif

namespace {

// How the child ended.
enum Outcome { kRead = 0, kOutOfMemory = 10, kMachine = 11, kInput = 12, kOther = 13 };

// The process's mapped address space now, in bytes.
std::uint64_t AddressSpace()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmSize:", 0) == 0) {
            return std::stoull(line.substr(7)) * 1024;
        }
    }
    return 0;
}

// Reads the whole clip in a child whose address space may grow by `room` bytes; what the child
// said of an input error goes to `said`.
int ReadUnderLimit(const std::string& path, std::uint64_t room, int threads, std::string& said)
{
    int channel[2];
    if (pipe(channel) != 0) {
        return -1;
    }
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        const rlimit limit{AddressSpace() + room, RLIM_INFINITY};
        setrlimit(RLIMIT_AS, &limit);
        int outcome = kRead;
        std::string what;
        try {
            Ostrind::Av::ReaderOptions options;
            options.decoderThreads = threads;
            Ostrind::Av::VideoReader reader(path, options);
            while (reader.Next()) {
            }
        } catch (const std::bad_alloc&) {
            outcome = kOutOfMemory;
        } catch (const std::system_error&) {
            outcome = kMachine;
        } catch (const Ostrind::Av::VideoInputError& error) {
            outcome = kInput;
            what = error.what();
        } catch (...) {
            outcome = kOther;
        }
        if (!what.empty() && write(channel[1], what.data(), what.size()) < 0) {
            outcome = kOther;
        }
        _exit(outcome);
    }
    close(channel[1]);
    char buffer[512];
    ssize_t got = 0;
    while ((got = read(channel[0], buffer, sizeof buffer)) > 0) {
        said.append(buffer, static_cast<std::size_t>(got));
    }
    close(channel[0]);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

TEST(MemoryLimit, ShortOfMemoryIsTheMachineNeverTheInput)
{
#ifdef MEDIAUTIL_TEST_SANITIZED
    GTEST_SKIP() << "a sanitizer's shadow memory and its own allocations do not live within a limit on the "
                    "address space";
#endif
    QTemporaryDir dir;
    PreviewTest::VideoRecipe recipe;
    recipe.container = "mp4";
    recipe.codec = "libx264";
    recipe.codecOptions = "preset=ultrafast";
    recipe.width = 1280;
    recipe.height = 720;
    recipe.frames = 20;
    recipe.gopSize = 10;
    const QString path = dir.filePath(QStringLiteral("hd.mp4"));
    ASSERT_EQ(PreviewTest::WriteTestVideo(path, recipe), "");
    const std::string file = QFile::encodeName(path).toStdString();
    for (const int threads : {1, 4, 16}) {
        SCOPED_TRACE(std::to_string(threads) + " decoder threads");
        bool read = false;
        for (std::uint64_t room = 0; room <= (256u << 20) + threads * (16u << 20) && !read; room += 6u << 20) {
            std::string said;
            const int outcome = ReadUnderLimit(file, room, threads, said);
            EXPECT_TRUE(outcome == kRead || outcome == kOutOfMemory || outcome == kMachine)
                << "with " << (room >> 20) << " MiB of room: " << outcome << " " << said;
            read = outcome == kRead;
        }
        EXPECT_TRUE(read);
    }
}

} // namespace
