#pragma once
// The program's log file ({data}/logs/app.log), the data folder and test mode.
#include <filesystem>
#include <string>
#include <string_view>

enum class LogLevel { Info, Loi, Do };

const char* log_level_text(LogLevel level);

// Appends one line; never fails, never reports. The line is on disk when it returns.
void write_log(LogLevel level, std::string_view message);
inline void log_info(std::string_view m) {
    write_log(LogLevel::Info, m);
}
inline void log_error(std::string_view m) {
    write_log(LogLevel::Loi, m);
}

// "{local time} [{level}] {message}\n" for a given local time.
std::string format_log_line(const struct tm& local, LogLevel level, std::string_view message);

inline constexpr std::uintmax_t kLogLimit = 1048576;

// True when APP_DATA_DIR is set and not empty (read on every call).
bool is_test_mode();

// The data folder, or "." before setup fixes it.
std::filesystem::path data_dir();
std::filesystem::path data_path(std::string_view name);
// Fixes the data folder once; later calls are ignored.
void set_data_dir(std::filesystem::path dir);

// Fixes the process-start instant (first call wins); log_timing counts from it.
void mark_process_start();
long long ms_since_start();
// A DO line: "[+{ms}ms] {text}".
void log_timing(std::string_view text);
