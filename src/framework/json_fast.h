#pragma once
// A quicker reader for long JSON texts, such as command arguments holding a few hundred
// thousand byte numbers (3 s of audio), which the library's reader takes about 9 ms for. It
// reads only what it is sure to read exactly as parse_json_text does, and answers nothing for
// any other text (a \u escape, an integer beyond 64 bits, a number out of range, deep nesting,
// any error): the caller then reads the text with parse_json_text, which gives the error text.
#include <optional>
#include <string_view>

#include "json.h"

std::optional<json> parse_json_fast(std::string_view text);
