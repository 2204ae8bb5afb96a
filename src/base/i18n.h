#pragma once
// Interface texts in Vietnamese ("vi", default and fallback) and English ("en").
#include <string>
#include <string_view>

#include "json.h"

// The dictionary of a language: English for exactly "en", else Vietnamese; "_meta" included.
// An empty object if the compiled-in text does not parse.
const json& dictionary(std::string_view lang);
// The text of `key` in the current language, else in Vietnamese, else the key itself.
// Placeholders are left for the caller to fill.
std::string translate(std::string_view key);
// Stores the current language (callers pass a sanitised code; only "en" serves English).
void set_i18n_lang(std::string_view lang);
// The current language: "vi" until set.
std::string current_lang();
// The answer of i18n_get: `lang` when exactly "vi" or "en", else the current language.
json i18n_bundle(std::string_view lang);
// Replaces each {name} of `text` with vars[name] when present.
std::string fill_placeholders(std::string text, const json& vars);
