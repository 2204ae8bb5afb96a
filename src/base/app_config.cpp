/*
 * Builds the framework configuration: product data, the page's content security policy and one
 * window, "main".
 */
#include "app_config.h"

std::string content_security_policy() {
    // The pieces form one string, so the blank before kRealtimeOrigin and the semicolon after it
    // keep the connect-src list intact.
    return std::string("default-src 'self'; ") +
           "connect-src 'self' ipc: http://ipc.localhost http://127.0.0.1:* ws://127.0.0.1:* " +
           kRealtimeOrigin +
           "; script-src 'self'; img-src 'self' data: blob:; media-src 'self' blob:; "
           "style-src 'self' 'unsafe-inline'; font-src 'self'; object-src 'none'; frame-src 'none'";
}

fw::AppConfig build_app_config() {
    fw::AppConfig cfg;
    cfg.product_name = kProductName;
    cfg.version = kVersion;
    cfg.identifier = kIdentifier;
    cfg.csp = content_security_policy();
    fw::WindowConfig main;
    main.label = "main";
    main.page = "index.html";
    main.title = kProductName;
    main.width = 1080;
    main.height = 780;
    main.min_width = 760;
    main.min_height = 520;
    main.auto_create = true;
    main.center = true;
    // Created invisible; show_main_when_ready finds it by the label "main" and waits for its
    // content before calling the show hook.
    main.visible = false;
    main.decorations = false;
    main.focus = false;
    cfg.windows.push_back(main);
    return cfg;
}

const fw::WindowConfig* window_config(const fw::AppConfig& cfg, const std::string& label) {
    for (const auto& w : cfg.windows)
        if (w.label == label) return &w;
    return nullptr;
}
