#include "content_wait.h"

#include <QLayout>
#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>

#include "app.h"
#include "log.h"
#include "main_thread.h"
#include "webview.h"

namespace {

enum class Fill { NoWindow, Filled, NotYet };

// Main thread. `frames_at_start` holds each view's frame count at the first check.
Fill check_fill(const std::string& label, std::map<fw::WebView*, long long>& frames_at_start,
                bool page_ready) {
    fw::Window* w = fw::App::instance().window(label);
    if (!w) return Fill::NoWindow;
    // A hidden window has not laid out its views yet; do what showing it would do.
    if (QLayout* l = w->layout()) l->activate();
    const int cw = w->width(), ch = w->height();
    if (cw <= 0) return Fill::NotYet;
    // A window drawn off the screen is mapped with the picture it holds then: that must be a
    // frame drawn after the wait began, not one from before the page was ready.
    const bool drawing = w->drawing_unmapped();
    bool filled = false;
    for (fw::WebView* v : w->views()) {
        auto [at, first] = frames_at_start.try_emplace(v, v->frames_drawn());
        const long long start = at->second;
        // What the page drew before the wait began may be all it draws.
        if (first && drawing) v->redraw();
        // The view sizes the engine's surface through a layout of its own, which a hidden
        // window does not run either: without this it keeps its first, tiny size.
        if (QLayout* l = v->layout()) l->activate();
        QWidget* surface = v->surface();
        if (!surface) continue;
        if (std::abs(surface->width() - cw) > 2 || std::abs(surface->height() - ch) > 2) continue;
        if (drawing && v->frames_drawn() <= start) continue;
        if (drawing && page_ready) {
            v->ask_ready();
            if (v->frames_since_ready() <= 0) continue;
        }
        filled = true;
    }
    return filled ? Fill::Filled : Fill::NotYet;
}

}  // namespace

void wait_content_fill(const std::string& label, bool page_ready) {
    using namespace std::chrono_literals;
    std::map<fw::WebView*, long long> frames_at_start;
    for (int i = 0; i < 75; ++i) {
        Fill f = Fill::NoWindow;
        fw::run_on_main_wait([&] { f = check_fill(label, frames_at_start, page_ready); });
        if (f == Fill::NoWindow) return;
        if (f == Fill::Filled) {
            std::this_thread::sleep_for(40ms);
            return;
        }
        std::this_thread::sleep_for(20ms);
    }
    log_error("cua so: noi dung chua khop co sau 1,5 giay, van hien");
}
