/*
 * Checks how a realtime client secret is fetched, from the bytes sent to the text the caller gets
 * back. SecretEnv prepares a data directory, the environment and an in-memory key store, and a
 * test then points VL_FAKE_OPENAI at a local server before it calls ask(), which uses the curl
 * client. The variable is read anew for each call, so one SecretEnv can serve several servers in
 * turn. Failures are compared by their text: a missing key is reported first, then a missing
 * address, then network trouble or the service's own answer. The last test takes the same path
 * through the command table.
 */
#include "client_secret.h"

#include <gtest/gtest.h>

#include <chrono>

#include "../fakes/memory_credential_store.h"
#include "../fakes/raw_http_server.h"
#include "capture_resolver.h"
#include "i18n.h"
#include "realtime_commands.h"
#include "scoped_env.h"
#include "temp_dir.h"

using namespace std::chrono_literals;

namespace {

constexpr const char* kPath = "/v1/realtime/translations/client_secrets";
constexpr const char* kKey = "sk-test-0123456789";

struct SecretEnv {
    TempDir dir;
    ScopedEnv env;
    MemoryCredentialStore store;
    explicit SecretEnv(bool with_key = true) {
        env.set("APP_DATA_DIR", dir.path().string()).unset("ZORVAN_AI_DEV_ID");
        // Starts without an address, whatever the surrounding shell has set. A test that forgets
        // to name its server then gets an error and contacts nothing.
        env.unset("VL_FAKE_OPENAI");
        if (with_key) store.items["Zorvan AI:openai:dev"] = {kKey, "Zorvan AI"};
    }
};

// The expected body as exact text, because the test compares bytes: key order and the lack of
// spaces count, not just the JSON meaning.
std::string body_for(const std::string& language) {
    return R"({"session":{"model":"gpt-realtime-translate","audio":{"output":{"language":")" +
           language + R"("}}}})";
}

Result<std::string> ask(const std::string& language,
                        std::chrono::milliseconds limit = kClientSecretLimit) {
    auto http = make_curl_http_client();
    return create_realtime_client_secret(language, *http, limit);
}

// Records what the client would send instead of sending it.
struct RecordingClient : HttpClient {
    HttpRequest last;
    Result<HttpResponse> send(const HttpRequest& r) override {
        last = r;
        return HttpResponse{200, "application/json", R"({"value":"ek_1"})"};
    }
};

}  // namespace

TEST(ClientSecret, ExactRequestPerLanguage) {
    SecretEnv e;
    RawHttpServer server([](const std::string&) {
        return RawHttpServer::response(200, "application/json", R"({"value":"ek_1"})");
    });
    e.env.set("VL_FAKE_OPENAI", server.url(kPath));
    // Only the exact text "vi" is sent as Vietnamese. Other case, a region suffix or an empty
    // string all become "en" and are not refused.
    const std::pair<const char*, const char*> cases[] = {
        {"vi", "vi"}, {"en", "en"}, {"VI", "en"}, {"", "en"}, {"en-US", "en"}, {"vi-VN", "en"},
    };
    for (const auto& [language, sent] : cases) {
        auto r = ask(language);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, "ek_1");
        // The server keeps all requests, so the newest one belongs to this round of the loop.
        std::string raw = server.requests().back();
        auto head_end = raw.find("\r\n\r\n");
        ASSERT_NE(head_end, std::string::npos);
        // Keeps the line end of the last header. The searches below expect "\r\n" on both sides of
        // a header, and would otherwise miss one that stands last.
        std::string head = raw.substr(0, head_end + 2);
        EXPECT_EQ(raw.substr(head_end + 4), body_for(sent)) << language;
        EXPECT_EQ(head.substr(0, head.find("\r\n")), std::string("POST ") + kPath + " HTTP/1.1");
        EXPECT_NE(head.find(std::string("\r\nAuthorization: Bearer ") + kKey + "\r\n"),
                  std::string::npos)
            << head;
        EXPECT_NE(head.find("\r\nContent-Type: application/json\r\n"), std::string::npos) << head;
        EXPECT_NE(
            head.find("\r\nContent-Length: " + std::to_string(body_for(sent).size()) + "\r\n"),
            std::string::npos);
    }
    // One request for each language: a call is neither repeated nor answered from an earlier
    // result.
    EXPECT_EQ(server.requests().size(), std::size(cases));
}

TEST(ClientSecret, AnswersTable) {
    SecretEnv e;
    struct Case {
        const char* name;
        int status;
        std::string type;
        std::string body;
        bool ok;
        std::string want;
    };
    std::string no_secret = translate("vl.main.noSecretValue");
    std::string long_body(1000, 'x');
    std::string vi(400, '\0');
    vi.clear();
    // 400 characters make 1200 bytes. The cut is at 300 characters, so 900 bytes must remain,
    // which is the substr(0, 900) in the table; a cut at 300 bytes would leave only 100
    // characters.
    for (int i = 0; i < 400; ++i) vi += "ờ";  // three bytes each
    // `want` is the secret when `ok` is true and the whole error text otherwise. For an error
    // status the text is error.message if that is a string, else the body as it came:
    // {"error":"bad gateway"} is shown whole.
    const Case cases[] = {
        {"both: top level wins", 200, "application/json",
         R"({"value":"top","client_secret":{"value":"inner"}})", true, "top"},
        {"inner only", 201, "application/json", R"({"client_secret":{"value":"inner"}})", true,
         "inner"},
        {"client_secret a string", 200, "application/json", R"({"client_secret":"cs"})", false,
         no_secret},
        {"value not a string", 200, "application/json", R"({"value":5})", false, no_secret},
        {"empty secret kept", 200, "application/json", R"({"value":""})", true, ""},
        {"not JSON", 200, "text/plain", "ek_plain", false, no_secret},
        {"JSON array", 200, "application/json", "[\"ek\"]", false, no_secret},
        {"400 message", 400, "application/json",
         R"({"error":{"message":"Invalid language","type":"invalid_request_error"}})", false,
         "OpenAI 400: Invalid language"},
        {"500 plain text", 500, "text/plain", "upstream broke", false,
         "OpenAI 500: upstream broke"},
        {"502 error a string", 502, "application/json", R"({"error":"bad gateway"})", false,
         R"(OpenAI 502: {"error":"bad gateway"})"},
        {"message not a string", 401, "application/json", R"({"error":{"message":7}})", false,
         R"(OpenAI 401: {"error":{"message":7}})"},
        {"1000 characters cut to 300", 503, "text/plain", long_body, false,
         "OpenAI 503: " + std::string(300, 'x')},
        {"multibyte cut by characters", 429, "application/json",
         json{{"error", {{"message", vi}}}}.dump(), false, "OpenAI 429: " + vi.substr(0, 900)},
        {"latin-1 body decoded", 403, "text/plain; charset=ISO-8859-1", "caf\xE9", false,
         "OpenAI 403: caf\u00e9"},
        {"invalid UTF-8 replaced", 418, "text/plain", "a\xFFz", false, "OpenAI 418: a\uFFFDz"},
        {"empty error body", 404, "", "", false, "OpenAI 404: "},
        {"redirect not followed", 307, "text/plain", "moved", false, "OpenAI 307: moved"},
    };
    for (const auto& c : cases) {
        RawHttpServer server([&](const std::string&) {
            std::string r = RawHttpServer::response(c.status, c.type, c.body);
            // The header goes in right after the status line. Following it would lead to port 1
            // and not to the expected "OpenAI 307: moved".
            if (c.status == 307) r.insert(r.find("\r\n") + 2, "Location: http://127.0.0.1:1/\r\n");
            return r;
        });
        e.env.set("VL_FAKE_OPENAI", server.url(kPath));
        auto r = ask("vi");
        // Success or failure is settled first, with the actual text in the message, so the next
        // line compares like with like.
        ASSERT_EQ(r.has_value(), c.ok) << c.name << ": " << (r ? *r : r.error());
        EXPECT_EQ(r ? *r : r.error(), c.want) << c.name;
    }
}

TEST(ClientSecret, OrderOfChecks) {
    {
        // No key comes first, even with a fake service waiting.
        SecretEnv e(false);
        RawHttpServer server([](const std::string&) {
            return RawHttpServer::response(200, "application/json", R"({"value":"x"})");
        });
        e.env.set("VL_FAKE_OPENAI", server.url(kPath));
        EXPECT_EQ(ask("vi").error(), translate("vl.main.noKey"));
        // The key check must come before any traffic, so the waiting server has seen nothing.
        EXPECT_TRUE(server.requests().empty());
        e.store.fail = "kho khoa dang bi khoa";  // a locked keyring reads as no key
        EXPECT_EQ(ask("vi").error(), translate("vl.main.noKey"));
    }
    {
        SecretEnv e;
        EXPECT_EQ(ask("vi").error(), "test: thieu VL_FAKE_OPENAI");
        // The byte 0xFF never occurs in UTF-8, and an address containing it is treated like a
        // variable that is not set.
        e.env.set("VL_FAKE_OPENAI", "http://127.0.0.1:1/\xFF");
        EXPECT_EQ(ask("vi").error(), "test: thieu VL_FAKE_OPENAI");
    }
    {
        SecretEnv e;
        std::string net = translate("vl.err.net") + ": ";
        e.env.set("VL_FAKE_OPENAI",
                  "http://127.0.0.1:" + std::to_string(RawHttpServer::closed_port()) + kPath);
        auto closed = ask("vi");
        ASSERT_FALSE(closed);
        EXPECT_EQ(closed.error().substr(0, net.size()), net) << closed.error();
        // Something has to follow the prefix, so that the user sees a cause and not just "network
        // error".
        EXPECT_GT(closed.error().size(), net.size());
        // A variable that is set but empty counts as an address, unlike one that is not set, and
        // fails as a network error. The file and gopher addresses must fail the same way: curl can
        // know such schemes, and a local file must not be read as an answer.
        for (const char* bad : {"", "not a url", "file:///etc/passwd", "gopher://127.0.0.1/"}) {
            e.env.set("VL_FAKE_OPENAI", bad);
            auto r = ask("vi");
            ASSERT_FALSE(r) << bad;
            EXPECT_EQ(r.error().substr(0, net.size()), net) << bad << ": " << r.error();
        }
    }
}

TEST(ClientSecret, KeyCannotAddHeaders) {
    SecretEnv e;
    RawHttpServer server([](const std::string&) {
        return RawHttpServer::response(200, "application/json", R"({"value":"x"})");
    });
    e.env.set("VL_FAKE_OPENAI", server.url(kPath));
    // The line break would end the Authorization line early and make the rest a header of its own.
    // The call has to fail before anything is sent, and the error must not repeat the key.
    e.store.items["Zorvan AI:openai:dev"].secret = "sk-1\r\nX-Injected: 1";
    auto r = ask("vi");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind(translate("vl.err.net") + ": ", 0), 0u) << r.error();
    EXPECT_EQ(r.error().find("sk-1"), std::string::npos);
    EXPECT_TRUE(server.requests().empty());
}

TEST(ClientSecret, TimeLimit) {
    SecretEnv e;
    RecordingClient recorder;
    // Nothing connects to this address. It only has to be set, because the address is checked
    // before the client is used.
    e.env.set("VL_FAKE_OPENAI", "http://127.0.0.1:9/");
    // No limit is passed here, so the recorded time-out is the function's default.
    ASSERT_TRUE(create_realtime_client_secret("vi", recorder));
    EXPECT_EQ(recorder.last.timeout, 30000ms);  // the whole exchange

    RawHttpServer silent([](const std::string&) { return std::string(); });
    e.env.set("VL_FAKE_OPENAI", silent.url(kPath));
    auto start = std::chrono::steady_clock::now();
    // The limit given is 300 ms. The bound of five seconds leaves room for a slow machine and is
    // still far below the default of 30 seconds, so a limit that was ignored would show.
    auto r = ask("vi", 300ms);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind(translate("vl.err.net") + ": ", 0), 0u) << r.error();
    EXPECT_LT(took, 5s);
}

TEST(ClientSecret, CommandAnswersTheSecretOnly) {
    SecretEnv e;
    register_realtime_commands();
    RawHttpServer server([](const std::string&) {
        // The extra field must not reach the page: the command answers with the secret alone.
        return RawHttpServer::response(200, "application/json",
                                       R"({"value":"ek_abc","expires_at":1})");
    });
    e.env.set("VL_FAKE_OPENAI", server.url(kPath));

    auto [res, known] = call_command("vl_create_token", {{"language", "vi"}});
    ASSERT_TRUE(known);
    ASSERT_TRUE(res->wait());
    EXPECT_TRUE(res->ok());
    // Answers are JSON text, so the quotes belong to the expected value.
    EXPECT_EQ(res->text(), "\"ek_abc\"");

    // Unlike an unknown language, a missing one is an error, and it is the argument reader's text
    // that comes back.
    auto [bad, known2] = call_command("vl_create_token", json::object());
    ASSERT_TRUE(bad->wait());
    EXPECT_FALSE(bad->ok());
    EXPECT_EQ(bad->text(),
              "invalid args `language` for command `vl_create_token`: command vl_create_token "
              "missing required key language");
}
