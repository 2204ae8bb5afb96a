// The player's navigation rules, window size, tokens and published page information.
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <vector>

#include "events.h"
#include "player_rules.h"
#include "player_state.h"
#include "player_window.h"

using namespace player;

namespace {

// One row of the table. For media, source_or_address is compared with entry.source, otherwise with
// the target's address.
struct NavCase {
    const char* input;
    bool media;
    const char* source_or_address;
    const char* name;  // media only
};

TEST(PlayerNavigation, ClassifiesWhatTheUserTyped) {
    const NavCase cases[] = {
        // Drive and UNC paths, in either slash.
        {R"(C:\Videos\a b.mp4)", true, R"(C:\Videos\a b.mp4)", "a b.mp4"},
        {"C:/Videos/a.mp4", true, "C:/Videos/a.mp4", "a.mp4"},
        {R"(\\nas\share\clip.mkv)", true, R"(\\nas\share\clip.mkv)", "clip.mkv"},
        {R"(\\)", true, R"(\\)", R"(\\)"},
        // file: addresses, converted; a drive letter as "c%3A" too.
        {"file:///C:/Videos/my%20clip.mp4", true, R"(C:\Videos\my clip.mp4)", "my clip.mp4"},
        {"file:///c%3A/x/y.mp3", true, R"(c:\x\y.mp3)", "y.mp3"},
        {"file://server/share/a.mp3", true, R"(\\server\share\a.mp3)", "a.mp3"},
        // A POSIX path, plain or as a file: address; any file is tried, whatever its type.
        {"/home/u/Music/song.flac", true, "/home/u/Music/song.flac", "song.flac"},
        {"/home/u/notes.txt", true, "/home/u/notes.txt", "notes.txt"},
        {"file:///home/u/a%20b.webm", true, "/home/u/a b.webm", "a b.webm"},
        {"file://localhost/home/u/a.mp3", true, "/home/u/a.mp3", "a.mp3"},
        {"/", true, "/", "/"},
        {"/srv/media/", true, "/srv/media/", "media"},
        // A file: address that would name another file once decoded stays as typed.
        {"file:///tmp/a%2Fb.mp3", true, "file:///tmp/a%2Fb.mp3", "a%2Fb.mp3"},
        // Addresses: media by the path's extension, the query playing no part.
        {"example.com/a/Song.MP3", true, "https://example.com/a/Song.MP3", "Song.MP3"},
        {"https://cdn.example/a.mp3?sig=1&e=2#t", true, "https://cdn.example/a.mp3?sig=1&e=2#t",
         "a.mp3"},
        {"https://example.com/%E2%82%AC.ogg", true, "https://example.com/%E2%82%AC.ogg",
         "%E2%82%AC.ogg"},
        {"ftp://host/x.mp3", true, "ftp://host/x.mp3", "x.mp3"},
        {"https://www.example.com/watch?v=abc.mp4", false,
         "https://www.example.com/watch?v=abc.mp4", ""},
        {"https://example.com/a.mp3/", false, "https://example.com/a.mp3/", ""},
        {"https://example.com/", false, "https://example.com/", ""},
        // Scheme test: letters before the first colon count, from index 2 on.
        {"localhost:8080/x", false, "localhost:8080/x", ""},
        {"about:blank", false, "about:blank", ""},
        {"data:text/html,hi", false, "data:text/html,hi", ""},
        {"c:notes.txt", false, "https://c:notes.txt", ""},
        // Without a scheme a bare name is a host, not a file beside the program.
        {"clip.mp4", false, "https://clip.mp4", ""},
        {"docs/clip.mp4", true, "https://docs/clip.mp4", "clip.mp4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        NavTarget t = classify_input(c.input);
        EXPECT_EQ(t.media, c.media);
        // The name column is skipped for pages, whose rows carry an empty one.
        if (c.media) {
            EXPECT_EQ(t.entry.source, c.source_or_address);
            EXPECT_EQ(t.entry.name, c.name);
        } else {
            EXPECT_EQ(t.address, c.source_or_address);
        }
    }
}

TEST(PlayerNavigation, LocalAndSchemeTests) {
    EXPECT_TRUE(is_local_input("\xC3\xA9:/x"));  // the first character is not examined
    // A drive letter needs a slash after its colon to count as a local path. Relative and "~"
    // paths are not local either.
    EXPECT_FALSE(is_local_input("c:notes.txt"));
    EXPECT_FALSE(is_local_input("./clip.mp4"));
    EXPECT_FALSE(is_local_input("~/clip.mp4"));
    // The colon has to sit at index 2 or later. "ab:" just passes, while in "a:b" it is at index
    // 1, which keeps a drive letter from being read as a scheme. A space before the colon also
    // rules a scheme out.
    EXPECT_TRUE(has_scheme("ab:"));
    EXPECT_FALSE(has_scheme("a:b"));
    EXPECT_FALSE(has_scheme("ex ample:x"));
    EXPECT_FALSE(has_scheme("no-colon"));
}

TEST(PlayerNavigation, TrimsUnicodeWhiteSpace) {
    // The bytes are UTF-8 for a no-break space in front and an ideographic space behind, mixed
    // with ASCII blanks. The next case has an em space and leaves nothing.
    EXPECT_EQ(trim_input(" \t\xC2\xA0https://a.b/c.mp3\xE3\x80\x80\n"), "https://a.b/c.mp3");
    EXPECT_EQ(trim_input("\xE2\x80\x83 "), "");
    // A two-byte letter is not white space, so both of its bytes stay.
    EXPECT_EQ(trim_input("\xC3\xA9"), "\xC3\xA9");
}

TEST(PlayerNavigation, TargetsThatDoNotParseExplainWhy) {
    // This is the address classify_input makes of "c:notes.txt". Parsed as a URL, "c" is the host
    // and "notes.txt" stands where the port belongs, hence the message.
    auto bad = parse_target("https://c:notes.txt");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "invalid port number");
    EXPECT_FALSE(parse_target("https://"));
    auto ok = parse_target("https://Example.COM/a b.mp3");
    ASSERT_TRUE(ok);
    // Parsing also normalises: the host is put in lower case and the space in the path becomes
    // %20.
    EXPECT_EQ(*ok, "https://example.com/a%20b.mp3");
}

TEST(PlayerWindow, ViewAddressesStayPercentEncoded) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://vi.wikipedia.org/wiki/Vi%E1%BB%87t_Nam",
         "https://vi.wikipedia.org/wiki/Vi%E1%BB%87t_Nam"},
        {"http://127.0.0.1:8000/a%20b.mp3?q=x%20y", "http://127.0.0.1:8000/a%20b.mp3?q=x%20y"},
        {"https://example.com", "https://example.com/"},
    };
    // Escapes come back as they went in, neither decoded to letters or spaces nor encoded twice.
    // An address with just a host gains the "/" path.
    for (const auto& [in, out] : cases) EXPECT_EQ(view_url_text(QUrl(QString::fromUtf8(in))), out);
}

// For 1920x1040 the result is 72% of the width (1382.4, cut to 1382) and 80% of the height (832).
// Both large screens end at 1680x1040. On the smallest, 1024x728, the window takes about 94% of
// each side, 962x684, so it still fits in the work area.
TEST(PlayerWindow, SizeFollowsTheWorkArea) {
    struct Case {
        int w, h;
        double scale;
        int out_w, out_h;
    } cases[] = {
        {1920, 1040, 1.0, 1382, 832}, {3840, 2100, 1.5, 1680, 1040}, {1366, 728, 1.0, 1100, 684},
        {1024, 728, 1.0, 962, 684},   {2560, 1440, 1.0, 1680, 1040},
    };
    for (const auto& c : cases) {
        Size s = player_window_size(c.w, c.h, c.scale);
        EXPECT_EQ(s.w, c.out_w) << c.w << "x" << c.h << "@" << c.scale;
        EXPECT_EQ(s.h, c.out_h) << c.w << "x" << c.h << "@" << c.scale;
    }
}

TEST(PlayerTokens, ComparedInConstantTime) {
    EXPECT_TRUE(equal_in_constant_time("abcd", "abcd"));
    EXPECT_FALSE(equal_in_constant_time("abcd", "abce"));
    // Length counts too: a prefix of the token, or an empty string, does not match.
    EXPECT_FALSE(equal_in_constant_time("abcd", "abc"));
    EXPECT_FALSE(equal_in_constant_time("", "a"));
}

// Collects the payloads of one event while alive.
class EventLog {
  public:
    // The handler keeps a pointer to this object, so a log must stay where it was built. seen is
    // declared before id_ and therefore exists by the time the handler is registered.
    explicit EventLog(const char* name)
        : id_(fw::EventBus::instance().listen(name, [this](const json& p) { seen.push_back(p); })) {
    }
    // Runs before seen is destroyed, so no later event is appended to a dead vector.
    ~EventLog() { fw::EventBus::instance().unlisten(id_); }
    std::vector<json> seen;

  private:
    int id_;
};

// Follows one token from its creation, through its replacement by a newer one, to the end of the
// window.
TEST(PlayerTokens, OnlyTheNewestMediaPageIsServed) {
    PlayerState st;
    std::string first = st.add_media({"/a.mp3", "a.mp3"});
    EXPECT_TRUE(std::regex_match(first, std::regex("[0-9a-f]{32}")));
    EXPECT_EQ(st.lookup(first), (PlayerMedia{"/a.mp3", "a.mp3"}));
    // A token has to match in full; its first 31 characters find nothing.
    EXPECT_FALSE(st.lookup(first.substr(0, 31)));

    std::string second = st.add_media({"/b.mp3", "b.mp3"});
    EXPECT_NE(first, second);
    // Adding the second media retired the first token, so a page still holding it can no longer be
    // served.
    EXPECT_FALSE(st.lookup(first));
    EXPECT_EQ(st.current_token(), second);

    // An ordinary page leaves the media page working for the way back.
    st.clear_current_token();
    EXPECT_FALSE(st.current_token());
    EXPECT_TRUE(st.lookup(second));

    EventLog log("vl-player-info");
    // Ending the window drops the media and the info together. Null is published even though no
    // info had been set in this test.
    st.window_destroyed();
    EXPECT_FALSE(st.lookup(second));
    EXPECT_FALSE(st.info());
    ASSERT_EQ(log.seen.size(), 1u);
    EXPECT_TRUE(log.seen[0].is_null());
}

TEST(PlayerInfoUpdates, PublishesChangesOnlyAndNeverTheBlankPage) {
    PlayerState st;
    EventLog log("vl-player-info");
    std::string page = std::string(kMediaPagePrefix);

    // The blank address is recognised with a query behind it as well. Neither form sets the info
    // or sends an event.
    st.update_info(std::string(kBlankUrl), "", false);
    EXPECT_FALSE(st.info());
    st.update_info(std::string(kBlankUrl) + "?x", "", false);
    EXPECT_TRUE(log.seen.empty());

    std::string token = st.add_media({R"(C:\m\talk.mp3)", "talk.mp3"});
    // The media page is published as its media, whatever token its address carries.
    st.update_info(page + "other", "", false);
    // Same media and same hooked flag as the call before, so nothing is sent; the title passed in
    // gives way to the media's name. The next call flips hooked, which makes the second event.
    st.update_info(page + token, "ignored", false);
    st.update_info(page + token, "", true);
    ASSERT_EQ(log.seen.size(), 2u);
    EXPECT_EQ(to_json_text(log.seen[0]),
              R"({"url":"C:\\m\\talk.mp3","title":"talk.mp3","hooked":false})");
    EXPECT_EQ(log.seen[1]["hooked"], true);
    // Going back to the blank page while the media is current publishes nothing either.
    st.update_info(std::string(kBlankUrl), "", false);
    EXPECT_EQ(log.seen.size(), 2u);
    // The info of the media is still in place: the blank page did not overwrite it.
    EXPECT_EQ(st.info()->hooked, true);

    st.update_info("https://example.com/", "Example", false);
    EXPECT_EQ(st.info(), (PlayerInfo{"https://example.com/", "Example", false}));

    // Once no token is current, the media page shows its internal address.
    st.clear_current_token();
    st.update_info(page + token, "", false);
    EXPECT_EQ(st.info()->url, page + token);
    // Two events came from the media page, the third from example.com and the fourth from the
    // media page under its internal address.
    EXPECT_EQ(log.seen.size(), 4u);
}

// The first claim wins and later ones are refused until pull_ended() gives the claim back.
TEST(PlayerPull, OneThreadAtATime) {
    PlayerState st;
    EXPECT_TRUE(st.claim_pull());
    EXPECT_FALSE(st.claim_pull());
    EXPECT_TRUE(st.pull_running());
    st.pull_ended();
    EXPECT_TRUE(st.claim_pull());
}

TEST(PlayerPull, AnswersBecomeInfoAndSamples) {
    // on_pull_result works on the shared player_state(), not on a local one. Info left by another
    // test could make the first update look unchanged, so it is dropped here, before the logs
    // start listening and could catch the null event.
    player_state().window_destroyed();
    EventLog info("vl-player-info");
    EventLog pcm("vl-player-pcm");
    const std::string url = "https://example.com/v";

    // The address and title come from the view, not from what the page says.
    on_pull_result(R"({"b":"AAEC","t":12.5,"h":true,"ti":"lie","u":"https://evil.example/"})", url,
                   "Video");
    ASSERT_EQ(info.seen.size(), 1u);
    EXPECT_EQ(to_json_text(info.seen[0]),
              R"({"url":"https://example.com/v","title":"Video","hooked":true})");
    ASSERT_EQ(pcm.seen.size(), 1u);
    EXPECT_EQ(to_json_text(pcm.seen[0]), R"({"b":"AAEC","mediaTime":12.5})");

    // Only a real boolean sets hooked, so "yes" counts as false. That changes the info and
    // publishes it again. Without "t" the samples go out with a null mediaTime.
    on_pull_result(R"({"b":"AAEC","h":"yes"})", url, "Video");
    EXPECT_EQ(info.seen.back()["hooked"], false);
    EXPECT_TRUE(pcm.seen.back()["mediaTime"].is_null());

    // The counts are taken now because the next four answers must add nothing. Where hooked is
    // false or absent the info equals the last one published, and an empty or non-string "b"
    // carries no samples.
    std::size_t pcms = pcm.seen.size(), infos = info.seen.size();
    on_pull_result(R"({"b":"","t":1,"h":false})", url, "Video");  // nothing queued
    on_pull_result(R"({"b":5})", url, "Video");
    on_pull_result("null", url, "Video");
    on_pull_result("not json", url, "Video");
    EXPECT_EQ(pcm.seen.size(), pcms);
    EXPECT_EQ(info.seen.size(), infos);

    // An array is valid JSON without any of the fields. Unlike null, it does publish info, with an
    // empty address and title in place of the view's.
    on_pull_result("[1]", url, "Video");
    EXPECT_EQ(to_json_text(info.seen.back()), R"({"url":"","title":"","hooked":false})");
    // Leaves the shared state empty for the tests that follow.
    player_state().window_destroyed();
}

}  // namespace
