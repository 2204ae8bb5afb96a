#pragma once
// Commands that serve every page.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "json.h"

// The text after "--page=" of the first argument that starts with it, or none.
std::optional<std::string> start_page(const std::vector<std::string>& args);
json core_info_json(const std::vector<std::string>& args);

// What ui_ready needs from the shell above this module.
struct UiReadyHooks {
    std::function<bool()> launch_hidden;
    std::function<bool()> main_shown;
    std::function<void()> show_main_window;        // main thread
    std::function<void()> spawn_deferred_windows;  // any thread
};
void set_ui_ready_hooks(UiReadyHooks hooks);
// Waits for the main window's content, then shows it unless hidden or already shown; always
// ends by starting the deferred windows. Blocks: runs on a worker thread.
void show_main_when_ready();

void register_base_commands();
