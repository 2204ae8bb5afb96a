#pragma once
// Serves the embedded pages (Qt resources under :/renderer) as app://localhost/...
#include <QWebEngineUrlSchemeHandler>
#include <optional>
#include <string>

namespace fw {

// Registers the scheme; must run before the application object exists.
void register_app_scheme();

class AppSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
  public:
    AppSchemeHandler(std::string csp, QObject* parent = nullptr);
    void requestStarted(QWebEngineUrlRequestJob* job) override;

  private:
    std::string csp_;
};

// Long answers reach the page as the body of a request for app://localhost/__answer/{token}
// instead of a string inside the web channel's own JSON message: the bytes are copied once and
// parsed once. Each is read at most once, by an app page, and dropped when left unread.
inline constexpr int kLongAnswer = 32 * 1024;
// Keeps the answer's text and answers the path the page fetches it from.
QString keep_answer(std::string text);
// The text kept under the path, removed; none when unknown or already taken.
std::optional<std::string> take_answer(const QString& path);

// The HTML with a Content-Security-Policy meta tag as the first element of its head.
QByteArray with_csp_meta(const QByteArray& html, const std::string& csp);
// The MIME type served for a file name.
QByteArray mime_for(const QString& path);
// The resource path for an app URL path, or empty when it leaves the asset tree.
QString asset_path(const QString& url_path);

}  // namespace fw
