#pragma once
// Commands that serve every page.
#include <optional>
#include <string>
#include <vector>

#include "json.h"

// The text after "--page=" of the first argument that starts with it, or none.
std::optional<std::string> start_page(const std::vector<std::string>& args);
json core_info_json(const std::vector<std::string>& args);

void register_base_commands();
