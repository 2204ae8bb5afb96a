/*
 * Checks time parsing, text cleanup, the noise test and the three readers against tables of
 * literal inputs and expected results, then the path from bytes or a file on disk to segments.
 * Each table row is one call compared with EXPECT_EQ, so a failing row is named and the later rows
 * still run. The reader tables look at cues, before segmentation, while the file tests compare
 * finished segments. The tests share no state; those that need files write them into a temporary
 * directory of their own.
 */
#include "subtitle.h"

#include <gtest/gtest.h>

#include <fstream>

#include "subtitle_print.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Binary mode keeps carriage returns and other bytes as given, and the explicit size lets zero
// bytes through. The stream is flushed and closed on return, so a reader called next sees the
// whole file.
void write_file(const fs::path& p, std::string_view bytes) {
    std::ofstream f(p, std::ios::binary);
    f.write(bytes.data(), std::streamsize(bytes.size()));
}

std::vector<std::string> texts(const std::vector<Cue>& cues) {
    std::vector<std::string> out;
    for (auto& c : cues) out.push_back(c.text);
    return out;
}

}  // namespace

TEST(ParseTimestamp, Table) {
    struct Case {
        const char* in;
        // nullopt means that the text is refused, which differs from a time of 0.
        std::optional<int64_t> ms;
    };
    // Two or three parts are accepted, and minutes may pass 59: "0:75:00" is 75 * 60,000 =
    // 4,500,000 ms. The last part may have a fraction or an exponent, so "00:1e3" is 1000 seconds,
    // and half a millisecond rounds up to 1. A sign is taken on the first part, but seconds below
    // zero are refused. Twenty nines do not fit in 64 bits and give nothing, while the largest
    // 64-bit hour count can be read and is held at the limit.
    const Case cases[] = {
        {"00:00:01,000", 1000},
        {"00:01:02.500", 62500},
        {"01:02.5", 62500},
        {"0:00:02.50", 2500},
        {"00:00:01.000 align:start position:10%", 1000},
        {"  \t00:00:04.000", 4000},
        {"0:75:00", 4'500'000},
        {"1:00:00", 3'600'000},
        {"00:00,5", 500},
        {"00:00.0005", 1},
        {"+1:00", 60000},
        {"-1:00:00", -3'600'000},
        {"00:1e3", 1'000'000},
        {"00:-0", 0},
        {"00:1e-400", 0},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"12", std::nullopt},
        {"1:2:3:4", std::nullopt},
        {"a:00", std::nullopt},
        {"00:xx", std::nullopt},
        {"0x1:00", std::nullopt},
        {"1.5:00", std::nullopt},
        {"-:00", std::nullopt},
        {"00:-1", std::nullopt},
        {"00:+-1", std::nullopt},
        {"00:inf", std::nullopt},
        {"00:nan", std::nullopt},
        {"00:1e400", std::nullopt},
        {"00:", std::nullopt},
        {"99999999999999999999:00:00", std::nullopt},
        {"7777777777777777777777:00", std::nullopt},
        {"0:1234567890:00,000", 1234567890LL * 60'000},
        // Huge but readable values are held inside the time limit.
        {"9223372036854775807:00:00", kTimeLimitMs},
        {"-9223372036854775808:00:00", -kTimeLimitMs},
        {"0:0:1e300", kTimeLimitMs},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_timestamp(c.in), c.ms) << "input: " << c.in;
}

TEST(CleanCueText, Table) {
    struct Case {
        const char* in;
        const char* out;
    };
    // A closed tag or override block leaves a space, which is why "Hello , world" has one before
    // the comma; runs of white space then shrink to one and the ends are trimmed. An unclosed
    // mark, or braces without a backslash, stay as text. Tags go before entities are decoded, so
    // "&lt;b&gt;" survives as "<b>". Entities are decoded once: "&amp;lt;" ends as "&lt;", not
    // "<".
    const Case cases[] = {
        {"<i>Hello</i>, <b>world</b>", "Hello , world"},
        {"{\\an8}Hi{\\b1} there", "Hi there"},
        {"{no} brace", "{no} brace"},
        {"a{\\b1 unclosed", "a{\\b1 unclosed"},
        {"Line\\Nbreak\\nx", "Line break x"},
        {"a < b", "a < b"},
        {"a > b <c", "a > b <c"},
        {"<c.colorE5E5E5>word</c><00:00:01.000>next", "word next"},
        {"&lt;b&gt;x&lt;/b&gt;", "<b>x</b>"},
        {"&amp;lt;", "&lt;"},
        {"Tom&nbsp;&amp;&nbsp;Jerry", "Tom & Jerry"},
        {"&quot;hi&quot; &#39;yo&#39;", "\"hi\" 'yo'"},
        {"  many \t spaces\u00a0here\u3000 ", "many spaces here"},
        {"", ""},
        {"Việt Nam", "Việt Nam"},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_cue_text(c.in), c.out) << "input: " << c.in;
}

TEST(IsNoiseCue, Table) {
    struct Case {
        const char* in;
        bool noise;
    };
    // A text is noise when no letter or digit is left outside the removed brackets, so an empty
    // text counts and "123" does not. Square brackets go whatever they hold, nested ones included.
    // Round ones go only for certain sounds: "(music playing)" is noise but "(whispering)" is
    // kept. An unclosed bracket removes nothing.
    const Case cases[] = {
        {"", true},
        {"♪ ♪♪", true},
        {"[Music]", true},
        {"[Applause]", true},
        {"- [Music] -", true},
        {"(music playing)", true},
        {"(Laughter)", true},
        {"(TIẾNG ĐỘNG)", true},
        {"(Nhạc)", true},
        {"((music) )", true},
        {"[a[b]]", true},
        {"(sighs) Hello", false},
        {"(whispering)", false},
        {"[unclosed", false},
        {"(music", false},
        {"123", false},
        {"\u0663", false},  // Arabic-Indic digit three
        {"\u00bd", false},  // vulgar fraction one half
        {"Ёлка", false},
        {"[Music] Hello", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_noise_cue(c.in), c.noise) << "input: " << c.in;
}

TEST(SrtVttReader, Table) {
    struct Case {
        const char* name;
        std::string in;
        std::vector<Cue> cues;
    };
    // A cue's text runs to a blank or white-space line or to the next time line. Without a blank
    // line the next cue's number is therefore taken as text, giving "One 2". Noise is dropped line
    // by line, and a cue with no text left, or whose start is not before its end, is dropped
    // whole. The byte-order marks stand in a literal of their own because the hex escape would
    // otherwise swallow the digits after it.
    const Case cases[] = {
        {"two cues",
         "1\n00:00:01,000 --> 00:00:02,500\nHello\nthere\n\n2\n00:00:03,000 --> 00:00:04,000\n"
         "<i>Bye</i>\n",
         {{"Hello there", {}, 1000, 2500}, {"Bye", {}, 3000, 4000}}},
        {"webvtt with settings and no hours",
         "WEBVTT\n\nNOTE a note\n\n00:01.000 --> 00:04.000 align:start position:10%\nHi\n",
         {{"Hi", {}, 1000, 4000}}},
        {"no blank line between cues",
         "1\n00:00:01,000 --> 00:00:02,000\nOne\n2\n00:00:02,000 --> 00:00:03,000\nTwo\n",
         {{"One 2", {}, 1000, 2000}, {"Two", {}, 2000, 3000}}},
        {"header straight after text",
         "00:00:01,000 --> 00:00:02,000\nOne\n00:00:02,000 --> 00:00:03,000\nTwo",
         {{"One", {}, 1000, 2000}, {"Two", {}, 2000, 3000}}},
        {"noise line only", "1\n00:00:01,000 --> 00:00:02,000\n[Music]\n", {}},
        {"noise line dropped",
         "1\n00:00:01,000 --> 00:00:02,000\n[Music]\nHello\n",
         {{"Hello", {}, 1000, 2000}}},
        {"bad header passed over",
         "1\nxx --> 00:00:02,000\nLost\n\n2\n00:00:03,000 --> 00:00:04,000\nKept\n",
         {{"Kept", {}, 3000, 4000}}},
        {"start not before end", "00:00:02,000 --> 00:00:02,000\nZero\n", {}},
        {"lone carriage return stays in the line",
         "00:00:01,000 --> 00:00:02,000\nA\rB\n\n",
         {{"A B", {}, 1000, 2000}}},
        {"white-space line ends the cue",
         "00:00:01,000 --> 00:00:02,000\nA\n \t\nB\n",
         {{"A", {}, 1000, 2000}}},
        {"several byte-order marks",
         "\xEF\xBB\xBF\xEF\xBB\xBF"
         "00:00:01,000 --> 00:00:02,000\nA",
         {{"A", {}, 1000, 2000}}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(read_srt_vtt(c.in), c.cues) << c.name;
}

TEST(SrtVttReader, ByteOrderMarkAndCrlfReadAsPlain) {
    const std::string plain =
        "1\n00:00:01,000 --> 00:00:02,000\nHello <b>you</b>\n\n2\n00:00:02,500 --> "
        "00:00:05,000\nSecond line.\nMore\n\n";
    // The same text again with a mark in front and CRLF line ends, which must make no difference
    // to the cues.
    std::string crlf = "\xEF\xBB\xBF";
    for (char c : plain) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    auto a = read_srt_vtt(plain);
    // Fixes the count first, since two empty results would also compare equal.
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(read_srt_vtt(crlf), a);

    TempDir dir;
    write_file(dir / "a.srt", plain);
    write_file(dir / "b.srt", crlf);
    auto segs = parse_subtitle_file(dir / "a.srt");
    // A file that can't be read gives an empty list as well, so without this line the next
    // comparison could pass on two failures.
    EXPECT_FALSE(segs.empty());
    EXPECT_EQ(parse_subtitle_file(dir / "b.srt"), segs);
}

TEST(AssReader, Table) {
    struct Case {
        const char* name;
        std::string in;
        std::vector<Cue> cues;
    };
    // The text is all that follows the ninth comma, so commas inside it are kept. The rows without
    // a Format line show that the field order does not depend on one. "Dialogue:" must open the
    // line in exactly this case; a leading space or a small d rules the line out.
    const Case cases[] = {
        {"comma and override block in the text",
         "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, "
         "Text\nDialogue: 0,0:00:01.00,0:00:02.50,Default,,0,0,0,,Wait, what{\\i1}!\n",
         {{"Wait, what !", {}, 1000, 2500}}},
        {"line breaks",
         "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,One\\NTwo\r\n",
         {{"One Two", {}, 1000, 2000}}},
        {"byte-order mark before the line",
         "\xEF\xBB\xBF"
         "Dialogue: 0,0:00:01.00,0:00:02.00,D,,0,0,0,,A",
         {{"A", {}, 1000, 2000}}},
        {"only Dialogue lines count",
         "Comment: 0,0:00:01.00,0:00:02.00,D,,0,0,0,,A\n dialogue: 0,0:00:01.00,0:00:02.00,D,,0,0,"
         "0,,B\n Dialogue: 0,0:00:01.00,0:00:02.00,D,,0,0,0,,C\n",
         {}},
        {"fewer than ten fields", "Dialogue: 0,0:00:01.00,0:00:02.00,D,,0,0,0\n", {}},
        {"bad times", "Dialogue: 0,x,0:00:02.00,D,,0,0,0,,A\n", {}},
        {"end before start", "Dialogue: 0,0:00:03.00,0:00:02.00,D,,0,0,0,,A\n", {}},
        {"noise", "Dialogue: 0,0:00:01.00,0:00:02.00,D,,0,0,0,,{\\i1}[Music]{\\i0}\n", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(read_ass(c.in), c.cues) << c.name;
}

// An item is passed over, without losing those after it, when its times are equal, when a time is
// a float or too large for a signed 64-bit number, when its text is noise or not a string, or when
// it is no object at all. A document that can't be parsed or has the wrong shape gives no cues.
TEST(WhisperReader, Table) {
    auto doc = [](std::string items) { return "{\"transcription\":[" + items + "]}"; };
    // Both arguments are pasted into the JSON without escaping, so a row can put in broken bytes
    // or any offset members.
    auto token = [](std::string text, std::string offsets) {
        return "{\"text\":\"" + text + "\",\"offsets\":{" + offsets + "}}";
    };
    struct Case {
        const char* name;
        std::string in;
        std::vector<Cue> cues;
    };
    // A token with a leading space starts a word and one without continues it: " wor" and "ld"
    // become "world" from 0 to 500. Marks such as "[_BEG_]" give no word. A word of no length is
    // widened to 50 ms, so " go" at 1000 ends at 1050. Token bytes have to be joined before
    // invalid UTF-8 is replaced, or the character split over two tokens would be lost. Tokens
    // without whole-number times take those of their item.
    const Case cases[] = {
        {"split word, special marks, minimum word length",
         doc("{\"offsets\":{\"from\":0,\"to\":2000},\"text\":\" world next go\",\"tokens\":[" +
             token("[_BEG_]", "\"from\":0,\"to\":0") + "," +
             token(" wor", "\"from\":0,\"to\":300") + "," + token("ld", "\"from\":300,\"to\":500") +
             "," + token("[_TT_25]", "\"from\":500,\"to\":500") + "," +
             token(" next", "\"from\":600,\"to\":900") + "," +
             token(" go", "\"from\":1000,\"to\":1000") + "]}"),
         {{"world next go", {{"world", 0, 500}, {"next", 600, 900}, {"go", 1000, 1050}}, 0, 2000}}},
        {"a character split over two tokens",
         doc("{\"offsets\":{\"from\":0,\"to\":1000},\"text\":\" Việt\",\"tokens\":[" +
             token(" Vi\xE1\xBB", "\"from\":0,\"to\":300") + "," +
             token("\x87t", "\"from\":300,\"to\":600") + "]}"),
         {{"Việt", {{"Việt", 0, 600}}, 0, 1000}}},
        {"missing token times fall back to the item's",
         doc("{\"offsets\":{\"from\":100,\"to\":900},\"text\":\"a\",\"tokens\":[{\"text\":\" a\"},"
             "{\"text\":\" b\",\"offsets\":{\"from\":1.5,\"to\":\"x\"}},{\"text\":\"\"},{}]}"),
         {{"a", {{"a", 100, 900}, {"b", 100, 900}}, 100, 900}}},
        {"items that do not count",
         doc("{\"offsets\":{\"from\":500,\"to\":500},\"text\":\"same\"},"
             "{\"offsets\":{\"from\":0,\"to\":100},\"text\":\" [Music]\"},"
             "{\"offsets\":{\"from\":0,\"to\":100.0},\"text\":\"float\"},"
             "{\"offsets\":{\"from\":0,\"to\":18446744073709551615},\"text\":\"too big\"},"
             "{\"offsets\":{\"from\":0,\"to\":100},\"text\":5},"
             "7,"
             "{\"offsets\":{\"from\":0,\"to\":100},\"text\":\"kept\"}"),
         {{"kept", {}, 0, 100}}},
        {"invalid byte in the text",
         doc("{\"offsets\":{\"from\":0,\"to\":100},\"text\":\"a\xFF\"}"),
         {{"a\uFFFD", {}, 0, 100}}},
        {"byte-order mark",
         "\xEF\xBB\xBF" + doc("{\"offsets\":{\"from\":0,\"to\":1},\"text\":\"a\"}"),
         {}},
        {"not JSON", "{\"transcription\":[", {}},
        {"not an object", "[1,2]", {}},
        {"no array", "{\"transcription\":{}}", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(read_whisper_json(c.in), c.cues) << c.name;
}

TEST(ParseSubtitleFile, ChoosesTheReaderByExtension) {
    TempDir dir;
    const std::string srt = "00:00:01,000 --> 00:00:02,000\nHello.\n";
    const std::string json =
        "{\"transcription\":[{\"offsets\":{\"from\":0,\"to\":1000},\"text\":\"Hi.\"}]}";
    const std::string ass = "Dialogue: 0,0:00:01.00,0:00:02.00,D,,0,0,0,,Yo\n";
    write_file(dir / "a.srt", srt);
    write_file(dir / "a.vtt", "WEBVTT\n\n" + srt);
    write_file(dir / "A.JSON", json);
    write_file(dir / "b.Ass", ass);
    // The same bytes as b.Ass, which give a segment there and none here, so only the extension can
    // make the difference.
    write_file(dir / "c.ssa", ass);
    // SubRip text under a JSON name: the reader is not chosen by content, so nothing is found.
    write_file(dir / "d.json", srt);
    const std::vector<Segment> hello = {{"Hello.", 1000, 2000}};
    EXPECT_EQ(parse_subtitle_file(dir / "a.srt"), hello);
    EXPECT_EQ(parse_subtitle_file(dir / "a.vtt"), hello);
    EXPECT_EQ(parse_subtitle_file(dir / "A.JSON"), (std::vector<Segment>{{"Hi.", 0, 1000}}));
    EXPECT_EQ(parse_subtitle_file(dir / "b.Ass"), (std::vector<Segment>{{"Yo", 1000, 2000}}));
    EXPECT_TRUE(parse_subtitle_file(dir / "c.ssa").empty());
    EXPECT_TRUE(parse_subtitle_file(dir / "d.json").empty());
    EXPECT_TRUE(parse_subtitle_file(dir / "missing.srt").empty());
    EXPECT_TRUE(parse_subtitle_file(dir.path()).empty());
    // This device never reaches an end, so a reader that read on until end of file would not
    // return.
    EXPECT_TRUE(parse_subtitle_file("/dev/zero").empty());
}

TEST(ParseSubtitleFile, BadInputReturnsWhatItCan) {
    // Every reader on every kind of junk: no crash, and the good cue still comes out.
    std::string junk;
    // 7919 is odd, so the low byte takes all 256 values in each run of 256 steps, newlines and
    // zero bytes among them.
    for (int i = 0; i < 4096; ++i) junk += char((i * 7919) & 0xFF);
    // The leading newline ends whatever line the junk left open, so the time line stands alone.
    const std::string good = "\n00:00:05,000 --> 00:00:06,000\nStill here.\n\n";
    // The row with the huge end time is used again below as inputs[4], so new rows go after it.
    // The long runs of brackets would exhaust the stack of a parser that recursed without a limit.
    const std::string inputs[] = {
        junk,
        junk + good,
        std::string(100000, '<') + "\n" + good,
        std::string(100000, '(') + ")" + good,
        "00:00:01,000 --> 99999999999:00:00,000\nlong\n" + good,
        "-5:00:00,000 --> 00:00:01,000\nneg\n" + good,
        std::string(200000, '[') + good,
        "{\"transcription\":[" + std::string(100000, '[') + good,
    };
    // The answers are thrown away, since most pairs of format and input have no useful one;
    // reaching the end of the loop is the check.
    for (auto format : {SubtitleFormat::SrtVtt, SubtitleFormat::Ass, SubtitleFormat::WhisperJson})
        for (const auto& in : inputs) (void)parse_subtitle_bytes(in, format);
    // The good cue is last in the input, so it is looked for at the back, whatever the junk before
    // it gave.
    EXPECT_EQ(parse_subtitle_bytes(junk + good, SubtitleFormat::SrtVtt).back().text, "Still here.");
    auto segs = parse_subtitle_bytes(inputs[4], SubtitleFormat::SrtVtt);
    ASSERT_FALSE(segs.empty());
    // The cue that starts at one second must survive its enormous end time; had it been dropped,
    // the first segment would start at 5000.
    EXPECT_EQ(segs.front().start_ms, 1000);
}
