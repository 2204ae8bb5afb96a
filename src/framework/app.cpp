#include "app.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QPointer>
#include <QQuickWindow>
#include <QString>
#include <QWebEngineProfile>
#include <cstdio>

#include "app_scheme.h"
#include "channel_link.h"
#include "chromium_flags.h"
#include "events.h"
#include "json_fast.h"
#include "json_read.h"
#include "main_thread.h"
#include "runtime.h"
#include "webview.h"

namespace fw {

namespace {

class BridgeResolver : public Resolver {
  public:
    BridgeResolver(QPointer<PageBridge> bridge, int id) : bridge_(std::move(bridge)), id_(id) {}
    ~BridgeResolver() override { settle_if_dropped(); }

  protected:
    void deliver(bool ok, std::string text) override {
        run_on_main([b = bridge_, id = id_, ok, t = std::move(text)]() mutable {
            if (!b || !b->page_is_app()) return;
            if (ok && t.size() >= kLongAnswer)
                emit b->longReply(id, keep_answer(std::move(t)));
            else
                emit b->reply(id, ok, QString::fromStdString(t));
        });
    }

  private:
    QPointer<PageBridge> bridge_;
    int id_;
};

Channel channel_for(QPointer<PageBridge> bridge, std::uint64_t page, long long id) {
    std::shared_ptr<LinkHold> link;
    if (auto l = ChannelLinks::instance().take(page, id)) link = std::make_shared<LinkHold>(l);
    auto sender = std::make_shared<Channel::Sender>([bridge, id](std::string text) {
        run_on_main([bridge, id, t = std::move(text)] {
            if (bridge && bridge->page_is_app())
                emit bridge->channelMessage(double(id), QString::fromStdString(t));
        });
    });
    return Channel(id, std::move(sender), std::move(link));
}

}  // namespace

App& App::instance() {
    static App* app = new App();
    return *app;
}

Window* App::window(const std::string& label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
}

Result<Window*> App::create_window(const WindowConfig& cfg) {
    if (!is_main_thread()) return Err("windows can only be created on the main thread");
    if (windows_.count(cfg.label))
        return Err("a window with label `" + cfg.label + "` already exists");
    if (!profile_) return Err("the application is not running");
    auto* w = new Window(cfg);
    windows_[cfg.label] = w;
    if (!cfg.page.empty()) {
        WebView* v = w->add_view(cfg.label, profile_, true);
        if (cfg.transparent) v->page()->setBackgroundColor(Qt::transparent);
        if (!cfg.accept_focus) v->setFocusPolicy(Qt::NoFocus);
        v->open(QString::fromStdString(cfg.page));
    }
    if (cfg.visible) w->show();
    return w;
}

void App::destroy_window(const std::string& label) {
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    Window* w = it->second;
    windows_.erase(it);
    WindowEvent ev{WindowEventKind::Destroyed};
    window_event(*w, ev);
    w->hide();
    w->deleteLater();
    if (windows_.empty()) exit(0);
}

void App::exit(int code) {
    run_on_main([code] {
        if (QCoreApplication::instance()) QCoreApplication::exit(code);
    });
}

void App::window_event(Window& w, WindowEvent& ev) {
    if (window_event_) window_event_(w, ev);
}

void App::broadcast(const std::string& name, const std::string& payload_text) {
    QString n = QString::fromStdString(name), p = QString::fromStdString(payload_text);
    for (auto& [label, w] : windows_)
        for (WebView* v : w->views())
            if (v->bridge() && v->bridge()->page_is_app()) emit v->bridge()->event(n, p);
}

namespace {
// Arguments this long (an audio clip as a list of numbers) are parsed and freed off the main
// thread: for three seconds of audio that is ~10 ms of work a frame cannot spare.
constexpr qsizetype kLargeArgs = 32 * 1024;

bool parse_args(Invoke& inv, const QString& text, bool large = false) {
    const std::string utf8 = text.toStdString();
    if (large) {
        if (auto fast = parse_json_fast(utf8)) {
            inv.args = std::move(*fast);
            return true;
        }
    }
    auto r = parse_json_text<json>(utf8);
    if (!r) {
        inv.reject(std::move(r.error()));
        return false;
    }
    inv.args = std::move(*r);
    return true;
}
}  // namespace

struct App::PendingInvoke {
    Invoke inv;
    bool large = false;
    bool parsed = false;  // parsing has finished
    bool ok = false;      // and the arguments are usable
};

void App::handle_invoke(WebView* view, int id, std::string name, const QString& args_text) {
    auto p = std::make_shared<PendingInvoke>();
    Invoke& inv = p->inv;
    inv.name = std::move(name);
    inv.window = view->window_of() ? view->window_of()->label() : std::string();
    inv.webview = view->label();
    QPointer<PageBridge> bridge(view->bridge());
    inv.resolver = std::make_shared<BridgeResolver>(bridge, id);
    const std::uint64_t page = view->bridge()->key();
    inv.channel_maker = [bridge, page](long long cid) { return channel_for(bridge, page, cid); };
    p->large = args_text.size() >= kLargeArgs;
    if (!p->large) {
        p->ok = parse_args(inv, args_text);
        p->parsed = true;
        if (inbox_.empty()) {
            if (p->ok) dispatch(inv, false);
            return;
        }
        inbox_.push_back(std::move(p));
        drain_inbox();
        return;
    }
    inbox_.push_back(p);
    bool queued = Runtime::instance().spawn([this, p, text = args_text] {
        p->ok = parse_args(p->inv, text, true);
        run_on_main([this, p] {
            p->parsed = true;
            drain_inbox();
        });
    });
    if (!queued) {  // the runtime is stopping: parse here rather than never
        p->ok = parse_args(inv, args_text, true);
        p->parsed = true;
        drain_inbox();
    }
}

void App::drain_inbox() {
    while (!inbox_.empty() && inbox_.front()->parsed) {
        auto p = std::move(inbox_.front());
        inbox_.pop_front();
        if (p->ok) dispatch(p->inv, p->large);
    }
}

void App::dispatch(Invoke& inv, bool large) {
    std::string n = inv.name;
    auto resolver = inv.resolver;
    if (!invoke_ || !invoke_(inv)) resolver->settle(false, "Command " + n + " not found");
    // A sync body leaves the arguments behind; a large tree is freed on a worker.
    if (large && std::holds_alternative<json>(inv.args)) {
        auto args = std::make_shared<json>(std::move(std::get<json>(inv.args)));
        if (!Runtime::instance().spawn([args]() mutable { args.reset(); })) args.reset();
    }
}

void App::handle_page_emit(WebView* view, int id, std::string name, std::string payload_text) {
    auto payload = parse_json_text<json>(payload_text);
    if (!payload) {
        emit view->bridge()->reply(id, false, QString::fromStdString(payload.error()));
        return;
    }
    auto r = EventBus::instance().emit_event(name, *payload);
    emit view->bridge()->reply(id, bool(r),
                               r ? QStringLiteral("null") : QString::fromStdString(r.error()));
}

int App::run(int& argc, char** argv, std::function<void(App&, RunEvent)> on_run_event) {
    args_.assign(argv, argv + argc);
    register_app_scheme();
    const QByteArray existing = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    std::string merged = merge_chromium_flags(existing.toStdString(), flags_, host_rules_);
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", QByteArray::fromStdString(merged));
    // Without the GPU, Chromium draws each frame in memory; Qt Quick's default OpenGL scene
    // graph would only copy it into a texture and blend it again, on a software OpenGL most
    // likely, and loading that driver is most of the application's own start-up. Nothing
    // else of the program draws with OpenGL: it then runs without it.
    const bool no_gl = has_chromium_switch(merged, "--disable-gpu");
    const bool gl_choice_set = qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION");
    if (no_gl) {
        if (!gl_choice_set) qputenv("QT_XCB_GL_INTEGRATION", "none");
    } else {
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    }

    int code = 1;
    {
        QApplication qapp(argc, argv);
        // Read by the X connection only; the programs this one starts keep their own choice.
        if (no_gl && !gl_choice_set) qunsetenv("QT_XCB_GL_INTEGRATION");
        // The web engine chose OpenGL while the application was being built.
        if (no_gl) QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        qapp.setQuitOnLastWindowClosed(false);
        qapp.setApplicationName(QString::fromStdString(cfg_.product_name));
        qapp.setApplicationVersion(QString::fromStdString(cfg_.version));
        if (QFile::exists(":/renderer/icon.png")) qapp.setWindowIcon(QIcon(":/renderer/icon.png"));
        for (auto& check : start_checks_)
            if (!check(*this)) return 0;

        if (cfg_.webview_data_dir.empty()) {
            profile_ = new QWebEngineProfile();  // off the record
        } else {
            profile_ = new QWebEngineProfile(QStringLiteral("default"));
            QString dir = QString::fromStdString(cfg_.webview_data_dir);
            profile_->setPersistentStoragePath(dir);
            profile_->setCachePath(dir + "/cache");
        }
        profile_->installUrlSchemeHandler(kAppScheme, new AppSchemeHandler(cfg_.csp, profile_));

        EventBus::instance().set_page_sink([this](const std::string& n, const std::string& p) {
            run_on_main([this, n, p] { broadcast(n, p); });
        });

        bool ok = true;
        for (const auto& wc : cfg_.windows) {
            if (!wc.auto_create) continue;
            auto w = create_window(wc);
            if (!w) {
                start_error_ = w.error();
                ok = false;
                break;
            }
        }
        if (ok && setup_) {
            auto r = setup_(*this);
            if (!r) {
                start_error_ = r.error();
                ok = false;
            }
        }
        if (ok) {
            code = qapp.exec();
            mark_main_loop_ended();
            if (on_run_event) on_run_event(*this, RunEvent::Exit);
        } else {
            mark_main_loop_ended();
        }
        // Tasks end while the application, its windows and its X connection still exist: a
        // task that posts to the main thread or grabs a key must not meet them half destroyed.
        bool stopped = Runtime::instance().stop(std::chrono::milliseconds(2000));
        // A task still running after the grace period would meet windows, the application and
        // statics being destroyed under it: leave at once instead, the exit steps being done.
        if (!stopped) {
            if (after_teardown_) after_teardown_();
            fflush(nullptr);
            std::_Exit(code);
        }
        teardown();
    }
    if (after_teardown_) after_teardown_();
    return code;
}

void App::teardown() {
    EventBus::instance().set_page_sink(nullptr);
    auto windows = std::move(windows_);
    windows_.clear();
    for (auto& [label, w] : windows) delete w;
    ChannelLinks::instance().stop();
    // Deferred deletions of closed windows, then the profile after every page is gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete profile_;
    profile_ = nullptr;
}

}  // namespace fw
