#pragma once
// Interface texts in Vietnamese ("vi", default and fallback) and English ("en").
#include <string>
#include <string_view>

#include "json.h"

// The dictionary of a language ("vi" for any other code), "_meta" included.
const json& dictionary(std::string_view lang);
// The text of `key` in the current language, else in Vietnamese, else the key itself.
// Placeholders are left for the caller to fill.
std::string translate(std::string_view key);
// Sets the current language; any code other than "en" means "vi".
void set_i18n_lang(std::string_view lang);
// The current language: "vi" until set.
std::string current_lang();
// Replaces each {name} of `text` with vars[name] when present.
std::string fill_placeholders(std::string text, const json& vars);
