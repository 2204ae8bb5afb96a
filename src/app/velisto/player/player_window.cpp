#include "player_window.h"

#include <QCursor>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "events.h"
#include "fit.h"
#include "i18n.h"
#include "json_read.h"
#include "log.h"
#include "main_thread.h"
#include "player_rules.h"
#include "player_state.h"
#include "runtime.h"
#include "webview.h"
#include "window.h"

namespace player {

namespace {

constexpr const char* kPullScript = "window.__vlPull ? window.__vlPull() : null";
constexpr auto kPullEvery = std::chrono::milliseconds(200);
const char* const kGone = "the application is not running";

// Runs fn on the main thread and answers its value; none once the event loop is gone. The
// state is shared, so a call that runs after its caller gave up touches nothing dead.
template <class T>
std::optional<T> on_main(std::function<T()> fn) {
    auto out = std::make_shared<std::optional<T>>();
    fw::run_on_main_wait([out, fn = std::move(fn)] { *out = fn(); });
    return *out;
}

struct Pull {
    std::mutex mu;
    std::condition_variable cv;
    std::thread thread;
    bool stop = false;
};
Pull& pull() {
    static auto* p = new Pull();
    return *p;
}

const QString& page_audio_source() {
    static const QString src = [] {
        QFile f(QStringLiteral(":/player/page_audio.js"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }();
    return src;
}

// The title a page set itself: the view reports its address when there is none.
std::string page_title(const fw::WebView& v) {
    QString t = v.title();
    if (t == v.url().toString() || t == v.url().toDisplayString() ||
        t == v.url().toString(QUrl::RemoveScheme).mid(2))
        return {};
    return t.toStdString();
}

void run_pull_script(fw::WebView* view) {
    QPointer<fw::WebView> v(view);
    view->page()->runJavaScript(
        QStringLiteral("JSON.stringify(%1)").arg(QLatin1String(kPullScript)),
        QWebEngineScript::ApplicationWorld, [v](const QVariant& result) {
            if (!v || result.typeId() != QMetaType::QString) return;
            on_pull_result(result.toString().toStdString(), view_url_text(v->url()),
                           page_title(*v));
        });
}

void player_pull_loop(fw::App* app) {
    fw::set_thread_name("vl-player-pull");
    auto& p = pull();
    for (;;) {
        {
            std::unique_lock lk(p.mu);
            if (p.cv.wait_for(lk, kPullEvery, [&] { return p.stop; })) break;
        }
        auto present = on_main<bool>([app] {
            fw::WebView* v = player_content_view(*app);
            if (v) run_pull_script(v);
            return v != nullptr;
        });
        if (!present.value_or(false)) break;
    }
    player_state().pull_ended();
}

void start_pull_thread(fw::App& app) {
    if (!player_state().claim_pull()) return;
    auto& p = pull();
    std::lock_guard lk(p.mu);
    // The previous thread cleared the flag as its last step: it has finished.
    if (p.thread.joinable()) p.thread.join();
    if (p.stop) {
        player_state().pull_ended();
        return;
    }
    try {
        p.thread = std::thread(player_pull_loop, &app);
    } catch (const std::system_error&) {
        player_state().pull_ended();
    }
}

void on_player_page_load(fw::App& app) {
    fw::WebView* v = player_content_view(app);
    if (!v) return;
    QUrl url = v->url();
    if (!url.isValid() || url.isEmpty()) return;
    auto parsed = parse_target(url.toString(QUrl::FullyEncoded).toStdString());
    if (!parsed) return;
    player_state().update_info(*parsed, "", false);
}

void on_player_new_window(fw::App& app, QWebEngineNewWindowRequest& request) {
    // Refused: the address opens in the content view instead, and only when it is a web
    // address a page may send the user to.
    QUrl url = request.requestedUrl();
    QString scheme = url.scheme().toLower();
    if (scheme != "http" && scheme != "https") {
        log_info("trinh duyet: bo qua cua so moi " + url.toString().toStdString());
        return;
    }
    std::string address = view_url_text(url);
    fw::Runtime::instance().spawn([&app, address] { (void)navigate_player(app, address); });
}

void deny_permissions(fw::WebView& view) {
    QWebEnginePage* page = view.page();
    QObject::connect(page, &QWebEnginePage::featurePermissionRequested, page,
                     [page](const QUrl& origin, QWebEnginePage::Feature feature) {
                         page->setFeaturePermission(origin, feature,
                                                    QWebEnginePage::PermissionDeniedByUser);
                         log_info(std::string("velisto perm (") + kPlayerLabel + "): quyen " +
                                  std::to_string(permission_kind_number(feature)) + " -> tu choi");
                     });
}

Result<void> ensure_window(fw::App& app) {
    auto r = on_main<Result<void>>([&app]() -> Result<void> {
        if (app.window(kPlayerLabel)) return {};
        return create_player_window(app);
    });
    if (!r) return Err(kGone);
    return *r;
}

}  // namespace

std::string view_url_text(const QUrl& url) {
    // Qt's default text decodes %XX; pages and the URL rules see the encoded form.
    std::string text = url.toString(QUrl::FullyEncoded).toStdString();
    auto parsed = parse_target(text);
    return parsed ? *parsed : text;
}

std::string content_view_script(bool test_mode) {
    std::string s = page_audio_source().toStdString();
    return test_mode ? "window.__vlMuteOut = true;\n" + s : s;
}

bool player_window_exists(fw::App& app) {
    return app.window(kPlayerLabel) != nullptr;
}

fw::WebView* player_content_view(fw::App& app) {
    fw::Window* w = app.window(kPlayerLabel);
    if (!w) return nullptr;
    for (fw::WebView* v : w->views())
        if (v->label() == kContentLabel) return v;
    return nullptr;
}

Result<void> create_player_window(fw::App& app) {
    const bool test = is_test_mode();
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen) screen = QGuiApplication::primaryScreen();
    Size size;
    if (screen) {
        QRect a = screen->availableGeometry();
        double scale = screen->devicePixelRatio();
        size =
            player_window_size(int(a.width() * scale + 0.5), int(a.height() * scale + 0.5), scale);
    }
    fw::WindowConfig c;
    c.label = kPlayerLabel;
    c.title = translate("vl.player.title");
    c.width = size.w;
    c.height = size.h;
    c.auto_create = false;
    c.center = false;
    c.visible = false;
    if (test) {
        c.focus = false;
        c.skip_taskbar = true;
    }
    VL_TRY(w, app.create_window(c));

    fw::WebView* bar = w->add_view(kBarLabel, app.profile(), true, 0);
    bar->setFixedHeight(kBarHeight);
    bar->open(QStringLiteral("vl/player-bar.html"));

    fw::WebView* content = w->add_view(kContentLabel, app.profile(), false, 1);
    QWebEngineScript script;
    script.setName(QStringLiteral("vl-page-audio"));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::ApplicationWorld);
    script.setRunsOnSubFrames(false);
    script.setSourceCode(QString::fromStdString(content_view_script(test)));
    content->page()->scripts().insert(script);
    deny_permissions(*content);
    QWebEnginePage* page = content->page();
    QObject::connect(page, &QWebEnginePage::loadStarted, page,
                     [&app] { on_player_page_load(app); });
    QObject::connect(page, &QWebEnginePage::loadFinished, page,
                     [&app](bool) { on_player_page_load(app); });
    QObject::connect(page, &QWebEnginePage::urlChanged, page,
                     [&app](const QUrl&) { on_player_page_load(app); });
    QObject::connect(page, &QWebEnginePage::newWindowRequested, page,
                     [&app](QWebEngineNewWindowRequest& r) { on_player_new_window(app, r); });
    content->open(QString::fromUtf8(kBlankUrl.data(), int(kBlankUrl.size())));

    if (test) {
        w->move(-32000, -32000);
        w->show_without_activating();
    } else {
        if (screen) {
            QRect a = screen->availableGeometry();
            w->move(a.x() + (a.width() - size.w) / 2, a.y() + (a.height() - size.h) / 2);
        }
        w->show();
        w->focus();
    }
    start_pull_thread(app);
    return {};
}

Result<void> open_player(fw::App& app, const std::optional<std::string>& input) {
    auto r = on_main<Result<void>>([&app]() -> Result<void> {
        if (fw::Window* w = app.window(kPlayerLabel)) {
            w->unminimize();
            if (is_test_mode()) {
                w->show_without_activating();
            } else {
                w->show();
                w->focus();
            }
            return {};
        }
        return create_player_window(app);
    });
    if (!r) return Err(kGone);
    if (!*r) return *r;
    if (input && !trim_input(*input).empty()) return navigate_player(app, *input);
    return {};
}

Result<void> navigate_player(fw::App& app, const std::string& input) {
    if (auto made = ensure_window(app); !made) return made;
    std::string text = trim_input(input);
    if (text.empty()) return {};
    NavTarget t = classify_input(text);
    std::string target;
    if (t.media) {
        target = std::string(kMediaPagePrefix) + player_state().add_media(t.entry);
    } else {
        player_state().clear_current_token();
        target = t.address;
    }
    auto parsed = parse_target(target);
    if (!parsed) return Err(translate("vl.err.bad_url") + ": " + parsed.error());
    std::string href = *parsed;
    auto r = on_main<Result<void>>([&app, href]() -> Result<void> {
        fw::WebView* v = player_content_view(app);
        if (!v) return Err(translate("vl.err.noPlayer"));
        v->load(QUrl(QString::fromStdString(href)));
        return {};
    });
    if (!r) return Err(kGone);
    return *r;
}

void on_player_window_event(fw::App&, fw::Window& window, fw::WindowEvent& event) {
    if (window.label() != kPlayerLabel) return;
    // The layout keeps the bar at 48 pixels and gives the rest to the content view.
    if (event.kind == fw::WindowEventKind::Destroyed) player_state().window_destroyed();
}

void on_pull_result(const std::string& text, const std::string& url, const std::string& title) {
    // What the pull script answers from inside a foreign page: read like any outside JSON.
    auto parsed = parse_json_text<json>(text);
    if (!parsed || parsed->is_null()) return;
    const json& v = *parsed;
    if (!v.is_object()) {
        player_state().update_info("", "", false);
        return;
    }
    auto h = v.find("h");
    bool hooked = h != v.end() && h->is_boolean() && h->get<bool>();
    player_state().update_info(url, title, hooked);
    auto b = v.find("b");
    if (b == v.end() || !b->is_string() || b->get_ref<const std::string&>().empty()) return;
    json pcm = json::object();
    pcm["b"] = *b;
    auto t = v.find("t");
    pcm["mediaTime"] = t != v.end() ? *t : json(nullptr);
    (void)fw::EventBus::instance().emit_event("vl-player-pcm", pcm);
}

void stop_pull_thread() {
    auto& p = pull();
    std::thread t;
    {
        std::lock_guard lk(p.mu);
        p.stop = true;
        t = std::move(p.thread);
    }
    p.cv.notify_all();
    if (t.joinable()) t.join();
}

}  // namespace player
