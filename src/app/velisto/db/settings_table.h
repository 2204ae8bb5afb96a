#pragma once
// The translator module's key-value settings: any JSON value under a text key.
#include <string_view>

#include "connection.h"
#include "json.h"

namespace db {

// The stored value, or `fallback` when there is none or it cannot be read as JSON.
json setting_get(Connection& c, std::string_view key, json fallback);
Result<void> setting_set(Connection& c, std::string_view key, const json& value);

}  // namespace db
