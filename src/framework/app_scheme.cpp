#include "app_scheme.h"

#include <QBuffer>
#include <QFile>
#include <QRandomGenerator>
#include <QUrl>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include <chrono>
#include <map>
#include <mutex>

#include "config.h"

namespace fw {

namespace {

constexpr std::string_view kAnswerPrefix = "/__answer/";

struct KeptAnswer {
    std::string text;
    std::chrono::steady_clock::time_point at;
};

struct AnswerStore {
    std::mutex mu;
    std::map<QString, KeptAnswer> answers;
};

AnswerStore& answer_store() {
    static auto* s = new AnswerStore();
    return *s;
}

}  // namespace

QString keep_answer(std::string text) {
    quint64 r[2];
    QRandomGenerator::system()->fillRange(r);
    QString path = QString::fromLatin1(kAnswerPrefix.data(), kAnswerPrefix.size()) +
                   QString::number(r[0], 16) + QString::number(r[1], 16);
    auto now = std::chrono::steady_clock::now();
    auto& s = answer_store();
    std::lock_guard lk(s.mu);
    // A page that went away before reading its answer leaves it here for a minute at most.
    for (auto it = s.answers.begin(); it != s.answers.end();)
        it = now - it->second.at > std::chrono::minutes(1) ? s.answers.erase(it) : std::next(it);
    s.answers[path] = {std::move(text), now};
    return path;
}

std::optional<std::string> take_answer(const QString& path) {
    auto& s = answer_store();
    std::lock_guard lk(s.mu);
    auto it = s.answers.find(path);
    if (it == s.answers.end()) return std::nullopt;
    std::string text = std::move(it->second.text);
    s.answers.erase(it);
    return text;
}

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
    if (url.path().startsWith(QLatin1String(kAnswerPrefix.data(), kAnswerPrefix.size()))) {
        // Only the app's own pages read answers; the path is unguessable and read once.
        const QUrl from = job->initiator();
        auto text = from.scheme() == kAppScheme && from.host() == "localhost"
                        ? take_answer(url.path())
                        : std::nullopt;
        if (!text) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        auto* buf = new QBuffer(job);
        buf->setData(QByteArray::fromStdString(*text));
        buf->open(QIODevice::ReadOnly);
        job->reply("application/json", buf);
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
