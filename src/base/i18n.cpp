/*
 * Serves the interface texts from two JSON dictionaries compiled in as Qt resources. Each is
 * parsed once, on first use, and then only read, so lookups share it without a lock. The current
 * language is the one mutable state; it has its own mutex and is handed out as a copy.
 */
#include "i18n.h"

#include <QFile>
#include <mutex>

namespace {

std::mutex g_lang_mu;
std::string g_lang;  // empty until setup sets it

json load(const char* path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return json::object();
    QByteArray data = f.readAll();
    // The last argument turns exceptions off: bad text gives a discarded value, which is not an
    // object and so becomes an empty dictionary.
    json d = json::parse(data.begin(), data.end(), nullptr, false);
    return d.is_object() ? d : json::object();
}

}  // namespace

const json& dictionary(std::string_view lang) {
    static const json vi = load(":/i18n/vi.json");
    static const json en = load(":/i18n/en.json");
    return lang == "en" ? en : vi;
}

std::string translate(std::string_view key) {
    const std::string k(key);
    // A key whose value is not a string counts as missing, so the search moves on to Vietnamese.
    for (const json* d : {&dictionary(current_lang()), &dictionary("vi")}) {
        auto it = d->find(k);
        if (it != d->end() && it->is_string()) return it->get<std::string>();
    }
    return k;
}

void set_i18n_lang(std::string_view lang) {
    std::lock_guard lk(g_lang_mu);
    g_lang = std::string(lang);
}

std::string current_lang() {
    std::lock_guard lk(g_lang_mu);
    return g_lang.empty() ? "vi" : g_lang;
}

json i18n_bundle(std::string_view lang) {
    std::string code = (lang == "vi" || lang == "en") ? std::string(lang) : current_lang();
    json b = json::object();
    b["lang"] = code;
    b["dict"] = dictionary(code);
    b["fallback"] = dictionary("vi");
    b["languages"] = json::array(
        {{{"code", "vi"}, {"name", "Tiếng Việt"}}, {{"code", "en"}, {"name", "English"}}});
    return b;
}

// One pass from left to right; inserted values are not scanned again. With n = 3, "{n} of {x}"
// becomes "3 of {x}": unknown or null names keep their braces. Values that are not strings are
// written as JSON text.
std::string fill_placeholders(std::string text, const json& vars) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        size_t open = text.find('{', i);
        if (open == std::string::npos) break;
        size_t close = text.find('}', open + 1);
        if (close == std::string::npos) break;
        std::string name = text.substr(open + 1, close - open - 1);
        out.append(text, i, open - i);
        auto it = vars.is_object() ? vars.find(name) : vars.end();
        if (it != vars.end() && !it->is_null())
            out += it->is_string() ? it->get<std::string>() : it->dump();
        else
            out.append(text, open, close - open + 1);
        i = close + 1;
    }
    // Copies what follows the last placeholder, including an opening brace that is not closed.
    out.append(text, i, std::string::npos);
    return out;
}
