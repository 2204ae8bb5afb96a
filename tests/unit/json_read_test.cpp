/*
 * Checks two readers of JSON text. parse_json_text gives a value or an error text and bounds the
 * nesting at kMaxJsonDepth; parse_json_fast gives a value or nothing. The first tests pin the
 * limit, the errors and the callback of parse_json_text, and the last one then uses it as the
 * yardstick for the quicker reader. A fault in the first reader can therefore show up in the last
 * test as well.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "json.h"
#include "json_fast.h"
#include "json_read.h"

namespace {

// nested(2) gives "[[1]]": the depth counts the brackets, not the value inside.
std::string nested(int depth, const std::string& inner = "1") {
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

}  // namespace

TEST(JsonRead, RefusesNestingBeyondTheLimitWhileParsing) {
    const std::string too_deep = "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
    struct Case {
        const char* name;
        std::string text;
        bool ok;
    };
    // Depth is the number of containers open at once. The object case opens the limit in arrays
    // plus one object, so it is one too deep. The sibling case holds nearly twice the limit in
    // brackets, yet no more than 1 + (limit - 1) are open together.
    const Case cases[] = {
        {"at the limit", nested(kMaxJsonDepth), true},
        {"one level more", nested(kMaxJsonDepth + 1), false},
        {"objects count too",
         std::string(kMaxJsonDepth, '[') + "{\"a\":1}" + std::string(kMaxJsonDepth, ']'), false},
        {"siblings do not add up",
         "[" + nested(kMaxJsonDepth - 1) + "," + nested(kMaxJsonDepth - 1) + "]", true},
        {"brackets inside strings are text", "[\"" + std::string(5000, '[') + "\"]", true},
        // What crashed the program: 100,000 levels in 200 KB, never closed.
        {"a huge open nest", std::string(100000, '['), false},
        {"a huge closed nest", nested(100000), false},
    };
    for (const auto& c : cases) {
        auto r = parse_json_text<json>(c.text);
        ASSERT_EQ(bool(r), c.ok) << c.name;
        if (!c.ok) {
            EXPECT_NE(r.error().find(too_deep), std::string::npos) << c.name << r.error();
        }
    }
    // The same limit for the other value type.
    EXPECT_FALSE(parse_json_text<nlohmann::json>(nested(kMaxJsonDepth + 1)));
    EXPECT_TRUE(parse_json_text<nlohmann::json>(nested(kMaxJsonDepth)));
}

TEST(JsonRead, OtherInputReadsAsTheLibraryReadsIt) {
    // The dump shows that keys keep their written order, z before a, and that 1.0 stays a float
    // instead of turning into 1.
    auto v = parse_json_text<json>(R"({"z":1,"a":[1.0,2],"m":null})");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->dump(), R"({"z":1,"a":[1.0,2],"m":null})");
    for (const char* bad : {"", "{", "{\"a\":1} trailing", "[1,]", "nul"}) {
        auto r = parse_json_text<json>(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_NE(r.error().find("[json.exception.parse_error"), std::string::npos) << r.error();
    }
}

TEST(JsonRead, CallbackSeesEventsAndDepthIsStillBounded) {
    int keys = 0;
    // Keys of the outer object come at depth 1 and "b" at depth 2, so a and c make the count 2.
    // Returning true keeps the value; false would drop it from the result.
    auto count = [&](int depth, json::parse_event_t ev, json&) {
        if (depth == 1 && ev == json::parse_event_t::key) ++keys;
        return true;
    };
    auto v = parse_json_text<json>(R"({"a":{"b":1},"c":2})", count);
    ASSERT_TRUE(v);
    EXPECT_EQ(keys, 2);
    EXPECT_EQ(v->dump(), R"({"a":{"b":1},"c":2})");
    // One object around the limit in arrays is one level too many, so passing a callback must not
    // bypass the limit.
    EXPECT_FALSE(parse_json_text<json>("{\"a\":" + nested(kMaxJsonDepth) + "}", count));
}

// The quicker reader gives exactly the library's value, kinds of number included, or gives way.
TEST(JsonFast, ReadsWhatTheLibraryReadsOrGivesWay) {
    struct Case {
        const char* name;
        std::string text;
        bool read;  // by the quicker reader
    };
    std::string audio = "{\"sessionId\":7,\"audio\":[";
    // The mask keeps each number within 0 to 255 and mixes lengths of one to three digits: 0, 37,
    // 74, 111, and for i = 7, 259 & 255 = 3.
    for (int i = 0; i < 2000; ++i) audio += (i ? "," : "") + std::to_string((i * 37) & 255);
    audio += "],\"mediaTime\":12.5}";
    const Case cases[] = {
        {"a byte list among other arguments", audio, true},
        {"numbers of every kind",
         "[0,-0,1,-1,18446744073709551615,-9223372036854775808,0.5,-2.5e-3,1E2,1e+2,5e-324,"
         "123456789012345678,1234567890123456789]",
         true},
        {"spaces everywhere", " { \"a\" : [ 1 , 2 ,3 ] , \"b\" :\t{ } ,\"c\":[ ] }\r\n", true},
        {"literals", "[true,false,null]", true},
        {"strings with escapes and UTF-8",
         "[\"a\\\"b\\\\c\\/d\\b\\f\\n\\r\\t\",\"Tiếng Việt ✓ 😀\"]", true},
        {"a repeated key keeps its place, takes the last value", "{\"a\":1,\"b\":2,\"a\":3}", true},
        {"nesting at the limit", std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']'),
         true},
        {"a \\u escape", "[\"\\u00e9\"]", false},
        {"beyond 64 bits", "[18446744073709551616]", false},
        {"below the signed range", "[-9223372036854775809]", false},
        {"too large a float", "[1e400]", false},
        {"too small a float", "[1e-400]", false},
        {"a leading zero", "[01]", false},
        {"a bare minus", "[-]", false},
        {"a dot without digits", "[1.]", false},
        {"a control character in a string", std::string("[\"a\x01\"]"), false},
        {"an overlong UTF-8 form", std::string("[\"\xC0\xAF\"]"), false},
        {"a surrogate in UTF-8", std::string("[\"\xED\xA0\x80\"]"), false},
        {"a cut UTF-8 sequence", std::string("[\"\xE2\x9C\"]"), false},
        {"a byte order mark", std::string("\xEF\xBB\xBF[1]"), false},
        {"a trailing comma", "[1,2,]", false},
        {"text after the value", "[1] x", false},
        {"an unclosed object", "{\"a\":1", false},
        {"nothing", "", false},
        {"nesting beyond the limit",
         std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']'), false},
    };
    // Lists the type number of each value, containers before their contents: [1,-1,0.5] gives
    // "2657". The dump alone cannot tell a signed 1 from an unsigned 1, as both print the same.
    // Object keys are left out here, since the dump compares them.
    const auto kinds = [](const json& v) {
        std::string out;
        std::function<void(const json&)> walk = [&](const json& j) {
            out += std::to_string(int(j.type()));
            if (j.is_structured())
                for (const auto& e : j) walk(e);
        };
        walk(v);
        return out;
    };
    for (const auto& c : cases) {
        auto fast = parse_json_fast(c.text);
        ASSERT_EQ(fast.has_value(), c.read) << c.name;
        if (!fast) continue;
        auto slow = parse_json_text<json>(c.text);
        ASSERT_TRUE(slow) << c.name;
        EXPECT_EQ(fast->dump(), slow->dump()) << c.name;
        EXPECT_EQ(kinds(*fast), kinds(*slow)) << c.name;
    }
}
