/*
 * Checks how a log line is laid out, when the log rotates, and what concurrent writers and a
 * missing folder do to it. The tests that touch the disk share one data folder, set up by the
 * first call to data(). Those that read the log clear it with reset_log() beforehand, since lines
 * from earlier tests would otherwise stay in it.
 */
#include "log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    // Streaming an empty or unopened file adds nothing, so the result is then an empty string.
    s << f.rdbuf();
    return s.str();
}

// The data folder is fixed once per process: every test here shares one.
const TempDir& data() {
    static TempDir* d = [] {
        auto* t = new TempDir();
        fs::create_directories(t->path() / "logs");
        set_data_dir(t->path());
        return t;
    }();
    return *d;
}

fs::path log_file() {
    return data() / "logs/app.log";
}

void reset_log() {
    fs::remove(log_file());
    // concat adds the suffix to the file name itself; the / operator would look inside a folder
    // called app.log.
    fs::remove(fs::path(log_file()).concat(".1"));
}

}  // namespace

TEST(Log, LineFormat) {
    struct tm t = {};
    // tm counts years from 1900 and months from 0, and the one-digit fields show the zero padding.
    t.tm_year = 2026 - 1900;
    t.tm_mon = 0;
    t.tm_mday = 5;
    t.tm_hour = 7;
    t.tm_min = 8;
    t.tm_sec = 9;
    EXPECT_EQ(format_log_line(t, LogLevel::Info, "khoi dong"),
              "2026-01-05 07:08:09 [INFO] khoi dong\n");
    EXPECT_EQ(format_log_line(t, LogLevel::Loi, "a\nb"), "2026-01-05 07:08:09 [LOI] a\nb\n");
    EXPECT_EQ(format_log_line(t, LogLevel::Do, "x"), "2026-01-05 07:08:09 [DO] x\n");
}

TEST(Log, WritesAndTimesLines) {
    reset_log();
    write_log(LogLevel::Info, "mot");
    log_timing("hai");
    std::string s = slurp(log_file());
    EXPECT_TRUE(std::regex_match(
        s, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[INFO\] mot\n)"
                      R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[DO\] \[\+\d+ms\] hai\n)")))
        << s;
}

TEST(Log, RotatesOnlyPastTheLimit) {
    reset_log();
    // Exactly at the limit: kept.
    {
        std::ofstream f(log_file(), std::ios::binary);
        // The size is compared before a line is written: at exactly kLogLimit "first" is still
        // appended, which takes the file past the limit, so "second" triggers the rotation.
        f << std::string(kLogLimit, 'x');
    }
    write_log(LogLevel::Info, "first");
    EXPECT_FALSE(fs::exists(fs::path(log_file()).concat(".1")));
    EXPECT_GT(fs::file_size(log_file()), kLogLimit);
    // Past it: the next line starts a new file and the old one becomes app.log.1.
    write_log(LogLevel::Info, "second");
    ASSERT_TRUE(fs::exists(fs::path(log_file()).concat(".1")));
    std::string now = slurp(log_file());
    EXPECT_NE(now.find("[INFO] second\n"), std::string::npos);
    EXPECT_EQ(std::count(now.begin(), now.end(), '\n'), 1);
    std::string old = slurp(fs::path(log_file()).concat(".1"));
    EXPECT_NE(old.find("[INFO] first\n"), std::string::npos);
}

TEST(Log, ConcurrentWritersProduceWholeLines) {
    reset_log();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i)
                write_log(LogLevel::Info,
                          "thread " + std::to_string(t) + " line " + std::string(200, 'a' + t));
        });
    for (auto& th : threads) th.join();
    std::istringstream in(slurp(log_file()));
    std::string line;
    int n = 0;
    // One captured letter plus 199 repeats makes the 200 letters, so a line mixing two threads
    // fails.
    std::regex whole(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[INFO\] thread (\d) line ([a-h])\2{199})");
    while (std::getline(in, line)) {
        ++n;
        EXPECT_TRUE(std::regex_match(line, whole)) << line.substr(0, 80);
    }
    EXPECT_EQ(n, 1600);
}

TEST(Log, MissingLogsFolderLosesLinesSilently) {
    data();
    fs::path logs = data() / "logs";
    fs::remove_all(logs);
    write_log(LogLevel::Info, "lost");
    EXPECT_FALSE(fs::exists(logs));
    // data() makes this folder only once, so it has to be put back here.
    fs::create_directories(logs);
}
