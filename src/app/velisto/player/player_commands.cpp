#include "player_commands.h"

#include <QFile>
#include <QWebEngineScript>

#include "commands.h"
#include "fit.h"
#include "http_server.h"
#include "i18n.h"
#include "main_thread.h"
#include "media_server.h"
#include "pickers.h"
#include "player_state.h"
#include "player_window.h"
#include "remote_proxy.h"
#include "webview.h"

namespace player {

namespace {

HttpServer* g_server = nullptr;

std::optional<std::string> embedded_asset(std::string_view path) {
    QFile f(":/renderer/" + QString::fromUtf8(path.data(), int(path.size())));
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    return f.readAll().toStdString();
}

bool host_is_player(const std::string* host) {
    if (!host) return false;
    if (host->size() != kHost.size()) return false;
    for (std::size_t i = 0; i < kHost.size(); ++i) {
        char c = (*host)[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != kHost[i]) return false;
    }
    return true;
}

}  // namespace

Response serve_player_http(const HttpRequest& http, const std::atomic<bool>* stopping) {
    // Only the web view, which knows the origin by its name, is served.
    if (!host_is_player(http.header("Host")))
        return simple_response(403, "text/plain", "forbidden");
    Request req;
    std::size_t q = http.target.find('?');
    req.path = http.target.substr(0, q);
    if (q != std::string::npos) req.query = http.target.substr(q + 1);
    if (const std::string* r = http.header("Range")) req.range = *r;
    ServerContext ctx;
    ctx.stream_files = true;
    ctx.lookup = [](std::string_view t) { return player_state().lookup(t); };
    ctx.asset = embedded_asset;
    ctx.proxy = [stopping](const std::string& a, const std::optional<ByteRange>& r) {
        ProxyOptions o;
        o.cancel = stopping;
        return proxy_remote_range(a, r, o);
    };
    return serve_player_request(ctx, req);
}

namespace {

// A script run in the content view without waiting for its result.
Result<json> run_in_content(const std::string& script) {
    fw::WebView* v = player_content_view(fw::App::instance());
    if (!v) return Err(translate("vl.err.noPlayer"));
    v->page()->runJavaScript(QString::fromStdString(script), QWebEngineScript::ApplicationWorld);
    return nullptr;
}

}  // namespace

void register_player_commands() {
    cmd::register_command("vl_player_navigate", cmd::Kind::Async,
                          [](const cmd::Invoke& inv) -> Result<json> {
                              VL_TRY(input, cmd::arg_string(inv, "input"));
                              if (auto r = open_player(fw::App::instance(), input); !r)
                                  return Err(r.error());
                              return nullptr;
                          });
    cmd::register_command("vl_player_open_file", cmd::Kind::Pool,
                          [](const cmd::Invoke&) -> Result<json> {
                              VL_TRY(path, pick_file_async(&pick_media_file));
                              if (!path) return nullptr;
                              if (auto r = open_player(fw::App::instance(), *path); !r)
                                  return Err(r.error());
                              return nullptr;
                          });
    cmd::register_command("vl_player_nav", cmd::Kind::Sync,
                          [](const cmd::Invoke& inv) -> Result<json> {
                              VL_TRY(action, cmd::arg_string(inv, "action"));
                              if (!player_content_view(fw::App::instance()))
                                  return Err(translate("vl.err.noPlayer"));
                              std::string script;
                              if (action == "back")
                                  script = "history.back()";
                              else if (action == "forward")
                                  script = "history.forward()";
                              else if (action == "reload")
                                  script = "location.reload()";
                              else
                                  return Err("action phai la back / forward / reload");
                              return run_in_content(script);
                          });
    cmd::register_command("vl_player_info", cmd::Kind::Sync,
                          [](const cmd::Invoke&) -> Result<json> {
                              json out = json::object();
                              out["open"] = player_window_exists(fw::App::instance());
                              auto info = player_state().info();
                              out["info"] = info ? info->to_json() : json(nullptr);
                              return out;
                          });
    cmd::register_command(
        "vl_player_control", cmd::Kind::Sync, [](const cmd::Invoke& inv) -> Result<json> {
            VL_TRY(c, cmd::arg_json_value(inv, "cmd"));
            if (!player_content_view(fw::App::instance())) return Err(translate("vl.err.noPlayer"));
            auto a = c.is_object() ? c.find("action") : c.end();
            bool ok = c.is_object() && a != c.end() && a->is_string() &&
                      (*a == "play" || *a == "pause" || *a == "seek" || *a == "rate");
            if (!ok) return Err("action khong hop le");
            return run_in_content("window.__vlControl && window.__vlControl(" + to_json_text(c) +
                                  ")");
        });
    register_picker_commands();
    set_open_player_handler([] { return open_player(fw::App::instance(), std::nullopt); });
}

void install_player(fw::App& app, std::function<void()>& stop_hook) {
    static HttpServer server(
        [](const HttpRequest& r) { return serve_player_http(r, &g_server->stopping()); });
    g_server = &server;
    if (auto port = server.start()) {
        app.add_host_rule(std::string("MAP ") + std::string(kHost) +
                          " 127.0.0.1:" + std::to_string(*port));
    } else {
        fprintf(stderr, "player server: %s\n", port.error().c_str());
    }
    stop_hook = [] {
        stop_pull_thread();
        g_server->stop();
    };
}

}  // namespace player
