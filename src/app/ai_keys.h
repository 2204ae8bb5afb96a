#pragma once
// Entering provider keys without the companion application: a small window of the program's
// own that writes the credential the AI library reads, with the commands its page calls.
#include <functional>
#include <string>

#include "result.h"

inline constexpr const char* kAiKeysLabel = "ai_keys";

// Shows the key window (built on first use) at `provider`, or at the first provider when it
// is empty. Safe from any thread.
Result<void> open_ai_keys_window(const std::string& provider);
// Replaces the opener (tests); an empty function puts the window back.
void set_ai_keys_opener(std::function<Result<void>(const std::string&)> opener);

// ai_key_set and ai_keys_info.
void register_ai_key_commands();
