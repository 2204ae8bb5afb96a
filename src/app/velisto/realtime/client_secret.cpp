/*
 * Trades the stored provider key for a realtime client secret. create_realtime_client_secret
 * checks the key, posts the JSON from client_secret_body through the given HttpClient and decodes
 * the answer to text. A 2xx text goes to extract_secret; other statuses become an error worded by
 * error_detail.
 */
#include "client_secret.h"

#include <cstdlib>

#include "i18n.h"
#include "json.h"
#include "json_read.h"
#include "log.h"
#include "zorvan_ai/keys.h"
#include "zorvan_ai/text.h"

// The match is exact: "VI" and "vi-VN" both give "en".
std::string output_language(const std::string& language) {
    return language == "vi" ? "vi" : "en";
}

// Built from the innermost object outwards, each moved into its parent. For "vi" the result nests
// as session.audio.output.language = "vi", with the model beside audio.
std::string client_secret_body(const std::string& language) {
    json output = json::object();
    output["language"] = output_language(language);
    json audio = json::object();
    audio["output"] = std::move(output);
    json session = json::object();
    session["model"] = "gpt-realtime-translate";
    session["audio"] = std::move(audio);
    json body = json::object();
    body["session"] = std::move(session);
    return body.dump();
}

namespace {

// Text that does not parse becomes null, so the callers' is_object test covers bad JSON too.
json parse_or_null(const std::string& text) {
    auto v = parse_json_text<json>(text);
    return v ? std::move(*v) : json(nullptr);
}

}  // namespace

std::string error_detail(const std::string& body_text) {
    json body = parse_or_null(body_text);
    std::string detail = body_text;
    if (body.is_object()) {
        auto err = body.find("error");
        if (err != body.end() && err->is_object()) {
            auto msg = err->find("message");
            if (msg != err->end() && msg->is_string()) detail = msg->get<std::string>();
        }
    }
    // Counting code points rather than bytes keeps the cut from splitting a character.
    return zai::first_code_points(detail, 300);
}

Result<std::string> extract_secret(const std::string& body_text) {
    json body = parse_or_null(body_text);
    if (body.is_object()) {
        // A "value" that is not a string is passed over, and the nested form is still tried.
        if (auto v = body.find("value"); v != body.end() && v->is_string())
            return v->get<std::string>();
        if (auto cs = body.find("client_secret"); cs != body.end() && cs->is_object()) {
            if (auto v = cs->find("value"); v != cs->end() && v->is_string())
                return v->get<std::string>();
        }
    }
    return Err(translate("vl.main.noSecretValue"));
}

Result<std::string> create_realtime_client_secret(const std::string& language, HttpClient& http,
                                                  std::chrono::milliseconds limit) {
    auto key = zai::provider_api_key("openai");
    if (!key) return Err(translate("vl.main.noKey"));

    HttpRequest req;
    req.method = "POST";
    if (is_test_mode()) {
        // Test mode needs its own address and fails without one, so it never falls through to the
        // real service.
        const char* fake = getenv("VL_FAKE_OPENAI");
        if (!fake || !zai::valid_utf8(fake)) return Err("test: thieu VL_FAKE_OPENAI");
        req.url = fake;
    } else {
        req.url = std::string(kRealtimeOrigin) + "/v1/realtime/translations/client_secrets";
    }
    req.headers = {{"Authorization", "Bearer " + *key}, {"Content-Type", "application/json"}};
    req.body = client_secret_body(language);
    req.timeout = limit;

    // An error here means no response came; HTTP failures arrive as a normal result and are sorted
    // by status below.
    auto res = http.send(req);
    if (!res) return Err(translate("vl.err.net") + ": " + res.error());
    std::string text = decode_body_text(res->content_type, res->body);
    if (res->status < 200 || res->status > 299)
        return Err("OpenAI " + std::to_string(res->status) + ": " + error_detail(text));
    return extract_secret(text);
}
