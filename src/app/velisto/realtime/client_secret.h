#pragma once
// Short-lived client secrets of the realtime translation service, made with the stored key so
// that the page never holds the key itself.
#include <chrono>
#include <string>

#include "http_client.h"
#include "result.h"

inline constexpr const char* kRealtimeOrigin = "https://api.openai.com";
inline constexpr std::chrono::milliseconds kClientSecretLimit{30000};

// "vi" for exactly "vi", "en" for anything else.
std::string output_language(const std::string& language);
// The compact request body, keys in a fixed order.
std::string client_secret_body(const std::string& language);
// The error detail of a failed answer: error.message when there is one, else the body text,
// cut to 300 code points.
std::string error_detail(const std::string& body_text);
// The secret of a 2xx answer: "value", else client_secret.value.
Result<std::string> extract_secret(const std::string& body_text);

Result<std::string> create_realtime_client_secret(
    const std::string& language, HttpClient& http,
    std::chrono::milliseconds limit = kClientSecretLimit);
