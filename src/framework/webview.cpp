/*
 * Shows web pages and, for app-origin views, connects the page to the program. Such a view gets a
 * script at document creation and a web channel that publishes its bridge as "host"; each call
 * over the bridge first checks the address the view shows now, then goes on to the application,
 * the window or the channel links. Navigation away from the app origin is refused, or undone once
 * the address has changed. Separately, the view counts the frames drawn, so that a caller can tell
 * whether the page has drawn since it marked itself ready.
 */
#include "webview.h"

#include <QChildEvent>
#include <QFile>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <atomic>
#include <cstdio>

#include "app.h"
#include "channel_link.h"
#include "config.h"
#include "json.h"
#include "window.h"

namespace fw {

namespace {
std::atomic<bool> g_echo_console{false};
std::function<void(WebView&)> g_app_view_hook;

// The path is not looked at. An explicit port fails: with ":8080" port() gives 8080, while -1
// means that none was written.
bool is_app_url(const QUrl& url) {
    return url.scheme() == kAppScheme && url.host() == "localhost" && url.port() == -1 &&
           url.userInfo().isEmpty();
}

// qwebchannel.js followed by the page object, as one document-creation script.
const QString& host_script_source() {
    // Read once, at the first call, and shared by all app views.
    static const QString src = [] {
        QString out;
        for (const char* path : {":/qtwebchannel/qwebchannel.js", ":/framework/host.js"}) {
            QFile f(path);
            if (f.open(QIODevice::ReadOnly)) out += QString::fromUtf8(f.readAll()) + "\n";
        }
        return out;
    }();
    return src;
}
}  // namespace

void set_app_view_hook(std::function<void(WebView&)> fn) {
    // The WebView constructor calls the hook, so views made before this call never reach it.
    g_app_view_hook = std::move(fn);
}

void set_echo_console(bool on) {
    g_echo_console = on;
}

namespace {
// Incremented before use, so the first bridge gets 1 and no bridge has key 0.
std::atomic<std::uint64_t> g_bridge_keys{0};
}

PageBridge::PageBridge(WebView* view) : QObject(view), view_(view), key_(++g_bridge_keys) {}

// The bridge is destroyed as a child of the view, when the WebView part of that object is already
// gone: use key_ here, not view_.
PageBridge::~PageBridge() {
    ChannelLinks::instance().drop_page(key_);
}

bool PageBridge::page_is_app() const {
    return view_->shows_app_origin();
}

// True means the caller must stop.
bool PageBridge::refuse(const char* what, const QString& name) const {
    if (page_is_app()) return false;
    // No answer: the page that would read it is not ours.
    qWarning("refused %s %s from %s", what, name.toUtf8().constData(),
             view_->url().toDisplayString().left(200).toUtf8().constData());
    return true;
}

// Sends no reply itself; the view and the call's id go along so that the call can be answered
// later.
void PageBridge::invoke(int id, const QString& name, const QString& args) {
    if (refuse("call", name)) return;
    App::instance().handle_invoke(view_, id, name.toStdString(), args);
}

void PageBridge::emitEvent(int id, const QString& name, const QString& payload) {
    if (refuse("event", name)) return;
    App::instance().handle_page_emit(view_, id, name.toStdString(), payload.toStdString());
}

// Only "drag" is known. Another name gets the same refusal as a drag that could not start, for
// example because the button is already up or the window is maximized.
void PageBridge::windowCall(int id, const QString& name, const QString&) {
    if (refuse("window call", name)) return;
    bool ok = false;
    if (name == "drag" && view_->window_of()) ok = view_->window_of()->start_drag();
    emit reply(id, ok, ok ? QStringLiteral("null") : QStringLiteral("window drag refused"));
}

// The channel number comes as a double, the number type of JavaScript, and is cut to an integer:
// 7.0 becomes 7. On success the address is sent as quoted JSON text, on failure the error as plain
// text.
void PageBridge::channelLink(int id, double channel) {
    if (refuse("channel link", QString::number(channel))) return;
    auto url = ChannelLinks::instance().offer(key_, static_cast<long long>(channel));
    if (!url) {
        emit reply(id, false, QString::fromStdString(url.error()));
        return;
    }
    emit reply(id, true, QString::fromStdString(json(*url).dump()));
}

AppPage::AppPage(QWebEngineProfile* profile, bool app_origin, QObject* parent)
    : QWebEnginePage(profile, parent), app_origin_(app_origin) {}

bool AppPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool main_frame) {
    // An app view holds the page object: it never leaves the app origin.
    if (app_origin_ && main_frame) return is_app_url(url);
    return QWebEnginePage::acceptNavigationRequest(url, type, main_frame);
}

void AppPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                       int line, const QString& source) {
    if (!g_echo_console) return;
    // Indexed by Qt's level values, 0 to 2, so the order must stay info, warning, error.
    static const char* names[] = {"info", "warning", "error"};
    fprintf(stderr, "[page %s] %s (%s:%d)\n", names[level], message.toUtf8().constData(),
            source.toUtf8().constData(), line);
}

WebView::WebView(std::string label, Window* window, QWebEngineProfile* profile, bool app_origin)
    : QWebEngineView(window), label_(std::move(label)), window_(window), app_origin_(app_origin) {
    auto* page = new AppPage(profile, app_origin, this);
    setPage(page);
    page->settings()->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
    // A new load makes both marks void, so an answer that arrives while it runs is dropped by
    // ask_ready.
    connect(this, &QWebEngineView::loadStarted, this, [this] {
        loaded_ = false;
        ready_ = false;
    });
    connect(this, &QWebEngineView::loadFinished, this, [this] { loaded_ = true; });
    if (app_origin) {
        bridge_ = new PageBridge(this);
        channel_ = new QWebChannel(this);
        channel_->registerObject(QStringLiteral("host"), bridge_);
        page->setWebChannel(channel_);
        QWebEngineScript script;
        script.setName(QStringLiteral("host"));
        script.setInjectionPoint(QWebEngineScript::DocumentCreation);
        // The main world is the one the page's own scripts run in; in another world they would not
        // see the object.
        script.setWorldId(QWebEngineScript::MainWorld);
        script.setRunsOnSubFrames(false);
        script.setSourceCode(host_script_source());
        page->scripts().insert(script);
        // about:blank never reaches acceptNavigationRequest (measured): a view that was led
        // there, by the page or through DevTools, goes straight back to its app page.
        connect(page, &QWebEnginePage::urlChanged, this, [this](const QUrl& url) {
            // Until a first app page has been shown there is nowhere to go back to, so an initial
            // blank address is left alone.
            if (is_app_url(url)) {
                last_app_url_ = url;
            } else if (last_app_url_.isValid()) {
                ChannelLinks::instance().drop_page(bridge_->key());
                qWarning("refused navigation of view %s to %s", label_.c_str(),
                         url.toDisplayString().left(200).toUtf8().constData());
                load(last_app_url_);
            }
        });
        // Last, so the hook finds the bridge and script in place. Window::add_view has not yet
        // listed the view at this point.
        if (g_app_view_hook) g_app_view_hook(*this);
    }
}

WebView::~WebView() = default;

// A foreign view gives false even when its address is in the app origin, as it has no bridge.
bool WebView::shows_app_origin() const {
    return app_origin_ && is_app_url(page()->url());
}

// At most one question is under way, so this can be called repeatedly while waiting.
void WebView::ask_ready() {
    if (!loaded_ || ready_ || asking_ready_) return;
    asking_ready_ = true;
    // The answer comes asynchronously and may find the view deleted.
    QPointer<WebView> self(this);
    page()->runJavaScript(QStringLiteral("document.documentElement.hasAttribute('data-ready')"),
                          [self](const QVariant& v) {
                              if (!self) return;
                              self->asking_ready_ = false;
                              if (!v.toBool() || !self->loaded_ || self->ready_) return;
                              self->ready_ = true;
                              // With 40 frames drawn so far, frames_since_ready() starts at 0 and
                              // gives 1 after the redraw below.
                              self->frames_at_ready_ = self->frames_;
                              // A page that is done may draw nothing more, and its last frame
                              // may have come before this answer.
                              self->redraw();
                          });
}

// Does nothing until childEvent has found the drawing widget. The update only schedules a frame,
// which is counted once rendered.
void WebView::redraw() {
    if (auto* q = qobject_cast<QQuickWidget*>(watched_.data())) q->quickWindow()->update();
}

QWidget* WebView::surface() const {
    return focusProxy();
}

void WebView::childEvent(QChildEvent* e) {
    QWebEngineView::childEvent(e);
    // The engine's drawing widget arrives once the page has a render surface; it is polished
    // when it is first shown.
    if (e->type() != QEvent::ChildPolished) return;
    auto* quick = qobject_cast<QQuickWidget*>(e->child());
    // Connecting to the same widget twice would count each of its frames double.
    if (!quick || quick == watched_) return;
    watched_ = quick;
    frames_ = 0;
    // Reset together with frames_, or a ready page would report a negative count: 0 - 40 after a
    // change of widget.
    frames_at_ready_ = 0;
    connect(quick->quickWindow(), &QQuickWindow::afterRendering, this, [this] { ++frames_; });
}

// For an app view "index.html" becomes the origin plus "/index.html", so the path is given without
// a leading slash.
void WebView::open(const QString& page_or_url) {
    if (app_origin_)
        load(QUrl(QString(kAppOrigin) + "/" + page_or_url));
    else
        load(QUrl(page_or_url));
}

}  // namespace fw
