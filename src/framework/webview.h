#pragma once
// A web view of the program: an app-origin page with the page object, or a foreign page
// without it.
#include <QPointer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <cstdint>
#include <functional>
#include <string>

class QWebChannel;
class QWebEngineProfile;

namespace fw {

class Window;

// The one object a page sees over the web channel.
class PageBridge : public QObject {
    Q_OBJECT
  public:
    PageBridge(class WebView* view);
    ~PageBridge() override;

    Q_INVOKABLE void invoke(int id, const QString& name, const QString& args);
    Q_INVOKABLE void emitEvent(int id, const QString& name, const QString& payload);
    Q_INVOKABLE void windowCall(int id, const QString& name, const QString& args);
    // A one-time address for a link of the page's channel (see channel_link.h).
    Q_INVOKABLE void channelLink(int id, double channel);

    // True while the view shows the app origin: calls are honoured and replies, events and
    // channel messages delivered only then, never to a page that took its place.
    bool page_is_app() const;
    // Names this bridge's page among the links' owners; never reused.
    std::uint64_t key() const { return key_; }

  signals:
    void reply(int id, bool ok, const QString& text);
    // A long answer, to fetch from `path` (see keep_answer).
    void longReply(int id, const QString& path);
    void event(const QString& name, const QString& payload);
    void channelMessage(double id, const QString& text);

  private:
    bool refuse(const char* what, const QString& name) const;
    class WebView* view_;
    const std::uint64_t key_;
};

class AppPage : public QWebEnginePage {
    Q_OBJECT
  public:
    AppPage(QWebEngineProfile* profile, bool app_origin, QObject* parent);

  protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool main_frame) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                  int line, const QString& source) override;

  private:
    bool app_origin_;
};

class WebView : public QWebEngineView {
    Q_OBJECT
  public:
    // app_origin: the view shows only app pages and gets the page object.
    WebView(std::string label, Window* window, QWebEngineProfile* profile, bool app_origin);
    ~WebView() override;

    const std::string& label() const { return label_; }
    Window* window_of() const { return window_; }
    bool app_origin() const { return app_origin_; }
    PageBridge* bridge() const { return bridge_; }
    // Loads an app asset path ("index.html") or, for foreign views, any URL.
    void open(const QString& page_or_url);
    // The view's current address is in the app origin.
    bool shows_app_origin() const;
    // The widget the web engine draws the page into, once the page has one, and how many
    // frames it has drawn since then.
    QWidget* surface() const;
    long long frames_drawn() const { return frames_; }
    // A page that fills itself in after its load (its start's calls) marks its root element
    // data-ready once it has. Asks the loaded page whether it has (the answer comes later);
    // frames drawn since the mark was seen, 0 until then.
    void ask_ready();
    long long frames_since_ready() const { return ready_ ? frames_ - frames_at_ready_ : 0; }
    // Draws the page's latest frame once more, counted like any other: a page that has
    // stopped changing draws nothing by itself.
    void redraw();

  protected:
    void childEvent(QChildEvent* e) override;

  private:
    std::string label_;
    Window* window_;
    bool app_origin_;
    PageBridge* bridge_ = nullptr;
    QWebChannel* channel_ = nullptr;
    QUrl last_app_url_;  // where an app view goes back to when it is led away
    QPointer<QWidget> watched_;
    long long frames_ = 0;
    bool loaded_ = false;
    bool ready_ = false;
    bool asking_ready_ = false;
    long long frames_at_ready_ = 0;
};

// Called for every app-origin view as it is made (main thread).
void set_app_view_hook(std::function<void(WebView&)> fn);

// Texts seen in the console of app pages go to stderr when this is on (tests).
void set_echo_console(bool on);

}  // namespace fw
