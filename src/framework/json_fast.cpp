/*
 * Parses common JSON text in one pass and gives up with an empty result on anything it does not
 * handle, so an empty result means the text may still be valid. One cursor moves through the text:
 * value() picks a reader by the first character, and the object and array readers call it again
 * for their members, one depth deeper. On success each reader leaves the cursor just past what it
 * read. After a failure the cursor and the output are left half done, and both are dropped.
 */
#include "json_fast.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

#include "json_read.h"
#include "utf8_scan.h"

namespace {

class Reader {
  public:
    // Holds pointers into the text without copying it, so the text must outlive the Reader.
    explicit Reader(std::string_view t) : p_(t.data()), end_(t.data() + t.size()) {}

    bool document(json& out) {
        skip_space();
        if (!value(out, 0)) return false;
        skip_space();
        // Text left over after the value fails: {} x is refused.
        return p_ == end_;
    }

  private:
    const char* p_;
    const char* end_;

    void skip_space() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }

    bool word(std::string_view w) {
        if (std::size_t(end_ - p_) < w.size() || std::string_view(p_, w.size()) != w) return false;
        p_ += w.size();
        return true;
    }

    bool value(json& out, int depth) {
        if (p_ == end_) return false;
        switch (*p_) {
            case '{':
                return object(out, depth + 1);
            case '[':
                return array(out, depth + 1);
            case '"': {
                std::string s;
                if (!string(s)) return false;
                out = std::move(s);
                return true;
            }
            case 't':
                // The value is set before the word is checked; that is enough because a false
                // result discards the whole document.
                out = true;
                return word("true");
            case 'f':
                out = false;
                return word("false");
            case 'n':
                out = nullptr;
                return word("null");
            default:
                return number(out);
        }
    }

    // Opens a container at p_: false when it nests too deep; `empty` when it closes at once.
    bool open(char close, int depth, bool& empty) {
        // The outermost container has depth 1. The limit bounds the recursion, and so the stack.
        if (depth > kMaxJsonDepth) return false;
        ++p_;
        skip_space();
        empty = p_ < end_ && *p_ == close;
        if (empty) ++p_;
        return true;
    }

    // After a member: `more` when a comma follows, the container closed when `close` does.
    bool after_member(char close, bool& more) {
        skip_space();
        if (p_ == end_ || (*p_ != ',' && *p_ != close)) return false;
        // Either character is consumed here: after a comma the cursor is before the next member,
        // after the closing character it is past the container.
        more = *p_++ == ',';
        return true;
    }

    bool object(json& out, int depth) {
        out = json::object();
        bool empty = false;
        if (!open('}', depth, empty)) return false;
        for (bool more = !empty; more;) {
            skip_space();
            // After a comma a key must follow, so {"a":1,} fails here.
            if (p_ == end_ || *p_ != '"') return false;
            std::string key;
            if (!string(key)) return false;
            skip_space();
            if (p_ == end_ || *p_ != ':') return false;
            ++p_;
            skip_space();
            // A repeated key keeps its first place and takes the last value, as the library's.
            if (!value(out[key], depth) || !after_member('}', more)) return false;
        }
        return true;
    }

    // The common member of a long list, a small unsigned integer right before a comma or the
    // end, read without the general number path.
    bool small_unsigned(json::array_t& list) {
        // A leading 0 is left to number(). At most 18 digits are read, which always fits in 64
        // bits; with 19 digits the loop stops at a digit, the check below fails and p_ has not
        // moved, so number() starts over.
        if (p_ == end_ || *p_ < '1' || *p_ > '9') return false;
        const char* q = p_;
        std::uint64_t v = 0;
        for (int n = 0; q < end_ && *q >= '0' && *q <= '9' && n < 18; ++n)
            v = v * 10 + (*q++ - '0');
        // Anything but a direct comma or bracket goes the general way: 12 before a comma is taken
        // here, but 1.5 stops at the point and is read by number().
        if (q == end_ || (*q != ',' && *q != ']')) return false;
        p_ = q;
        list.emplace_back(v);
        return true;
    }

    bool array(json& out, int depth) {
        out = json::array();
        auto& list = out.get_ref<json::array_t&>();
        bool empty = false;
        if (!open(']', depth, empty)) return false;
        for (bool more = !empty; more;) {
            skip_space();
            if (!small_unsigned(list)) {
                // The member is built in place. Nothing is added to this list while value() fills
                // it, so the reference stays valid. For [1,] value() meets the bracket and fails.
                list.emplace_back();
                if (!value(list.back(), depth)) return false;
            }
            if (!after_member(']', more)) return false;
        }
        return true;
    }

    // One UTF-8 sequence starting at p_ (a byte of 0x80 or more), checked as the library does:
    // shortest form only, no surrogates, nothing past U+10FFFF.
    bool utf8(std::string& s) {
        const Utf8Step step = scan_utf8(std::string_view(p_, std::size_t(end_ - p_)), 0);
        if (!step.valid) return false;
        s.append(p_, step.length);
        p_ += step.length;
        return true;
    }

    bool string(std::string& s) {
        ++p_;  // the opening quote
        for (;;) {
            // Plain ASCII is copied in runs rather than byte by byte. The casts matter where char
            // is signed: a byte such as 0xC3 would be negative there and be taken for a control
            // character.
            const char* run = p_;
            while (p_ < end_ && *p_ != '"' && *p_ != '\\' &&
                   static_cast<unsigned char>(*p_) >= 0x20 &&
                   static_cast<unsigned char>(*p_) < 0x80)
                ++p_;
            s.append(run, std::size_t(p_ - run));
            if (p_ == end_) return false;
            const unsigned char c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                return true;
            }
            // JSON wants control characters escaped, so a raw line break fails.
            if (c < 0x20) return false;
            if (c >= 0x80) {
                if (!utf8(s)) return false;
                continue;
            }
            // A backslash.
            if (end_ - p_ < 2) return false;
            switch (p_[1]) {
                case '"':
                    s += '"';
                    break;
                case '\\':
                    s += '\\';
                    break;
                case '/':
                    s += '/';
                    break;
                case 'b':
                    s += '\b';
                    break;
                case 'f':
                    s += '\f';
                    break;
                case 'n':
                    s += '\n';
                    break;
                case 'r':
                    s += '\r';
                    break;
                case 't':
                    s += '\t';
                    break;
                default:
                    return false;  // \u and anything else: the library's reader decides
            }
            // Each escape accepted above is two bytes long.
            p_ += 2;
        }
    }

    bool number(json& out) {
        // The syntax is checked by hand first, because from_chars also takes forms that JSON
        // forbids, such as 01 or nan.
        const char* start = p_;
        const bool negative = p_ < end_ && *p_ == '-';
        if (negative) ++p_;
        if (p_ == end_) return false;
        if (*p_ == '0') {
            // Only a fraction or an exponent may continue a leading 0: for 01 the cursor stops at
            // the 1 and the caller fails there.
            ++p_;
        } else if (*p_ >= '1' && *p_ <= '9') {
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        } else {
            return false;
        }
        bool integer = true;
        if (p_ < end_ && *p_ == '.') {
            integer = false;
            ++p_;
            const char* digits = p_;
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
            if (p_ == digits) return false;
        }
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            integer = false;
            ++p_;
            if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            const char* digits = p_;
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
            if (p_ == digits) return false;
        }
        if (integer) {
            // Signed when written with a minus, unsigned otherwise; one that does not fit is
            // left to the library's reader (which makes it a float).
            if (negative) {
                std::int64_t v = 0;
                auto r = std::from_chars(start, p_, v);
                if (r.ec != std::errc() || r.ptr != p_) return false;
                out = v;
            } else {
                std::uint64_t v = 0;
                // 18446744073709551615 still fits; one more is out of range and fails.
                auto r = std::from_chars(start, p_, v);
                if (r.ec != std::errc() || r.ptr != p_) return false;
                out = v;
            }
            return true;
        }
        // 5.0 comes here and stays a float; 1e999 is out of range and fails.
        double d = 0;
        auto r = std::from_chars(start, p_, d);
        if (r.ec != std::errc() || r.ptr != p_ || !std::isfinite(d)) return false;
        out = d;
        return true;
    }
};

}  // namespace

std::optional<json> parse_json_fast(std::string_view text) {
    json out;
    Reader r(text);
    if (!r.document(out)) return std::nullopt;
    return out;
}
