#pragma once
// The pages' view of the AI settings: ai_config and ai_open, and the AI library's log hook.
#include <functional>

// Registers ai_config, ai_open and vl_create_token, and fills the start-up step that hands the
// log writer to the AI library.
void register_ai_commands(std::function<void()>& install_ai_log_hook);
