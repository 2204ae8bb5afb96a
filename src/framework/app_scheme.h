#pragma once
// Serves the embedded pages (Qt resources under :/renderer) as app://localhost/...
#include <QWebEngineUrlSchemeHandler>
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

// The HTML with a Content-Security-Policy meta tag as the first element of its head.
QByteArray with_csp_meta(const QByteArray& html, const std::string& csp);
// The MIME type served for a file name.
QByteArray mime_for(const QString& path);
// The resource path for an app URL path, or empty when it leaves the asset tree.
QString asset_path(const QString& url_path);

}  // namespace fw
