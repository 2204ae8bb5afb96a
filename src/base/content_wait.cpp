#include "content_wait.h"

#include <QLayout>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "app.h"
#include "log.h"
#include "main_thread.h"
#include "webview.h"

namespace {

enum class Fill { NoWindow, Filled, NotYet };

// Main thread.
Fill check_fill(const std::string& label) {
    fw::Window* w = fw::App::instance().window(label);
    if (!w) return Fill::NoWindow;
    // A hidden window has not laid out its views yet; do what showing it would do.
    if (QLayout* l = w->layout()) l->activate();
    const int cw = w->width(), ch = w->height();
    if (cw <= 0) return Fill::NotYet;
    for (fw::WebView* v : w->views()) {
        // The web engine draws into a child widget that becomes the view's focus proxy once
        // the page has a render surface. The view sizes it through a layout of its own, which a
        // hidden window does not run either: without this it keeps its first, tiny size.
        if (QLayout* l = v->layout()) l->activate();
        QWidget* surface = v->focusProxy();
        if (!surface) continue;
        if (std::abs(surface->width() - cw) <= 2 && std::abs(surface->height() - ch) <= 2)
            return Fill::Filled;
    }
    return Fill::NotYet;
}

}  // namespace

void wait_content_fill(const std::string& label) {
    using namespace std::chrono_literals;
    for (int i = 0; i < 75; ++i) {
        Fill f = Fill::NoWindow;
        fw::run_on_main_wait([&] { f = check_fill(label); });
        if (f == Fill::NoWindow) return;
        if (f == Fill::Filled) {
            std::this_thread::sleep_for(40ms);
            return;
        }
        std::this_thread::sleep_for(20ms);
    }
    log_error("cua so: noi dung chua khop co sau 1,5 giay, van hien");
}
