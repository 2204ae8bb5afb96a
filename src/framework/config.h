#pragma once
// The configuration the framework starts from, fixed when the program is built.
#include <string>
#include <vector>

namespace fw {

struct WindowConfig {
    std::string label;
    std::string page;  // app asset path, e.g. "index.html"
    std::string title;
    int width = 800, height = 600;
    int min_width = 0, min_height = 0;  // 0: none
    bool auto_create = true;
    bool center = true;
    bool visible = true;
    bool decorations = true;
    bool focus = true;         // focused when shown
    bool accept_focus = true;  // false: never takes the keyboard focus
    bool resizable = true;
    bool transparent = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowConfig> windows;
    std::string csp;               // put into every HTML page served by the app scheme
    std::string webview_data_dir;  // web-view profile storage; empty = the framework default
};

// Where pages come from.
inline constexpr const char* kAppScheme = "app";
inline constexpr const char* kAppOrigin = "app://localhost";

}  // namespace fw
