#include <gtest/gtest.h>

#include <string>

#include "json.h"
#include "json_read.h"

namespace {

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
    auto count = [&](int depth, json::parse_event_t ev, json&) {
        if (depth == 1 && ev == json::parse_event_t::key) ++keys;
        return true;
    };
    auto v = parse_json_text<json>(R"({"a":{"b":1},"c":2})", count);
    ASSERT_TRUE(v);
    EXPECT_EQ(keys, 2);
    EXPECT_EQ(v->dump(), R"({"a":{"b":1},"c":2})");
    EXPECT_FALSE(parse_json_text<json>("{\"a\":" + nested(kMaxJsonDepth) + "}", count));
}
