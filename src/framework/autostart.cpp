#include "autostart.h"

#include "atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace fs = std::filesystem;

namespace fw {

namespace {

fs::path config_home() {
    if (const char* x = getenv("XDG_CONFIG_HOME"); x && *x && fs::path(x).is_absolute()) return x;
    if (const char* home = getenv("HOME"); home && *home && fs::path(home).is_absolute())
        return fs::path(home) / ".config";
    return {};
}

std::string program_path() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.string();
}

bool needs_quotes(const std::string& arg) {
    if (arg.empty()) return true;
    return arg.find_first_of(" \t\"'\\><~|&;$*?#()`") != std::string::npos;
}

// Escapes for a desktop entry string value, where a backslash starts an escape.
std::string escape_value(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return out;
}

std::string sys_error(const std::string& what, int err) {
    return what + ": " + std::strerror(err);
}

}  // namespace

Autostart& Autostart::instance() {
    static Autostart a;
    return a;
}

void Autostart::configure(std::string identifier, std::string name, std::vector<std::string> args) {
    identifier_ = std::move(identifier);
    name_ = std::move(name);
    args_ = std::move(args);
}

std::string desktop_exec_quote(const std::string& arg, bool always) {
    bool quote = always || needs_quotes(arg);
    std::string out;
    for (char c : arg) {
        // Field codes start with %; a literal percent is doubled.
        if (c == '%') {
            out += "%%";
            continue;
        }
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
        out += c;
    }
    return quote ? "\"" + out + "\"" : out;
}

std::string Autostart::exec_line() const {
    std::string line = desktop_exec_quote(program_path(), true);
    for (const auto& a : args_) line += " " + desktop_exec_quote(a);
    return line;
}

Result<fs::path> Autostart::entry_path() const {
    if (identifier_.empty()) return Err("autostart is not configured");
    fs::path base = config_home();
    if (base.empty()) return Err("no configuration folder (XDG_CONFIG_HOME or HOME)");
    return base / "autostart" / (identifier_ + ".desktop");
}

Result<bool> Autostart::is_enabled() const {
    VL_TRY(path, entry_path());
    std::error_code ec;
    bool exists = fs::is_regular_file(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
        return Err(path.string() + ": " + ec.message());
    return exists;
}

Result<void> Autostart::enable() const {
    VL_TRY(path, entry_path());
    std::string prog = program_path();
    if (prog.empty()) return Err("the program path is unknown");
    if (prog.find_first_of("\r\n") != std::string::npos)
        return Err("the program path cannot be written to a desktop entry");
    std::string text = "[Desktop Entry]\nType=Application\nName=" + name_ +
                       "\nExec=" + escape_value(exec_line()) +
                       "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";

    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return Err(path.parent_path().string() + ": " + ec.message());
    return platform::write_file_atomic(path, text, 0644);
}

Result<void> Autostart::disable() const {
    VL_TRY(path, entry_path());
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Err(sys_error(path.string(), errno));
    return {};
}

}  // namespace fw
