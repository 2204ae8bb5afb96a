/*
 * Locates the suite's settings file, loads a JSON file and looks up strings in a parsed tree,
 * reporting each failed read or lookup as an empty optional without a reason.
 */
#include "zorvan_ai/suite.h"

#include <fstream>
#include <sstream>

#include "zorvan_ai/text.h"

namespace fs = std::filesystem;

namespace zai {

fs::path suite_settings_path() {
    return roaming_dir() / kSuiteFolder / "settings.json";
}

std::optional<json> read_json_object_file(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return std::nullopt;
    std::stringstream s;
    s << f.rdbuf();
    if (f.bad()) return std::nullopt;
    std::string text = s.str();
    if (!valid_utf8(text)) return std::nullopt;
    return parse_ai_config(text);
}

// Walks down one object level per key; a missing key, a non-object on the way or a non-string at
// the end gives nullopt. With no keys, root itself must be a string.
std::optional<std::string> json_text_at(const json& root,
                                        std::initializer_list<std::string_view> keys) {
    const json* at = &root;
    for (std::string_view k : keys) {
        if (!at->is_object()) return std::nullopt;
        auto it = at->find(std::string(k));
        if (it == at->end()) return std::nullopt;
        at = &*it;
    }
    if (!at->is_string()) return std::nullopt;
    return at->get<std::string>();
}

}  // namespace zai
