// Generated inputs full of the awkward parts of subtitle files (tags, entities, byte-order
// marks, CRLF, odd white space, invalid bytes, malformed times, rolling captions) run through
// the readers, the cleanup and the segmenter; each answer's digest must match the one recorded
// in tests/data/subtitle/digests.txt. The fast paths of the readers are checked this way
// against the answers of the plain code they replaced.
// VELISTO_WRITE_DIGESTS=1 rewrites the file from the present code.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "subtitle.h"
#include "text_util.h"

namespace {

// An xorshift generator with a multiplied output, written out here so that a seed gives the same
// numbers with every standard library. The state must not be zero: the shifts would keep it zero
// and each draw would be 0. The number and order of draws fix the generated inputs, so an added
// draw changes what follows it in that group.
struct Rng {
    uint64_t s;
    uint64_t next() {
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        return s * 0x2545F4914F6CDD1Dull;
    }
    // Gives 0 to n - 1. n must not be zero, as the remainder would be undefined.
    size_t below(size_t n) { return size_t(next() % n); }
    template <size_t N>
    const char* pick(const char* const (&a)[N]) {
        return a[below(N)];
    }
};

// Entries are picked by index, so adding, removing or moving one changes the inputs and calls for
// new digests. Some are halves that can meet: "&l" followed by "t;" makes an entity that neither
// holds alone. The lone bytes near the end are cut or invalid UTF-8.
const char* const kFragments[] = {
    "<i>",
    "</i>",
    "<b>",
    "<",
    ">",
    "<c.x>",
    "{\\an8}",
    "{\\b1}",
    "{",
    "}",
    "\\N",
    "\\n",
    "\\",
    "&amp;",
    "&lt;",
    "&gt;",
    "&nbsp;",
    "&quot;",
    "&#39;",
    "&",
    ";",
    "&amp;lt;",
    "&l",
    "t;",
    " ",
    "  ",
    "\t",
    "\r",
    "\v",
    "\xC2\xA0",
    "\u3000",
    "\u2028",
    "\xC2\x85",
    "Việt",
    "İstanbul",
    "ẞ",
    "Ёлка",
    "Hello",
    "WORLD",
    "we",
    "should",
    "get",
    "going",
    "[Music]",
    "(music)",
    "(sighs)",
    "(TIẾNG ĐỘNG)",
    "[",
    "]",
    "(",
    ")",
    "♪",
    "-->",
    "1",
    "42",
    "...",
    "!",
    "?",
    "…",
    "\"",
    "'",
    "”",
    ",",
    "-",
    "\xE0",
    "\xFF",
    "\xC3",
    "\xED\xA0\x80",
    "\xF0\x9F",
    "\xEF\xBB\xBF",
    "a",
    "B",
    "\u0663",
    "½",
    "x",
};

// Bytes as C escapes, for failure messages.
std::string shown(std::string_view s) {
    std::string out;
    // The bytes are read as unsigned so that 0xFF prints as \xFF; a negative char would widen to a
    // longer hex number. The backslash is escaped too, so an escape in the output can't be
    // mistaken for input text.
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += char(c);
        } else {
            char buf[8];
            snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out;
}

std::string fragments(Rng& r, size_t max) {
    std::string s;
    // The count is drawn once, before the pieces, and may be 0 or max itself.
    for (size_t n = r.below(max + 1); n > 0; --n) s += r.pick(kFragments);
    return s;
}

// Half of the results come from the nearly well-formed branch, the others are one to six parts in
// random order. Repeated entries in the tables only make those picks likelier.
std::string stamp(Rng& r) {
    static const char* const kParts[] = {
        "00",
        "0",
        "1",
        "59",
        "75",
        "123",
        "00:00:01,000",
        "00:01.500",
        "0:00:02.50",
        ":",
        ":",
        ",",
        ".",
        "+",
        "-",
        "e3",
        "e-400",
        " ",
        "\t",
        "\u3000",
        "x",
        "1234567890",
        "99999999999999999999",
        "5",
        "000",
    };
    std::string s;
    if (r.below(2)) {
        // A well-formed time with one part now and then replaced.
        static const char* const kSeps[] = {":", ":", ":", ":", ":", ":", ":", ","};
        static const char* const kFrac[] = {",", ".", ",", ".", ",", ".", ":", ""};
        for (int k = 0; k < 3; ++k) {
            // One time in three the hours are left out, which gives the two-part form.
            if (k == 0 && r.below(3) == 0) continue;
            // Minutes and seconds run to 79, so values past 59 turn up as well. One part in eight
            // is replaced by an arbitrary piece.
            s += r.below(8) ? std::to_string(r.below(k == 0 ? 30 : 80)) : r.pick(kParts);
            s += k < 2 ? r.pick(kSeps) : r.pick(kFrac);
        }
        std::string frac = std::to_string(r.below(10000));
        // Keeps one to four digits. substr stops at the end of a shorter number: 57 with a length
        // of 4 stays "57".
        s += frac.substr(0, 1 + r.below(4));
        if (r.below(4) == 0) s += r.pick(kParts);
        if (r.below(3) == 0) s = " " + s;
        return s;
    }
    for (size_t n = 1 + r.below(6); n > 0; --n) s += r.pick(kParts);
    return s;
}

std::string subrip(Rng& r) {
    std::string s;
    for (size_t n = r.below(4); n > 0; --n) s += "\xEF\xBB\xBF";
    if (r.below(3) == 0) s += "WEBVTT\n\n";
    int64_t t = int64_t(r.below(5000));
    for (size_t cues = r.below(8); cues > 0; --cues) {
        if (r.below(2)) s += std::to_string(r.below(100)) + "\n";
        char a[40], b[40];
        // The end lies between 500 ms before the start and 5499 ms after it, so some cues run
        // backwards and an early one can end below zero.
        int64_t end = t + int64_t(r.below(6000)) - 500;
        snprintf(a, sizeof a, "%02lld:%02lld:%02lld,%03lld", (long long)(t / 3600000),
                 (long long)(t / 60000 % 60), (long long)(t / 1000 % 60), (long long)(t % 1000));
        // The end time has no hours and uses a point, unlike the start. Adding 1000 before the
        // last remainder keeps the milliseconds free of a sign: an end of -200 is printed as
        // 00:00.800.
        snprintf(b, sizeof b, "%02lld:%02lld.%03lld", (long long)(end / 60000),
                 (long long)(end / 1000 % 60), (long long)(end % 1000 + 1000) % 1000);
        switch (r.below(6)) {
            case 0:
                s += stamp(r) + " --> " + stamp(r);
                break;
            case 1:
                s += std::string(a) + "-->" + b + " align:start";
                break;
            default:
                s += std::string(a) + " --> " + b;
                break;
        }
        s += "\n";
        for (size_t lines = r.below(4); lines > 0; --lines) s += fragments(r, 6) + "\n";
        // Three cues in four end with an empty line. The others end with a line of white space or
        // with nothing, so that the next cue follows straight after the text.
        s += r.below(4) ? "\n" : r.below(2) ? " \t\n" : "";
        // The next cue starts from 300 ms before this end to 1199 ms after it, never below zero,
        // so neighbours can overlap.
        t = std::max<int64_t>(0, end + int64_t(r.below(1500)) - 300);
    }
    if (r.below(2)) s += fragments(r, 3);
    // The line ends are changed last, over the whole text, so that each newline gets its carriage
    // return, the header's included.
    if (r.below(3) == 0) {
        std::string crlf;
        for (char c : s) {
            if (c == '\n') crlf += '\r';
            crlf += c;
        }
        s = std::move(crlf);
    }
    return s;
}

std::string substation(Rng& r) {
    std::string s =
        "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, "
        "Effect, Text\n";
    for (size_t n = r.below(6); n > 0; --n) {
        if (r.below(4) == 0) s += "\xEF\xBB\xBF";
        s += r.below(8) ? "Dialogue: 0," : "dialogue: 0,";
        size_t a = r.below(10);
        s += (r.below(3) ? "0:00:0" + std::to_string(a) + ".00" : stamp(r)) + ",";
        // The end is up to three seconds past a, plus a half. With a = 9 and a draw of 3 the text
        // is "0:00:012.50", a seconds part of three digits.
        s += (r.below(3) ? "0:00:0" + std::to_string(a + r.below(4)) + ".50" : stamp(r)) + ",";
        // The longer form puts the text in the tenth field. The shorter one puts it in the
        // seventh, so such a line has too few fields unless the text brings commas of its own.
        s += r.below(6) ? "Default,,0,0,0,," : "Default,0,0,";
        s += fragments(r, 8) + (r.below(2) ? ",x" : "") + "\n";
    }
    return s;
}

// Captions that roll: each repeats some of the words before it, in another case at times.
std::vector<Cue> rolling(Rng& r) {
    static const char* const kWords[] = {"one",  "Two",     "three", "FOUR", "five,",
                                         "six.", "[Music]", "Việt",  "İ",    "♪"};
    std::vector<Cue> cues;
    std::vector<std::string> words;
    int64_t t = int64_t(r.below(3)) * 1000 - 1000;
    for (size_t n = r.below(12); n > 0; --n) {
        // keep runs from 0 to all of the words. Case 0 keeps that many from the end, case 1 from
        // the front, case 2 none, and the default leaves the list whole.
        size_t keep = words.empty() ? 0 : r.below(words.size() + 1);
        switch (r.below(4)) {
            case 0:
                words.erase(words.begin(), words.end() - ptrdiff_t(keep));
                break;
            case 1:
                words.resize(keep);
                break;
            case 2:
                words.clear();
                break;
            default:
                break;
        }
        for (size_t k = r.below(5); k > 0; --k) words.push_back(r.pick(kWords));
        std::string text;
        for (auto& w : words) {
            if (!text.empty()) text += r.below(8) ? " " : "  ";
            // The case is changed in a copy, so the next caption repeats the word as it was first
            // picked. toupper works byte by byte and in the "C" locale changes ASCII letters only:
            // "Việt" becomes "VIệT".
            std::string v = w;
            if (r.below(5) == 0)
                for (char& c : v) c = char(std::toupper(static_cast<unsigned char>(c)));
            text += v;
        }
        if (r.below(10) == 0) text = " " + text + "\t";
        static const int64_t kGaps[] = {-500, 0, 200, 399, 400, 401, 1000};
        static const int64_t kLengths[] = {0, 300, 1499, 1500, 5000, 13000, 30000};
        // A gap of -500 starts the caption before the last one ended, and a length of 0 gives one
        // that starts and ends at once.
        int64_t start = t + kGaps[r.below(7)];
        int64_t end = start + kLengths[r.below(7)];
        cues.push_back(Cue{text, {}, start, end});
        t = end;
    }
    return cues;
}

// Control characters part the fields and close each record, so that moving a letter from one cue
// to the next changes the digest even though the joined text is the same.
std::string serial(const std::vector<Cue>& cues) {
    std::ostringstream o;
    for (auto& c : cues) {
        o << c.text << '\x1f' << c.start_ms << ',' << c.end_ms;
        for (auto& w : c.words) o << '\x1f' << w.text << ',' << w.start_ms << ',' << w.end_ms;
        o << '\x1e';
    }
    return o.str();
}

std::string serial(const std::vector<Segment>& segs) {
    std::ostringstream o;
    for (auto& s : segs) o << s.text << '\x1f' << s.start_ms << ',' << s.end_ms << '\x1e';
    return o.str();
}

uint64_t fnv1a(std::string_view s) {
    uint64_t h = 0xcbf29ce484222325ull;
    // Unsigned bytes keep the digest the same whether or not plain char is signed.
    for (unsigned char c : s) h = (h ^ c) * 0x100000001b3ull;
    return h;
}

// name is also the heading of the group in the digest file, and count must equal the number of
// digests under it.
struct Group {
    const char* name;
    size_t count;
    std::function<std::pair<std::string, std::string>(Rng&)> run;  // input shown, answer
};

// Seeds are handed out by position, so a new group belongs at the end; put earlier, it would
// change the inputs of those after it.
std::vector<Group> groups() {
    return {
        {"text", 800,
         [](Rng& r) {
             std::string raw = fragments(r, 12);
             std::string text = decode_utf8_lossy(raw);
             std::string out = clean_cue_text(raw) + '\x1e' + clean_cue_text(text) + '\x1e' +
                               (is_noise_cue(text) ? "noise" : "kept") + '\x1e' + to_lower(text) +
                               '\x1e' + collapse_space(text) + '\x1e' +
                               (ends_sentence(text) ? "ends" : "open") + '\x1e';
             for (auto w : split_space(text)) out += std::string(w) + '\x1f';
             return std::pair{raw, out};
         }},
        {"stamp", 400,
         [](Rng& r) {
             std::string s = stamp(r);
             auto v = parse_timestamp(s);
             return std::pair{s, v ? std::to_string(*v) : std::string("none")};
         }},
        {"subrip", 400,
         [](Rng& r) {
             std::string s = subrip(r);
             // The reader's cues and the segments of the whole path go into one digest, so a
             // change in either shows.
             return std::pair{s, serial(read_srt_vtt(decode_utf8_lossy(s))) + '\x1d' +
                                     serial(parse_subtitle_bytes(s, SubtitleFormat::SrtVtt))};
         }},
        {"substation", 200,
         [](Rng& r) {
             std::string s = substation(r);
             return std::pair{s, serial(read_ass(decode_utf8_lossy(s))) + '\x1d' +
                                     serial(parse_subtitle_bytes(s, SubtitleFormat::Ass))};
         }},
        {"rolling", 600,
         [](Rng& r) {
             auto cues = rolling(r);
             std::string in = serial(cues);
             auto deduped = dedupe_rolling_cues(cues);
             return std::pair{in, serial(deduped) + '\x1d' + serial(segment_cues(deduped)) +
                                      '\x1d' + serial(segment_cues(cues))};
         }},
    };
}

std::string digest_file() {
    return std::string(TEST_DATA_DIR) + "/subtitle/digests.txt";
}

}  // namespace

TEST(SubtitleDigests, GeneratedInputsGiveTheRecordedAnswers) {
    std::map<std::string, std::vector<uint64_t>> recorded;
    {
        std::ifstream f(digest_file());
        std::string line, group;
        while (std::getline(f, line)) {
            if (line.empty()) continue;
            if (line[0] == '#') {
                // Drops "# ", so "# stamp" gives "stamp", the key looked up below.
                group = line.substr(2);
                continue;
            }
            recorded[group].push_back(std::stoull(line, nullptr, 16));
        }
    }
    // Only the presence of the variable counts; a value of 0 also turns writing on.
    const bool write = std::getenv("VELISTO_WRITE_DIGESTS") != nullptr;
    std::ofstream out;
    if (write) out.open(digest_file());
    uint64_t seed = 0x9E3779B97F4A7C15ull;
    for (const Group& g : groups()) {
        Rng r{seed++};
        if (write) out << "# " << g.name << "\n";
        if (!write) {
            // Stops the test on a wrong count, because the comparison below indexes the list
            // without a check. A missing file gives empty lists and ends here too.
            ASSERT_EQ(recorded[g.name].size(), g.count) << g.name;
        }
        int failures = 0;
        for (size_t i = 0; i < g.count; ++i) {
            auto [in, answer] = g.run(r);
            uint64_t h = fnv1a(answer);
            if (write) {
                char buf[20];
                snprintf(buf, sizeof buf, "%016llx\n", (unsigned long long)h);
                out << buf;
                continue;
            }
            // The counter moves only on a mismatch. The first five are printed in full, and the
            // rest still count towards the total checked after the loop.
            if (h != recorded[g.name][i] && failures++ < 5)
                ADD_FAILURE() << g.name << " case " << i << "\ninput:  " << shown(in)
                              << "\nanswer: " << shown(answer);
        }
        EXPECT_EQ(failures, 0) << g.name;
    }
}
