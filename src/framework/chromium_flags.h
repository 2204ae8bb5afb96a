#pragma once
// Chromium reads its switches from QTWEBENGINE_CHROMIUM_FLAGS; once that variable is set at
// all, switches on argv are dropped. The program's own switches are merged into it, keeping
// what the environment already holds.
#include <string>
#include <string_view>
#include <vector>

namespace fw {

// A switch given twice keeps only the last, so host rules are folded into one list.
std::string merge_chromium_flags(const std::string& existing, const std::vector<std::string>& flags,
                                 const std::vector<std::string>& host_rules);

// The switch `name` ("--disable-gpu") is among `flags`, alone or with a value.
bool has_chromium_switch(const std::string& flags, std::string_view name);

}  // namespace fw
