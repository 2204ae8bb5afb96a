#include "app_scheme.h"

#include <QBuffer>
#include <QFile>
#include <QUrl>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "config.h"

namespace fw {

void register_app_scheme() {
    QWebEngineUrlScheme s(kAppScheme);
    s.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    s.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalAccessAllowed |
               QWebEngineUrlScheme::CorsEnabled |
               QWebEngineUrlScheme::ContentSecurityPolicyIgnored);
    QWebEngineUrlScheme::registerScheme(s);
}

AppSchemeHandler::AppSchemeHandler(std::string csp, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), csp_(std::move(csp)) {}

QByteArray mime_for(const QString& path) {
    static const std::pair<const char*, const char*> table[] = {
        {".html", "text/html"},        {".js", "text/javascript"}, {".mjs", "text/javascript"},
        {".css", "text/css"},          {".svg", "image/svg+xml"},  {".png", "image/png"},
        {".json", "application/json"}, {".woff2", "font/woff2"},   {".txt", "text/plain"},
        {".wav", "audio/wav"},         {".ico", "image/x-icon"},
    };
    for (auto& [ext, mime] : table)
        if (path.endsWith(QLatin1String(ext), Qt::CaseInsensitive)) return mime;
    return "application/octet-stream";
}

QString asset_path(const QString& url_path) {
    QString p = url_path;
    if (p.isEmpty() || p == "/") p = "/index.html";
    // Resource paths have no "..": refuse anything that tries to climb.
    const auto parts = p.split('/', Qt::SkipEmptyParts);
    for (const auto& part : parts)
        if (part == ".." || part == ".") return {};
    return ":/renderer/" + parts.join('/');
}

QByteArray with_csp_meta(const QByteArray& html, const std::string& csp) {
    QByteArray attr = QString::fromStdString(csp).toHtmlEscaped().toUtf8();
    QByteArray meta = "<meta http-equiv=\"Content-Security-Policy\" content=\"" + attr + "\">";
    int head = html.indexOf("<head");
    if (head >= 0) {
        int close = html.indexOf('>', head);
        if (close >= 0) return html.left(close + 1) + meta + html.mid(close + 1);
    }
    // No head: the parser opens one for a leading meta, before any script.
    int doctype = html.startsWith("<!") ? html.indexOf('>') + 1 : 0;
    return html.left(doctype) + meta + html.mid(doctype);
}

void AppSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    if (url.host() != "localhost") {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    QString path = asset_path(url.path());
    QFile f(path);
    if (path.isEmpty() || !f.open(QIODevice::ReadOnly)) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    QByteArray data = f.readAll();
    QByteArray mime = mime_for(path);
    if (mime == "text/html") data = with_csp_meta(data, csp_);
    auto* buf = new QBuffer(job);
    buf->setData(data);
    buf->open(QIODevice::ReadOnly);
    job->reply(mime, buf);
}

}  // namespace fw
