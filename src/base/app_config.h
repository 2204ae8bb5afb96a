#pragma once
// The configuration the program is built with: product, windows, page policy.
#include <string>

#include "config.h"

inline constexpr const char* kProductName = "Zorvan Velisto";
inline constexpr const char* kVersion = "0.1.1";
inline constexpr const char* kIdentifier = "com.zorvan.velisto";
// The realtime translation service's API origin (page policy and the client-secret request).
inline constexpr const char* kRealtimeOrigin = "https://api.openai.com";

std::string content_security_policy();
// The framework configuration: product and the one auto-created window, "main".
fw::AppConfig build_app_config();
// The configuration entry of a window, or null.
const fw::WindowConfig* window_config(const fw::AppConfig& cfg, const std::string& label);
