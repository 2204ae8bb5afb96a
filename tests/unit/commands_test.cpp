/*
 * Checks the way from a page's call to its answer: argument readers turn the JSON of an Invoke
 * into typed values, and the dispatcher finds a command by name, runs its body and settles the
 * call. The reader tests build an Invoke by hand and compare exact error texts. The dispatcher
 * tests register small commands and use call_command, which returns a recorder of the answer and
 * whether the name was known. The command table is shared by the process, so the fixture clears it
 * before and after each test.
 */
#include "commands.h"

#include <gtest/gtest.h>

#include <thread>

#include "capture_resolver.h"

using cmd::Kind;

namespace {

// The name matters even where nothing is dispatched, since the readers put it in their error
// texts; "demo" is the one the tables expect.
fw::Invoke make(json args, std::string name = "demo") {
    fw::Invoke inv;
    inv.name = std::move(name);
    inv.args = std::move(args);
    return inv;
}

// Readers return different value types. Reducing each result to text lets one table cover them
// all, and values themselves are checked in the next test.
std::string error_of(const Result<auto>& r) {
    return r ? std::string("<ok>") : r.error();
}

}  // namespace

TEST(ArgReaders, KindsTable) {
    struct Case {
        const char* args;
        const char* reader;
        const char* want;  // "<ok>" or the error text
    };
    // "invalid type" means the wrong kind of JSON value, "invalid value" the right kind outside
    // the range. For i64 the edge is 9223372036854775808, one above the largest; for u32 it is
    // 4294967296, which is 2^32. A number written with a point or an exponent is a floating point
    // value, so 5.0 and 5e0 are both refused as i64. The opt_ readers take null and a missing key
    // alike, while "json" takes null but insists on the key.
    const Case cases[] = {
        {R"({"k":"x"})", "string", "<ok>"},
        {R"({"k":5})", "string",
         "invalid args `k` for command `demo`: invalid type: integer `5`, expected a string"},
        {R"({})", "string",
         "invalid args `k` for command `demo`: command demo missing required key k"},
        {R"({"k":null})", "opt_string", "<ok>"},
        {R"({})", "opt_string", "<ok>"},
        {R"({"k":true})", "opt_string",
         "invalid args `k` for command `demo`: invalid type: boolean `true`, expected a string"},
        {R"({"k":5})", "i64", "<ok>"},
        {R"({"k":-9223372036854775808})", "i64", "<ok>"},
        {R"({"k":5.0})", "i64",
         "invalid args `k` for command `demo`: invalid type: floating point `5.0`, expected i64"},
        {R"({"k":5e0})", "i64",
         "invalid args `k` for command `demo`: invalid type: floating point `5.0`, expected i64"},
        {R"({"k":"5"})", "i64",
         "invalid args `k` for command `demo`: invalid type: string \"5\", expected i64"},
        {R"({"k":9223372036854775808})", "i64",
         "invalid args `k` for command `demo`: invalid value: integer `9223372036854775808`, "
         "expected i64"},
        {R"({"k":16000})", "u32", "<ok>"},
        {R"({"k":-1})", "u32",
         "invalid args `k` for command `demo`: invalid value: integer `-1`, expected u32"},
        {R"({"k":4294967296})", "u32",
         "invalid args `k` for command `demo`: invalid value: integer `4294967296`, expected u32"},
        {R"({"k":1})", "f64", "<ok>"},
        {R"({"k":0.25})", "f64", "<ok>"},
        {R"({"k":"1"})", "f64",
         "invalid args `k` for command `demo`: invalid type: string \"1\", expected f64"},
        {R"({"k":false})", "bool", "<ok>"},
        {R"({"k":0})", "bool",
         "invalid args `k` for command `demo`: invalid type: integer `0`, expected a boolean"},
        {R"({"k":null})", "opt_bool", "<ok>"},
        {R"({"k":"true"})", "opt_bool",
         "invalid args `k` for command `demo`: invalid type: string \"true\", expected a boolean"},
        {R"({"k":null})", "json", "<ok>"},
        {R"({})", "json",
         "invalid args `k` for command `demo`: command demo missing required key k"},
        {R"({"k":["a","b"]})", "list", "<ok>"},
        {R"({"k":["a",1]})", "list",
         "invalid args `k` for command `demo`: invalid type: integer `1`, expected a string"},
        {R"({"k":[0,255]})", "bytes", "<ok>"},
        {R"({})", "bytes", "<ok>"},
        {R"({"k":[256]})", "bytes",
         "invalid args `k` for command `demo`: invalid value: integer `256`, expected u8"},
        {R"({"k":[1.5]})", "bytes",
         "invalid args `k` for command `demo`: invalid type: floating point `1.5`, expected u8"},
        {R"({"k":"__CHANNEL__:7"})", "channel", "<ok>"},
        {R"({"k":"__CHANNEL__:x"})", "channel",
         "invalid args `k` for command `demo`: invalid type: string \"__CHANNEL__:x\", expected a "
         "channel"},
    };
    for (const auto& c : cases) {
        fw::Invoke inv = make(json::parse(c.args));
        // Turns an id into a channel whose sender drops its text, so that a channel argument can
        // be read without a page.
        inv.channel_maker = [](long long id) {
            return fw::Channel(id, std::make_shared<fw::Channel::Sender>([](std::string) {}));
        };
        std::string r = std::string(c.reader);
        std::string got;
        // A reader name that matches no branch leaves `got` empty. No row expects that, so a
        // misspelt row fails and is not skipped.
        if (r == "string")
            got = error_of(cmd::arg_string(inv, "k"));
        else if (r == "opt_string")
            got = error_of(cmd::arg_opt_string(inv, "k"));
        else if (r == "i64")
            got = error_of(cmd::arg_i64(inv, "k"));
        else if (r == "u32")
            got = error_of(cmd::arg_u32(inv, "k"));
        else if (r == "f64")
            got = error_of(cmd::arg_f64(inv, "k"));
        else if (r == "bool")
            got = error_of(cmd::arg_bool(inv, "k"));
        else if (r == "opt_bool")
            got = error_of(cmd::arg_opt_bool(inv, "k"));
        else if (r == "json")
            got = error_of(cmd::arg_json_value(inv, "k"));
        else if (r == "list")
            got = error_of(cmd::arg_string_list(inv, "k"));
        else if (r == "bytes")
            got = error_of(cmd::arg_opt_bytes(inv, "k"));
        else if (r == "channel")
            got = error_of(cmd::arg_channel(inv, "k"));
        EXPECT_EQ(got, c.want) << c.reader << " " << c.args;
    }
}

TEST(ArgReaders, ValuesAreRead) {
    fw::Invoke inv = make(json::parse(R"({"i":-3,"b":[1,2,3],"o":null,"s":"ă"})"));
    EXPECT_EQ(*cmd::arg_i64(inv, "i"), -3);
    // The outer star opens the Result, the inner one the optional. A null argument is a successful
    // Result around an empty optional, as the next line shows.
    EXPECT_EQ(**cmd::arg_opt_bytes(inv, "b"), (fw::Bytes{1, 2, 3}));
    EXPECT_FALSE(cmd::arg_opt_string(inv, "o")->has_value());
    EXPECT_EQ(*cmd::arg_string(inv, "s"), "ă");
}

// Byte lists have their own reader and writer; the text on the wire is what the plain list of
// numbers gives.
TEST(ArgReaders, ByteListsReadAndWriteAsPlainLists) {
    fw::Bytes all;
    // Every byte value once, so numbers of one, two and three digits are all written and read
    // back.
    for (int b = 255; b >= 0; --b) all.push_back(static_cast<unsigned char>(b));
    for (const fw::Bytes& bytes : {fw::Bytes{}, fw::Bytes{7}, all}) {
        // Starts as an array on purpose: a default json value is null, and the empty list must be
        // written as "[]".
        json plain = json::array();
        for (auto b : bytes) plain.push_back(int(b));
        EXPECT_EQ(to_json_text(cmd::bytes_json(bytes)), plain.dump());
        // Signed numbers (built in the program) and unsigned ones (parsed) read alike.
        for (const json& list : {plain, json::parse(plain.dump())}) {
            fw::Invoke inv = make(json{{"k", list}});
            EXPECT_EQ(**cmd::arg_opt_bytes(inv, "k"), bytes);
        }
    }
    // No bytes at all is "null", which stays distinct from the empty list.
    EXPECT_EQ(to_json_text(cmd::bytes_json(std::nullopt)), "null");
    fw::Invoke negative = make(json{{"k", json::array({1, -1})}});
    // -1 must be refused with its own value in the text and not wrap round to 255.
    EXPECT_EQ(cmd::arg_opt_bytes(negative, "k").error(),
              "invalid args `k` for command `demo`: invalid value: integer `-1`, expected u8");
}

TEST(ArgReaders, BytePayloadIsRefused) {
    fw::Invoke inv;
    inv.name = "demo";
    // The arguments are raw bytes here and not a JSON object, so there is no key to look up. The
    // error says so and does not call the key missing.
    inv.args = fw::Bytes{1, 2};
    EXPECT_EQ(cmd::arg_string(inv, "k").error(),
              "invalid args `k` for command `demo`: command demo expected a value for key k but "
              "the IPC call used a bytes payload");
}

class Dispatcher : public ::testing::Test {
  protected:
    void SetUp() override {
        cmd::clear_commands();
        cmd::register_command("two_args", Kind::Sync, [](const fw::Invoke& inv) -> Result<json> {
            // A failed read leaves the body at once with its error. The order of these two lines
            // therefore decides which key is named when both are wrong.
            VL_TRY(a, cmd::arg_i64(inv, "first"));
            VL_TRY(b, cmd::arg_string(inv, "second"));
            // Counted only after both arguments were read, so the number shows whether the real
            // work began.
            ++bodies;
            return json{{"first", a}, {"second", b}};
        });
    }
    void TearDown() override { cmd::clear_commands(); }
    // Static, so the lambda reaches it without a capture. It also keeps its count from test to
    // test, and a test that compares it must set it to zero first.
    static inline std::atomic<int> bodies{0};
};

TEST_F(Dispatcher, RoutesByExactName) {
    // Differences in case, a trailing space, a shortened name and an empty name must all miss.
    for (const char* name : {"TWO_ARGS", "two_args ", "two_arg", "Two_args", ""}) {
        auto [res, known] = call_command(name, {{"first", 1}, {"second", "x"}});
        EXPECT_FALSE(known) << name;
        // An unknown name leaves the call unsettled; `known` is the only sign of it, and answering
        // is left to the caller.
        EXPECT_EQ(res->count(), 0) << name;
    }
    auto [res, known] = call_command("two_args", {{"first", 1}, {"second", "x"}});
    EXPECT_TRUE(known);
    ASSERT_TRUE(res->wait());
    EXPECT_TRUE(res->ok());
    EXPECT_EQ(res->text(), R"({"first":1,"second":"x"})");
}

TEST_F(Dispatcher, FirstFailingKeyIsNamedAndBodyDoesNotRun) {
    bodies = 0;
    // Both arguments are of the wrong kind, yet only `first` is reported. In the second call
    // `first` is absent, and that again comes before the wrong `second`.
    auto [res, known] = call_command("two_args", {{"first", 5.0}, {"second", 3}});
    ASSERT_TRUE(res->wait());
    EXPECT_FALSE(res->ok());
    EXPECT_EQ(res->text(),
              "invalid args `first` for command `two_args`: invalid type: floating point `5.0`, "
              "expected i64");
    auto [res2, known2] = call_command("two_args", {{"second", 3}});
    ASSERT_TRUE(res2->wait());
    EXPECT_EQ(
        res2->text(),
        "invalid args `first` for command `two_args`: command two_args missing required key first");
    EXPECT_EQ(bodies, 0);
}

TEST_F(Dispatcher, SettlesExactlyOnceEvenWhenBodyThrowsOrDropsTheCall) {
    // An exception must not escape the thread it runs on. It becomes an error answer that names
    // the command, so the page is not left waiting.
    cmd::register_command("throws", Kind::Pool, [](const fw::Invoke&) -> Result<json> {
        throw std::runtime_error("boom");
    });
    cmd::register_command("twice", Kind::Sync, [](const fw::Invoke& inv) -> Result<json> {
        // The body answers by itself and then returns a value as well. The first answer stands:
        // the text is "early", and the count stays at 1 because "late" is dropped.
        inv.resolve_json("early");
        return json("late");
    });
    auto [r1, k1] = call_command("throws");
    ASSERT_TRUE(r1->wait());
    EXPECT_FALSE(r1->ok());
    EXPECT_EQ(r1->text(), "task throws failed: boom");
    auto [r2, k2] = call_command("twice");
    ASSERT_TRUE(r2->wait());
    EXPECT_EQ(r2->text(), "\"early\"");
    EXPECT_EQ(r2->count(), 1);
}

TEST_F(Dispatcher, AsyncCommandAnswersAfterALaterSyncOne) {
    cmd::register_command("slow", Kind::Async, [](const fw::Invoke&) -> Result<json> {
        // The pause leaves time to start and finish the quick command, and to see that the slow
        // one has not yet answered.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return json("slow");
    });
    cmd::register_command("quick", Kind::Sync,
                          [](const fw::Invoke&) -> Result<json> { return json("quick"); });
    auto [slow, k1] = call_command("slow");
    auto [quick, k2] = call_command("quick");
    ASSERT_TRUE(quick->wait());
    EXPECT_EQ(slow->count(), 0);
    ASSERT_TRUE(slow->wait());
    // The recorders share one numbering of answers, so the order is compared directly and not
    // through clock times.
    EXPECT_LT(quick->order(), slow->order());
    EXPECT_EQ(slow->text(), "\"slow\"");
}

TEST_F(Dispatcher, ErrorsAndAnswersKeepKeyOrderAndNumberKinds) {
    cmd::register_command("ordered", Kind::Sync, [](const fw::Invoke&) -> Result<json> {
        // The keys are put in out of alphabetical order, so an object type that sorts them would
        // give a, m, z. 2.0 has to keep its point, since the page's side would otherwise see a
        // different kind of number.
        json o = json::object();
        o["z"] = 1;
        o["a"] = 2.0;
        o["m"] = nullptr;
        return o;
    });
    cmd::register_command("fails", Kind::Sync,
                          [](const fw::Invoke&) -> Result<json> { return Err("Loi that"); });
    // There is no wait here: a Sync command has answered by the time call_command returns.
    auto [r, k] = call_command("ordered");
    EXPECT_EQ(r->text(), R"({"z":1,"a":2.0,"m":null})");
    auto [f, k2] = call_command("fails");
    EXPECT_FALSE(f->ok());
    EXPECT_EQ(f->text(), "Loi that");
}
