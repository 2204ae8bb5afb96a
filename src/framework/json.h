#pragma once
// Every JSON value of the program: object keys keep their insertion order and integers stay
// distinct from floats (5 is not 5.0).
#include <nlohmann/json.hpp>

using json = nlohmann::ordered_json;

// Serialises without ever throwing: invalid UTF-8 becomes U+FFFD.
inline std::string to_json_text(const json& v) {
    return v.dump(-1, ' ', false, json::error_handler_t::replace);
}
