// The settings record and the text of settings.json: plain data, no state and no effects, so
// the file reader can be fuzzed on its own.
#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <set>

#include "json_read.h"
#include "settings.h"

namespace {

template <size_t N>
bool one_of(const std::string& v, const std::array<const char*, N>& list) {
    return std::any_of(list.begin(), list.end(), [&](const char* x) { return v == x; });
}

// The double whose shortest text is the float's shortest text, so the file shows "1.1", not
// "1.100000023841858".
double float_json_value(float f) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, f);
    double d = 0;
    std::from_chars(buf, r.ptr, d);
    return d;
}

float to_float(double d) {
    if (std::isnan(d)) return NAN;
    if (d > FLT_MAX) return INFINITY;
    if (d < -FLT_MAX) return -INFINITY;
    return static_cast<float>(d);
}

Result<void> read_text(const json& v, const char* key, std::string& out) {
    auto it = v.find(key);
    if (it == v.end()) return {};
    if (!it->is_string())
        return Err(std::string("invalid type for `") + key + "`: expected a string");
    out = it->get<std::string>();
    return {};
}

Result<void> read_bool(const json& v, const char* key, bool& out) {
    auto it = v.find(key);
    if (it == v.end()) return {};
    if (!it->is_boolean())
        return Err(std::string("invalid type for `") + key + "`: expected a boolean");
    out = it->get<bool>();
    return {};
}

}  // namespace

json default_app_section() {
    json app = json::object();
    app["hotkeys"] = {
        {"toggle", "Ctrl+Alt+KeyT"}, {"lock", "Ctrl+Alt+KeyO"}, {"hide", "Ctrl+Alt+KeyH"}};
    app["toolsDir"] = "";
    app["whisperDir"] = "";
    return app;
}

Settings default_settings() {
    Settings s;
    s.app = default_app_section();
    return s;
}

Settings sanitize_settings(Settings s) {
    if (!one_of(s.theme, kThemes)) s.theme = "dark";
    if (!one_of(s.accent, kAccents)) s.accent = "auto";
    if (!one_of(s.lang, kLangs)) s.lang = "vi";
    if (!std::isfinite(s.font_scale)) s.font_scale = 1.0f;
    s.font_scale = std::clamp(s.font_scale, kFontScaleMin, kFontScaleMax);
    if (!s.app.is_object()) s.app = json::object();
    const json defaults = default_app_section();
    for (auto& [k, v] : defaults.items())
        if (!s.app.contains(k)) s.app[k] = v;
    return s;
}

json settings_json(const Settings& s) {
    json j = json::object();
    j["theme"] = s.theme;
    j["accent"] = s.accent;
    j["lang"] = s.lang;
    j["font_scale"] = std::isfinite(s.font_scale) ? json(float_json_value(s.font_scale)) : json();
    j["autostart"] = s.autostart;
    j["start_hidden"] = s.start_hidden;
    j["close_to_tray"] = s.close_to_tray;
    j["app"] = s.app;
    return j;
}

std::string serialize_settings(const Settings& s) {
    return settings_json(s).dump();
}

std::string settings_file_text(const Settings& s) {
    return settings_json(s).dump(2);
}

Result<Settings> settings_from_json(const json& v) {
    if (!v.is_object()) return Err("invalid type: expected a settings object");
    Settings s = default_settings();
    if (auto r = read_text(v, "theme", s.theme); !r) return Err(r.error());
    if (auto r = read_text(v, "accent", s.accent); !r) return Err(r.error());
    if (auto r = read_text(v, "lang", s.lang); !r) return Err(r.error());
    if (auto it = v.find("font_scale"); it != v.end()) {
        if (!it->is_number()) return Err("invalid type for `font_scale`: expected a number");
        s.font_scale = to_float(it->get<double>());
    }
    if (auto r = read_bool(v, "autostart", s.autostart); !r) return Err(r.error());
    if (auto r = read_bool(v, "start_hidden", s.start_hidden); !r) return Err(r.error());
    if (auto r = read_bool(v, "close_to_tray", s.close_to_tray); !r) return Err(r.error());
    if (auto it = v.find("app"); it != v.end()) {
        if (!it->is_object()) return Err("invalid type for `app`: expected an object");
        s.app = *it;
    }
    return s;
}

Result<Settings> parse_settings_file(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") return Err("the file starts with a byte-order mark");
    static const std::set<std::string> known = {"theme",         "accent",    "lang",
                                                "font_scale",    "autostart", "start_hidden",
                                                "close_to_tray", "app"};
    std::set<std::string> seen;
    std::string dup;
    auto cb = [&](int depth, json::parse_event_t ev, json& parsed) {
        if (depth == 1 && ev == json::parse_event_t::key && parsed.is_string()) {
            const auto& k = parsed.get_ref<const std::string&>();
            if (known.count(k) && !seen.insert(k).second && dup.empty()) dup = k;
        }
        return true;
    };
    VL_TRY(v, parse_json_text<json>(text, cb));
    if (!dup.empty()) return Err("duplicate field `" + dup + "`");
    return settings_from_json(v);
}
