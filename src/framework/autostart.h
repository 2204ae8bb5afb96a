#pragma once
// Start with the desktop session: an XDG autostart entry
// ($XDG_CONFIG_HOME, else ~/.config)/autostart/{identifier}.desktop.
#include <filesystem>
#include <string>
#include <vector>

#include "result.h"

namespace fw {

class Autostart {
  public:
    static Autostart& instance();

    // Before use: the entry's file name, its display name and the launch arguments.
    void configure(std::string identifier, std::string name, std::vector<std::string> args);

    Result<bool> is_enabled() const;
    Result<void> enable() const;
    Result<void> disable() const;

    Result<std::filesystem::path> entry_path() const;
    // The Exec line's value: the quoted program path followed by the arguments.
    std::string exec_line() const;

  private:
    std::string identifier_, name_;
    std::vector<std::string> args_;
};

// Quotes one argument for a desktop entry's Exec key (before the key's own escaping).
std::string desktop_exec_quote(const std::string& arg, bool always = false);

}  // namespace fw
