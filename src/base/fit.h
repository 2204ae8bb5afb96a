#pragma once
// Window helpers of the shell: sizing a window to the monitor it appears on, showing it once
// its page fills it, the practice window, and the web views' permission decisions.
#include <QWebEnginePage>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "config.h"
#include "result.h"
#include "window.h"

namespace fw {
class WebView;
}

// A monitor's work area (the screen less the task bar) in physical pixels, and its scale.
struct WorkArea {
    int x = 0, y = 0, width = 0, height = 0;
    double scale = 1.0;
};

struct FitSize {
    int w = 0, h = 0;                        // logical
    double min_w = 0, min_h = 0;             // logical
    std::uint32_t inner_w = 0, inner_h = 0;  // physical
};

// The size a window gets on a work area: 72 % × 80 % of it, at least the preferred size, at
// most the caps (1680 × 1040, raised to the preferred size) and never above 94 % of it.
FitSize fit_size(const WorkArea& area, double pw, double ph, double mw, double mh);
// Where a window of that outer size goes: centred, its top never above the work area's.
std::pair<int, int> centred_position(const WorkArea& area, int outer_w, int outer_h);

// Fits a window to the monitor under the cursor (else the primary one). Main thread.
void fit_to_monitor(fw::Window& window, double pw, double ph, double mw, double mh);
// Fits, then shows and focuses the window once its page fills it (or after 1.5 s).
void fit_and_show_when_ready(fw::Window& window);

// A window made on first use and shown when its page is ready; in test mode it stays out of the
// way (not centred, not focused, no taskbar button).
fw::WindowConfig secondary_window_config(std::string label, std::string page, std::string title,
                                         int width, int height, int min_width, int min_height);

// WebView2's numbers for the permission kinds, which the log uses.
int permission_kind_number(QWebEnginePage::Feature feature);
// The microphone for the program's own pages; nothing else, for nobody.
bool permission_allowed(QWebEnginePage::Feature feature, const QUrl& origin);
// Installs the decision on every app view of the window (once per view).
void attach_permission_handler(fw::Window& window);
void attach_permission_handler(fw::WebView& view);

// vl_open_window; "player" opens the player through the handler its module installs.
void register_window_commands();
std::function<Result<void>()>& open_player_handler();
void set_open_player_handler(std::function<Result<void>()> fn);
