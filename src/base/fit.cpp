/*
 * Sizes a window to the work area under the cursor, shows it once its page has drawn, opens the
 * practice window and answers the web views' permission requests. The open command runs on a
 * worker thread and hops to the main thread to create or raise the window. A blocking worker then
 * waits for the page and posts the show back to the main thread, carrying the window's label
 * rather than a pointer. Test mode skips both the fitting and the waiting.
 */
#include "fit.h"

#include <algorithm>
#include <cmath>

#include "app.h"
#include "commands.h"
#include "config.h"
#include "content_wait.h"
#include "i18n.h"
#include "log.h"
#include "main_thread.h"
#include "runtime.h"
#include "webview.h"
#include "window.h"

fw::WindowConfig secondary_window_config(std::string label, std::string page, std::string title,
                                         int width, int height, int min_width, int min_height) {
    fw::WindowConfig c;
    c.label = std::move(label);
    c.page = std::move(page);
    c.title = std::move(title);
    c.width = width;
    c.height = height;
    c.min_width = min_width;
    c.min_height = min_height;
    // Nothing appears by itself: the window needs an explicit create_window call and stays hidden
    // until its opener shows it.
    c.auto_create = false;
    c.visible = false;
    if (is_test_mode()) {
        c.center = false;
        c.focus = false;
        c.skip_taskbar = true;
    }
    return c;
}

namespace {

// Logical pixels: fit_size compares them with the work area divided by its scale.
constexpr double kCapW = 1680, kCapH = 1040;
constexpr const char* kPracticeLabel = "vl_practice";

std::uint32_t to_u32(double v) {
    // Written as a negation so that NaN gives 0 too. Together with the upper bound this keeps the
    // cast in range, since converting a double that does not fit is undefined.
    if (!(v > 0)) return 0;
    if (v >= 4294967295.0) return 4294967295u;
    return std::uint32_t(v);
}

std::optional<WorkArea> work_area_under_cursor() {
    auto m = fw::work_area_under_cursor();
    if (!m) return std::nullopt;
    return WorkArea{m->x, m->y, m->width, m->height, m->scale};
}

// The title is translated when the window is created, so it has the language of that moment.
fw::WindowConfig practice_config() {
    return secondary_window_config(kPracticeLabel, "vl/practice.html", translate("vl.p.window"),
                                   1100, 780, 820, 560);
}

// Main thread.
Result<void> open_practice(fw::App& app) {
    // An existing window is raised instead of making a second one under the same label, and it is
    // not fitted again, so its size and place are kept.
    if (fw::Window* w = app.window(kPracticeLabel)) {
        w->unminimize();
        w->show();
        w->focus();
        return {};
    }
    VL_TRY(w, app.create_window(practice_config()));
    attach_permission_handler(*w);
    if (is_test_mode()) {
        // Far off-screen, no taskbar button, nothing focused; neither fitted nor waited for.
        w->move(-32000, -32000);
        w->show_without_activating();
        return {};
    }
    fit_and_show_when_ready(*w);
    return {};
}

}  // namespace

// Works in logical pixels and converts to physical ones at the end. A 1920 × 1040 area at scale
// 1.5 is 1280 × 693.3 logical: 72 % of the width is 921.6, raised to a preferred 1100; 80 % of the
// height is 554.7, raised to a preferred 780, then cut to 651 by the 94 % limit. The inner size is
// 1650 × 976 physical. The scale must not be zero.
FitSize fit_size(const WorkArea& area, double pw, double ph, double mw, double mh) {
    const double W = area.width / area.scale, H = area.height / area.scale;
    const double cap_w = std::max(pw, kCapW), cap_h = std::max(ph, kCapH);
    double w = std::min(std::max(0.72 * W, pw), cap_w);
    // The 94 % limit comes last so that it wins over the preferred size on a small screen.
    w = std::floor(std::min(w, 0.94 * W));
    double h = std::min(std::max(0.80 * H, ph), cap_h);
    h = std::floor(std::min(h, 0.94 * H));
    FitSize out;
    out.w = int(w);
    out.h = int(h);
    // The minimum may not exceed the size just chosen, or the window would be forced larger than
    // the work area allows.
    out.min_w = std::min(mw, w);
    out.min_h = std::min(mh, h);
    out.inner_w = to_u32(w * area.scale);
    out.inner_h = to_u32(h * area.scale);
    return out;
}

std::pair<int, int> centred_position(const WorkArea& area, int outer_w, int outer_h) {
    // Signed 32-bit halves, truncated toward zero.
    std::int32_t dx = std::int32_t(area.width - outer_w) / 2;
    // A window taller than the area gives a negative offset: 1040 on 1000 gives -20, which the max
    // below turns into the area's own top, keeping the title bar reachable. The horizontal offset
    // is not clamped, so a window that is too wide overhangs both sides equally.
    std::int32_t dy = std::int32_t(area.height - outer_h) / 2;
    return {area.x + dx, std::max(area.y, area.y + dy)};
}

void fit_to_monitor(fw::Window& window, double pw, double ph, double mw, double mh) {
    auto area = work_area_under_cursor();
    if (!area) return;
    FitSize f = fit_size(*area, pw, ph, mw, mh);
    window.setMinimumSize(int(f.min_w), int(f.min_h));
    // The window goes to the target monitor's corner before it is sized, because the inner size is
    // in that monitor's physical pixels. The minimum set above is in logical ones.
    window.set_outer_position({area->x, area->y});
    window.set_inner_size(QSize(int(std::min<std::uint32_t>(f.inner_w, INT32_MAX)),
                                int(std::min<std::uint32_t>(f.inner_h, INT32_MAX))));
    // Read only after the resize: centring needs the size with the frame, which the inner size
    // leaves out.
    QSize outer = window.outer_size();
    auto [x, y] = centred_position(*area, outer.width(), outer.height());
    window.set_outer_position({x, y});
}

void fit_and_show_when_ready(fw::Window& window) {
    fit_to_monitor(window, 1100, 780, 820, 560);
    // The page draws while the window is not yet mapped, so it appears with its page, not white.
    window.draw_unmapped();
    // The window may be closed during the wait, so the tasks hold its label and look it up again
    // on the main thread; if it is gone, nothing is shown. The wait polls through the main thread,
    // so running it there would block the very thread it needs.
    std::string label = window.label();
    fw::Runtime::instance().spawn_blocking([label] {
        wait_content_fill(label, true);
        fw::run_on_main([label] {
            if (fw::Window* w = fw::App::instance().window(label)) {
                w->show();
                w->focus();
            }
        });
    });
}

int permission_kind_number(QWebEnginePage::Feature feature) {
    switch (feature) {
        case QWebEnginePage::MediaAudioCapture:
            return 1;  // microphone
        case QWebEnginePage::MediaVideoCapture:
        case QWebEnginePage::MediaAudioVideoCapture:
            return 2;  // camera
        case QWebEnginePage::Geolocation:
            return 3;
        case QWebEnginePage::Notifications:
            return 4;
        default:
            return 0;  // no WebView2 counterpart: unknown
    }
}

// Compares with the audio-only feature, so a page asking for microphone and camera together is
// refused even on the program's own origin.
bool permission_allowed(QWebEnginePage::Feature feature, const QUrl& origin) {
    return feature == QWebEnginePage::MediaAudioCapture && origin.scheme() == fw::kAppScheme &&
           origin.host() == "localhost";
}

void attach_permission_handler(fw::WebView& view) {
    // The property marks a view that already has its handler; without it a second call would
    // connect again and each request would be answered and logged twice.
    if (!view.app_origin() || view.property("vl_permissions").toBool()) return;
    view.setProperty("vl_permissions", true);
    std::string label = view.window_of() ? view.window_of()->label() : view.label();
    QWebEnginePage* page = view.page();
    // The page is also the connection's context object, so the connection ends with it and the
    // captured pointer is not used after the page is destroyed.
    QObject::connect(page, &QWebEnginePage::featurePermissionRequested, page,
                     [page, label](const QUrl& origin, QWebEnginePage::Feature feature) {
                         bool allow = permission_allowed(feature, origin);
                         page->setFeaturePermission(origin, feature,
                                                    allow ? QWebEnginePage::PermissionGrantedByUser
                                                          : QWebEnginePage::PermissionDeniedByUser);
                         log_info("velisto perm (" + label + "): quyen " +
                                  std::to_string(permission_kind_number(feature)) + " -> " +
                                  (allow ? "cho" : "tu choi"));
                     });
}

// Covers the views the window has now; a view added later needs another call.
void attach_permission_handler(fw::Window& window) {
    for (fw::WebView* v : window.views()) attach_permission_handler(*v);
}

std::function<Result<void>()>& open_player_handler() {
    // Allocated once and not freed, so it stays usable during static destruction. No lock guards
    // it: install the handler before commands can run.
    static auto* fn = new std::function<Result<void>()>();
    return *fn;
}

void set_open_player_handler(std::function<Result<void>()> fn) {
    open_player_handler() = std::move(fn);
}

void register_window_commands() {
    cmd::register_command(
        "vl_open_window", cmd::Kind::Async, [](const cmd::Invoke& inv) -> Result<json> {
            VL_TRY(which, cmd::arg_string(inv, "which"));
            if (which == "practice") {
                Result<void> r;
                // Window calls belong on the main thread and this body runs on the async pool.
                // Capturing r by reference works because the call waits for the lambda to finish.
                fw::run_on_main_wait([&] { r = open_practice(fw::App::instance()); });
                if (!r) return Err(r.error());
                return nullptr;
            }
            if (which == "player") {
                if (!open_player_handler()) return Err("window not found");
                // Called on the pool thread, unlike the practice branch, so the handler has to
                // reach the main thread itself for window work.
                if (auto r = open_player_handler()(); !r) return Err(r.error());
                return nullptr;
            }
            return Err("which");
        });
}
