/*
 * Checks how provider keys are named, read and saved, and how provider addresses are parsed and
 * restricted. The key tests build a KeyEnv, which points the data folder at a temporary directory
 * and swaps in the in-memory store, then compare what the key functions return with what the store
 * holds. The address tests are mostly tables of input and expected text, where an empty
 * expectation means refused. The loops print the row's name or input on a mismatch, so one run
 * shows each failing row.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "../fakes/memory_credential_store.h"
#include "file_io.h"
#include "scoped_env.h"
#include "temp_dir.h"
#include "zorvan_ai/keys.h"
#include "zorvan_ai/url.h"

namespace fs = std::filesystem;
using zai::json;

namespace {

// The directory is declared first because the constructor puts its path into the environment;
// members are destroyed in reverse, so it goes last, after the store has unregistered itself.
struct KeyEnv {
    TempDir dir;
    ScopedEnv env;
    MemoryCredentialStore store;
    // A non-empty APP_DATA_DIR is what switches on test mode. With the developer id unset, target
    // names end in plain ":dev".
    KeyEnv() { env.set("APP_DATA_DIR", dir.path().string()).unset("ZORVAN_AI_DEV_ID"); }
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // next call reads it.
    void ai_json(const std::string& text) { std::ofstream(dir / "ai.json") << text; }
    void custom_url(const std::string& url) {
        // Replaces the whole file, so each call leaves the custom address as the one setting;
        // building it as JSON takes care of quoting.
        ai_json(json{{"providers", {{"custom", {{"baseUrl", url}}}}}}.dump());
    }
};

// Passes the settings straight to the address rule, without a file or a store.
std::string custom_base(const std::string& address) {
    json cfg = {{"providers", {{"custom", {{"baseUrl", address}}}}}};
    return zai::provider_base_url(cfg, **zai::find_provider("custom"));
}

}  // namespace

TEST(AiKeys, TargetNames) {
    ScopedEnv env;
    // An empty data folder counts as no test mode, so the name gets no suffix.
    env.set("APP_DATA_DIR", "").unset("ZORVAN_AI_DEV_ID");
    EXPECT_EQ(zai::credential_target("openai"), "Zorvan AI:openai");
    env.set("ZORVAN_AI_DEV_ID", "a1");  // only counts in test mode
    EXPECT_EQ(zai::credential_target("openai"), "Zorvan AI:openai");
    env.set("APP_DATA_DIR", "/tmp/x");
    EXPECT_EQ(zai::credential_target("openai"), "Zorvan AI:openai:dev-a1");
    // Set but empty differs from unset: the hyphen stays and the name ends in "dev-", while the
    // unset case below ends in "dev".
    env.set("ZORVAN_AI_DEV_ID", "");
    EXPECT_EQ(zai::credential_target("custom"), "Zorvan AI:custom:dev-");
    env.unset("ZORVAN_AI_DEV_ID");
    EXPECT_EQ(zai::credential_target("gemini"), "Zorvan AI:gemini:dev");
}

TEST(AiKeys, ReadTable) {
    KeyEnv e;
    // With this id the target looked up for openai ends in ":dev-a1", which most rows use.
    e.env.set("ZORVAN_AI_DEV_ID", "a1");
    struct Case {
        const char* name;
        std::string target;
        std::string secret;
        std::optional<std::string> want;
    };
    // Only line breaks at the end are cut: "sk-abc" followed by two CR LF pairs shrinks from 10
    // characters to 6, while a trailing blank or an inner break stays. A secret with nothing left,
    // or one that is not UTF-8, reads as no key. The last three rows store under another name and
    // show that the lookup has no fallback, not even to the name without the suffix.
    const Case cases[] = {
        {"stored", "Zorvan AI:openai:dev-a1", "sk-abc ", "sk-abc "},  // blanks kept
        // Stored with `echo KEY | secret-tool store`: the line break would break every request.
        {"line feed", "Zorvan AI:openai:dev-a1", "sk-abc\n", "sk-abc"},
        {"CR LF twice", "Zorvan AI:openai:dev-a1", "sk-abc\r\n\r\n", "sk-abc"},
        {"inner break kept", "Zorvan AI:openai:dev-a1", "sk-a\nbc", "sk-a\nbc"},
        {"line break alone", "Zorvan AI:openai:dev-a1", "\r\n", std::nullopt},
        {"empty blob", "Zorvan AI:openai:dev-a1", "", std::nullopt},
        {"not UTF-8", "Zorvan AI:openai:dev-a1", "sk-\xFF", std::nullopt},
        {"real key, test mode", "Zorvan AI:openai", "sk-real", std::nullopt},
        {"other dev id", "Zorvan AI:openai:dev-b2", "sk-b2", std::nullopt},
        {"missing", "Zorvan AI:gemini:dev-a1", "sk-g", std::nullopt},
    };
    for (const auto& c : cases) {
        // Emptied for each row, or an entry from an earlier row could answer for this one.
        e.store.items.clear();
        e.store.items[c.target] = {c.secret, "Zorvan AI"};
        EXPECT_EQ(zai::provider_api_key("openai"), c.want) << c.name;
    }
    // An unknown provider id gives no key rather than an error.
    EXPECT_EQ(zai::provider_api_key("nope"), std::nullopt);
}

TEST(AiKeys, LockedStoreReadsAsNoKeyAndIsLoggedOnce) {
    KeyEnv e;
    e.store.items["Zorvan AI:openai:dev"] = {"sk-secret-value", "Zorvan AI"};
    // From here each store call fails with this text, although the entry is still in the map.
    e.store.fail = "kho khoa dang bi khoa";
    EXPECT_EQ(zai::provider_api_key("openai"), std::nullopt);
    EXPECT_EQ(zai::provider_api_key("anthropic"), std::nullopt);
    std::string log = slurp(e.dir / "zorvan-ai.log");
    // Compares the whole file: two failed reads must leave exactly one line.
    EXPECT_EQ(log, "kho khoa: kho khoa dang bi khoa\n");
    EXPECT_EQ(log.find("sk-secret"), std::string::npos);

    // Saving, unlike reading, hands the store's error to the caller, with its text unchanged.
    auto set = zai::set_provider_key("openai", "sk-new");
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error(), "kho khoa dang bi khoa");
}

// The user field of a custom entry holds the origin of the address configured when the key was
// saved. Reading compares it with the current address, so a key saved for one server is not handed
// out for another.
TEST(AiKeys, CustomKeyBelongsToItsServer) {
    KeyEnv e;
    e.custom_url("http://localhost:8080/");
    // Blanks around the key are trimmed before it is stored.
    ASSERT_TRUE(zai::set_provider_key("custom", "  ck-1  "));
    EXPECT_EQ(e.store.items["Zorvan AI:custom:dev"].user, "http://localhost:8080");
    EXPECT_EQ(e.store.items["Zorvan AI:custom:dev"].secret, "ck-1");
    EXPECT_EQ(zai::provider_api_key("custom"), "ck-1");
    // Only the port differs, which is enough to make another origin. The entry stays in the store
    // but is no longer returned.
    e.custom_url("http://localhost:9090/");
    EXPECT_EQ(zai::provider_api_key("custom"), std::nullopt);
    // With no valid address only a key stored without a user name passes.
    e.custom_url("ftp://localhost/");
    EXPECT_EQ(zai::provider_api_key("custom"), std::nullopt);
    e.store.items["Zorvan AI:custom:dev"].user = "";
    EXPECT_EQ(zai::provider_api_key("custom"), "ck-1");
}

// Each row tries one save or delete and then looks at the store itself, so a refusal must also
// leave the old entry untouched.
TEST(AiKeys, SetTable) {
    KeyEnv e;
    struct Case {
        const char* id;
        std::string key;
        bool ok;
        std::optional<std::string> stored;  // what the target holds afterwards
    };
    // The length limit is inclusive: 2000 characters pass and 2001 do not. An inner space, a
    // non-ASCII letter and the DEL character are refused. The local provider takes no key, yet
    // blanks still delete an entry left under its name. The custom provider is refused here
    // because no settings file has been written, so there is no origin to tie the key to.
    const Case cases[] = {
        {"openai", " sk-1\n", true, "sk-1"},
        {"openai", std::string(2000, 'k'), true, std::string(2000, 'k')},
        {"openai", std::string(2001, 'k'), false, "before"},
        {"openai", "sk 1", false, "before"},
        {"openai", "sk-\u00e9", false, "before"},
        {"openai", "sk-\x7f", false, "before"},
        {"openai", " \t ", true, std::nullopt},  // blanks delete
        {"local", "lk-1", false, "before"},
        {"local", "  ", true, std::nullopt},
        {"custom", "ck-1", false, "before"},  // no address yet
        {"xyz", "k", false, std::nullopt},
    };
    for (const auto& c : cases) {
        std::string target = zai::credential_target(c.id);
        e.store.items.clear();
        // The seeded value tells a refused save ("before" remains) from a delete (nothing
        // remains). The unknown provider is not seeded, so its row expects an empty slot.
        if (std::string(c.id) != "xyz") e.store.items[target] = {"before", "Zorvan AI"};
        auto r = zai::set_provider_key(c.id, c.key);
        // The key is cut to 20 characters to keep the long rows from flooding the message.
        EXPECT_EQ(r.has_value(), c.ok) << c.id << " " << c.key.substr(0, 20);
        auto it = e.store.items.find(target);
        std::optional<std::string> held;
        if (it != e.store.items.end()) held = it->second.secret;
        EXPECT_EQ(held, c.stored) << c.id << " " << c.key.substr(0, 20);
        if (c.ok && c.stored) EXPECT_EQ(it->second.user, "Zorvan AI");
    }
    EXPECT_EQ(zai::set_provider_key("xyz", "k").error(), "Không có nhà cung cấp AI này.");
}

TEST(AiBaseUrl, CustomAddressTable) {
    struct Case {
        const char* address;
        const char* base;
    };
    // Plain http passes only for loopback, private and link-local hosts, while https also takes
    // public names. The private 172 block ends at second number 31, so 32 is refused. User names,
    // passwords, queries and fragments are refused, and a bare "?" or "#" is enough. What passes
    // is normalised: lower-case host, default port dropped, dot segments resolved, trailing
    // slashes cut. One "/chat/completions" is removed from the end, so a doubled one leaves the
    // first.
    const Case cases[] = {
        {"http://192.168.1.20:8080/v1/chat/completions/", "http://192.168.1.20:8080/v1"},
        {"https://llm.example.com/v1/chat/completions/", "https://llm.example.com/v1"},
        {"http://llm.example.com/v1", ""},
        {"https://LLM.Example.COM/V1/", "https://llm.example.com/V1"},
        {"ftp://192.168.1.20/v1", ""},
        {"https://user@llm.example.com/v1", ""},
        {"https://:pw@llm.example.com/v1", ""},
        {"https://llm.example.com/v1?", ""},
        {"https://llm.example.com/v1?x=1", ""},
        {"https://llm.example.com/v1#", ""},
        {"https://llm.example.com/v1#top", ""},
        {"http://[fe80::1]/v1", "http://[fe80::1]/v1"},
        {"http://172.31.255.255/v1", "http://172.31.255.255/v1"},
        {"http://172.32.0.1/v1", ""},
        {"http://[::ffff:10.0.0.1]/v1", ""},
        {"https://llm.example.com:443/", "https://llm.example.com"},
        {"http://localhost:8080/", "http://localhost:8080"},
        {"  http://LOCALHOST:8080  ", "http://localhost:8080"},
        {"http://localhost.:8080/", ""},
        {"http://127.0.0.1:80/", "http://127.0.0.1"},
        {"http://127.1/", "http://127.0.0.1"},
        {"http://0x7f.0.0.1/", "http://127.0.0.1"},
        {"http://10.1.2.3/", "http://10.1.2.3"},
        {"http://169.254.1.1/", "http://169.254.1.1"},
        {"http://192.169.0.1/", ""},
        {"http://[::1]:8080/", "http://[::1]:8080"},
        {"http://[fc00::5]/", "http://[fc00::5]"},
        {"http://[fd12:3456::1]/", "http://[fd12:3456::1]"},
        {"http://[fec0::1]/", ""},
        {"http://[2001:db8::1]/", ""},
        {"https://llm.example.com/a/b/../v1/./chat/completions", "https://llm.example.com/a/v1"},
        {"https://llm.example.com\\v1\\chat\\completions", "https://llm.example.com/v1"},
        {"https://llm.example.com/chat/completions/chat/completions",
         "https://llm.example.com/chat/completions"},
        {"https://llm.example.com///", "https://llm.example.com"},
        {"https://llm.example.com/v 1/", "https://llm.example.com/v%201"},
        {"https://bücher.example/v1", "https://xn--bcher-kva.example/v1"},
        {"https:llm.example.com/v1", "https://llm.example.com/v1"},
        {"https://llm.example.com:99999/", ""},
        {"https://llm.example.com:8a/", ""},
        {"https://", ""},
        {"llm.example.com/v1", ""},
        {"", ""},
        {"   ", ""},
        {"https://exa mple.com/", ""},
        {"http://256.0.0.1/", ""},
        {"http://[1::2::3]/", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(custom_base(c.address), c.base) << c.address;

    // The other providers keep the table's address; local has none.
    json cfg = json::parse(R"({"providers":{"openai":{"baseUrl":"http://evil/"}}})");
    // The address in the settings is ignored for this provider.
    EXPECT_EQ(zai::provider_base_url(cfg, **zai::find_provider("openai")),
              "https://api.openai.com/v1");
    EXPECT_EQ(zai::provider_base_url(cfg, **zai::find_provider("local")), "");
    // Settings without a providers section give an empty address instead of failing.
    EXPECT_EQ(zai::provider_base_url(json::object(), **zai::find_provider("custom")), "");
}

TEST(AiBaseUrl, OriginTable) {
    struct Case {
        const char* url;
        const char* origin;
    };
    // Two results must be kept apart: the word "null" is the origin of a URL that parses but has
    // no host-based origin, and an empty string means the text is not a URL. Default ports vanish,
    // such as 443 for https and wss or 21 for ftp. A blob URL takes the origin of the https URL
    // inside it, but one around ftp gives "null". In the address with two runs of zeros, the run
    // of three is shortened and the run of two is written out.
    const Case cases[] = {
        {"https://llm.example.com:443/v1", "https://llm.example.com"},
        {"http://localhost:8080/", "http://localhost:8080"},
        {"http://localhost:8080", "http://localhost:8080"},
        {"HTTP://User:Pw@Example.COM:81/p?q#f", "http://example.com:81"},
        {"http://[0:0::1]/", "http://[::1]"},
        {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]"},
        {"wss://a.example:443/", "wss://a.example"},
        {"ftp://a.example:21/", "ftp://a.example"},
        {"blob:https://a.example/uuid", "https://a.example"},
        {"blob:ftp://a.example/uuid", "null"},
        {"file:///etc/hosts", "null"},
        {"mailto:someone@example.com", "null"},
        {"foo://host/x", "null"},
        {"not a url", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(zai::url_origin(c.url), c.origin) << c.url;
}

TEST(AiBaseUrl, ParserSerialisesLikeBrowsers) {
    struct Case {
        const char* in;
        const char* href;  // "" = failure
    };
    // Hosts made of numbers become dotted addresses: 3232235777 is 192·2^24 + 168·2^16 + 1·2^8 +
    // 1, hence 192.168.1.1. A leading zero means octal, so 0300 is 192 and 09 fails, since 9 is no
    // octal digit. Tabs and line feeds are dropped before parsing. With two at signs the last one
    // ends the user name and the earlier one becomes %40. Schemes the parser does not know keep
    // the case of their host.
    const Case cases[] = {
        {"https://a.example", "https://a.example/"},
        {"https://a.example?", "https://a.example/?"},
        {"HTTPS://A.example/%7e/../b", "https://a.example/b"},
        {"http://a.example/%2e%2E/c", "http://a.example/c"},
        {"http://a.example/x/..", "http://a.example/"},
        {"http://a\tb.ex\nample/", "http://ab.example/"},
        {"http://%41.example/", "http://a.example/"},
        {"http://a.example/ä?ä#ä", "http://a.example/%C3%A4?%C3%A4#%C3%A4"},
        {"http://u@v@a.example/", "http://u%40v@a.example/"},
        {"http://0300.0250.0.1/", "http://192.168.0.1/"},
        {"http://3232235777/", "http://192.168.1.1/"},
        {"http://1.2.3.4.5/", ""},
        {"http://09/", ""},
        {"http://[::1.2.3.4]/", "http://[::102:304]/"},
        {"http://[::ffff:10.0.0.1]/", "http://[::ffff:a00:1]/"},
        {"http://@a.example/", "http://a.example/"},
        {"http://a.example@/", ""},
        {"http://:80/", ""},
        {"foo://Host/A", "foo://Host/A"},
        {"foo:/a/../b", "foo:/b"},
        {"mailto:A B", "mailto:A B"},
        {"1http://a/", ""},
    };
    for (const auto& c : cases) {
        // A failed parse is mapped to the empty string, which no successful row expects.
        auto u = zai::parse_url(c.in);
        EXPECT_EQ(u ? u->href() : std::string(), c.href) << c.in;
    }
}
