#pragma once
// The one JSON reader of the program: command arguments, page events, settings.json, ai.json,
// stored settings and transcripts all parse through it (long command arguments try the quicker
// reader of json_fast.h first, which gives way to this one). It refuses nesting deeper than
// kMaxJsonDepth while parsing, because a parsed value is copied, printed and compared
// recursively: a few hundred thousand nested brackets would overflow the stack.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "result.h"

inline constexpr int kMaxJsonDepth = 256;

namespace json_read_detail {

// Forwards every event to the library's own value builder and counts open arrays and objects.
template <class J, class Builder>
class DepthLimit {
  public:
    using number_integer_t = typename J::number_integer_t;
    using number_unsigned_t = typename J::number_unsigned_t;
    using number_float_t = typename J::number_float_t;
    using string_t = typename J::string_t;
    using binary_t = typename J::binary_t;

    explicit DepthLimit(Builder& b) : b_(b) {}

    bool null() { return b_.null(); }
    bool boolean(bool v) { return b_.boolean(v); }
    bool number_integer(number_integer_t v) { return b_.number_integer(v); }
    bool number_unsigned(number_unsigned_t v) { return b_.number_unsigned(v); }
    bool number_float(number_float_t v, const string_t& s) { return b_.number_float(v, s); }
    bool string(string_t& v) { return b_.string(v); }
    bool binary(binary_t& v) { return b_.binary(v); }
    bool key(string_t& v) { return b_.key(v); }
    bool start_object(std::size_t n) { return open() && b_.start_object(n); }
    bool start_array(std::size_t n) { return open() && b_.start_array(n); }
    bool end_object() { return close() && b_.end_object(); }
    bool end_array() { return close() && b_.end_array(); }
    template <class Exception>
    bool parse_error(std::size_t pos, const std::string& token, const Exception& ex) {
        return b_.parse_error(pos, token, ex);
    }

    bool too_deep() const { return too_deep_; }

  private:
    bool open() {
        if (++depth_ <= kMaxJsonDepth) return true;
        too_deep_ = true;
        return false;
    }
    bool close() {
        --depth_;
        return true;
    }

    Builder& b_;
    int depth_ = 0;
    bool too_deep_ = false;
};

template <class J, class Builder>
Result<J> run(std::string_view text, J& out, Builder& builder) {
    DepthLimit<J, Builder> sax(builder);
    try {
        J::sax_parse(text.begin(), text.end(), &sax);
    } catch (const typename J::exception& e) {
        return Err(e.what());
    }
    if (sax.too_deep())
        return Err("JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    return std::move(out);
}

}  // namespace json_read_detail

// The value of a JSON text, or the reader's error text.
template <class J>
Result<J> parse_json_text(std::string_view text) {
    J out;
    nlohmann::detail::json_sax_dom_parser<J> builder(out, true);
    return json_read_detail::run(text, out, builder);
}

// The same with the library's parse callback (sees every event with its depth).
template <class J>
Result<J> parse_json_text(std::string_view text, typename J::parser_callback_t cb) {
    J out;
    nlohmann::detail::json_sax_dom_callback_parser<J> builder(out, std::move(cb), true);
    auto r = json_read_detail::run(text, out, builder);
    if (r && r->is_discarded()) *r = nullptr;  // as the library's own parse does
    return r;
}
