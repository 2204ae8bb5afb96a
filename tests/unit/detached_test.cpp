#include "detached.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "temp_dir.h"

namespace fs = std::filesystem;

// A detached program starts with the standard descriptors only, even when the caller holds
// descriptors without close-on-exec.
TEST(Detached, LeavesTheCallersDescriptorsBehind) {
    TempDir dir;
    fs::path script = dir / "list-fds";
    fs::path out = dir / "fds.txt";
    {
        std::ofstream f(script);
        f << "#!/bin/sh\nls /proc/$$/fd > \"$1.part\"\nmv \"$1.part\" \"$1\"\n";
    }
    fs::permissions(script, fs::perms::owner_all);
    int leaky = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
    ASSERT_GE(leaky, 3);

    auto r = platform::spawn_detached(script.string(), {out.string()});
    ::close(leaky);
    ASSERT_TRUE(r) << r.error();
    for (int i = 0; i < 200 && !fs::exists(out); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    std::ifstream in(out);
    std::stringstream fds;
    fds << in.rdbuf();
    std::string text = fds.str();
    // 0, 1, 2 and the one the shell opens for the redirection (or for ls itself).
    std::istringstream lines(text);
    std::string fd;
    int count = 0;
    while (lines >> fd) {
        ++count;
        EXPECT_NE(fd, std::to_string(leaky)) << text;
    }
    EXPECT_LE(count, 5) << text;
}

TEST(Detached, AMissingProgramIsAnError) {
    auto r = platform::spawn_detached("/nonexistent/program", {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No such file or directory");
}
