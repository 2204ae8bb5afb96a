/*
 * Appends time-stamped lines to the log file and holds the data folder and the process-start
 * instant. Each line opens, writes and closes the file under one mutex, so threads do not mix
 * their lines and no descriptor is kept. The data folder should be fixed before the first line is
 * logged, as until then paths are relative to the working directory.
 */
#include "log.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <system_error>

namespace fs = std::filesystem;

namespace {

std::mutex g_log_mu;
std::once_flag g_dir_once;
fs::path* g_dir = nullptr;  // set once, never freed
std::atomic<bool> g_dir_set{false};

std::chrono::steady_clock::time_point process_start() {
    // Set by whichever call comes first, so mark_process_start has to run early or the timings
    // count from the first one logged.
    static const auto t = std::chrono::steady_clock::now();
    return t;
}

}  // namespace

const char* log_level_text(LogLevel level) {
    switch (level) {
        case LogLevel::Info:
            return "INFO";
        case LogLevel::Loi:
            return "LOI";
        case LogLevel::Do:
            return "DO";
    }
    return "INFO";
}

std::string format_log_line(const struct tm& local, LogLevel level, std::string_view message) {
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::string line;
    // The 40 spare bytes cover the 19-character stamp, the brackets, spaces, level and newline, 28
    // at most.
    line.reserve(message.size() + 40);
    line += stamp;
    line += " [";
    line += log_level_text(level);
    line += "] ";
    line += message;
    line += '\n';
    return line;
}

void write_log(LogLevel level, std::string_view message) {
    std::lock_guard lk(g_log_mu);
    fs::path file = data_dir() / "logs" / "app.log";
    std::error_code ec;
    auto size = fs::file_size(file, ec);
    // Past the limit the log becomes app.log.1, replacing the previous one, so one old file is
    // kept. The check precedes the write, so the file can pass the limit by one line. A missing
    // file sets ec and skips this.
    if (!ec && size > kLogLimit) fs::rename(file, fs::path(file).concat(".1"), ec);
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    std::string line = format_log_line(local, level, message);
    int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    // The line is dropped without a report, for example when the logs folder does not exist; this
    // function does not create it.
    if (fd < 0) return;
    const char* p = line.data();
    size_t left = line.size();
    // write may take only part of the line, so the loop continues from where it stopped.
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n <= 0) break;
        p += n;
        left -= size_t(n);
    }
    close(fd);
}

bool is_test_mode() {
    const char* v = getenv("APP_DATA_DIR");
    return v && *v;
}

fs::path data_dir() {
    // The acquire load pairs with the release store in set_data_dir: a thread that sees the flag
    // also sees the finished path, without a lock.
    if (!g_dir_set.load(std::memory_order_acquire)) return fs::path(".");
    return *g_dir;
}

fs::path data_path(std::string_view name) {
    return data_dir() / fs::path(name);
}

void set_data_dir(fs::path dir) {
    std::call_once(g_dir_once, [&] {
        g_dir = new fs::path(std::move(dir));
        g_dir_set.store(true, std::memory_order_release);
    });
}

void mark_process_start() {
    (void)process_start();
}

long long ms_since_start() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 process_start())
        .count();
}

void log_timing(std::string_view text) {
    write_log(LogLevel::Do, "[+" + std::to_string(ms_since_start()) + "ms] " + std::string(text));
}
