/*
 * Checks how subtitle cues become segments: ends_sentence spots the end of a sentence,
 * dedupe_rolling_cues strips text that a cue repeats from the one before it, and segment_cues cuts
 * and joins the rest. The tables pair input with expected output, and many of their times sit on
 * or beside a limit, so moving a limit breaks a row. The helpers build two kinds of input: cues
 * with only text and two times, and cues that also time their words. The last test chains dedupe
 * and segmentation on times at the ends of the 64-bit range.
 */
#include <gtest/gtest.h>

#include "subtitle.h"
#include "subtitle_print.h"

namespace {

// The word list stays empty, which makes the cue untimed: segment_cues then has to work out the
// times of its pieces from the text.
Cue cue(std::string text, int64_t start, int64_t end) {
    return Cue{std::move(text), {}, start, end};
}

// Gives n - 1 copies of the word and then `last`, joined by single spaces. With n = 15 that is 14
// copies plus `last`; for n of 1 or less only `last` comes back.
std::string repeat_words(const std::string& word, int n, const std::string& last) {
    std::string out;
    for (int i = 0; i < n - 1; ++i) out += word + " ";
    return out + last;
}

// Words of 400 ms each without pauses, the one at `comma` (if any) ending with a comma.
Cue timed_item(int n, int comma) {
    Cue c{"", {}, 0, n * 400};
    for (int i = 0; i < n; ++i) {
        // Passing -1 as `comma` matches no index, so no word gets one.
        std::string w = "w" + std::to_string(i) + (i == comma ? "," : "");
        c.text += (i ? " " : "") + w;
        // Word i ends at (i + 1) * 400, which gives the cut times expected further down: w12 ends
        // at 5200 and w27 at 11200.
        c.words.push_back({w, i * 400, i * 400 + 400});
    }
    return c;
}

}  // namespace

TEST(EndsSentence, Table) {
    struct Case {
        const char* in;
        bool ends;
    };
    // Closing quotes and brackets may follow the mark, and white space may follow those. A space
    // between the mark and the quote breaks the chain, so the row with a full stop, a space and a
    // quote is false, as are closers without any mark.
    const Case cases[] = {
        {"Hello.", true},    {"Really?!", true}, {"Wait…", true},   {"He said \"go.\"", true},
        {"(done.)  ", true}, {"“Yes!”", true},   {"Yes!’”]", true}, {"Yes. \"", false},
        {"Hello", false},    {"Hello,", false},  {"", false},       {"\"')", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ends_sentence(c.in), c.ends) << "input: " << c.in;
}

TEST(DedupeRollingCues, Table) {
    struct Case {
        const char* name;
        std::vector<Cue> in;
        std::vector<Cue> out;
    };
    // A row compares each cue with the last cue kept, in its trimmed form. In the rolling chain
    // the second cue is cut to "to the", so the third shares no start with it and stays whole. In
    // the row with a 500 ms minimum, the start moves from 1500 to 2000 and the end from 2200 to
    // 2500. In the longest overlap row, four shared words leave "c", where two would leave "a b
    // c".
    const Case cases[] = {
        {"growth after a long first cue adds the new words",
         {cue("one two three", 0, 2000), cue("One two three Four five six", 2100, 4000)},
         {cue("one two three", 0, 2000), cue("Four five six", 2100, 4000)}},
        {"the added words start no earlier than the first's end and last 500 ms",
         {cue("one two three", 0, 2000), cue("one two three four", 1500, 2200)},
         {cue("one two three", 0, 2000), cue("four", 2000, 2500)}},
        {"growth after a short first cue replaces it",
         {cue("one two three", 0, 1000), cue("One two three four five six", 1200, 4000)},
         {cue("One two three four five six", 0, 4000)}},
        {"growth whose tail is noise adds nothing",
         {cue("one two three", 0, 2000), cue("one two three [Music]", 2100, 4000)},
         {cue("one two three", 0, 2000)}},
        {"same text in another case extends the end",
         {cue("Hello there", 0, 1000), cue("hello THERE", 900, 1800)},
         {cue("Hello there", 0, 1800)}},
        {"overlap of three words keeps the two new ones",
         {cue("a b c d e", 0, 2000), cue("C D E f g", 2000, 3500)},
         {cue("a b c d e", 0, 2000), cue("f g", 2000, 3500)}},
        {"overlap that only repeats extends the end",
         {cue("a b c d e", 0, 2000), cue("c d e", 2000, 3000)},
         {cue("a b c d e", 0, 3000)}},
        {"overlap of two words",
         {cue("x y a b", 0, 2000), cue("a b z", 2100, 3000)},
         {cue("x y a b", 0, 2000), cue("z", 2100, 3000)}},
        {"the longest overlap wins",
         {cue("a b a b a b", 0, 2000), cue("a b a b c", 2100, 3000)},
         {cue("a b a b a b", 0, 2000), cue("c", 2100, 3000)}},
        {"401 ms after the end nothing is trimmed, 400 ms is still a repeat",
         {cue("a b c d e", 0, 2000), cue("c d e f g", 2401, 3500), cue("c d e f g h", 3900, 5000)},
         {cue("a b c d e", 0, 2000), cue("c d e f g h", 2401, 5000)}},
        {"one shared word is no overlap",
         {cue("a b", 0, 2000), cue("b c", 2000, 3000)},
         {cue("a b", 0, 2000), cue("b c", 2000, 3000)}},
        {"a rolling chain",
         {cue("we are going", 0, 1600), cue("we are going to the", 1600, 3300),
          cue("going to the store today", 3300, 5000), cue("going to the store today", 5000, 5500)},
         {cue("we are going", 0, 1600), cue("to the", 1600, 3300),
          cue("going to the store today", 3300, 5500)}},
        // Each cue's words are split once and kept for the next cue: they must be its own.
        {"the next cue compares with the words of the cue before it, short texts",
         {cue("a b c", 0, 1000), cue("d e f", 1000, 2000), cue("D e f g", 2000, 2600)},
         {cue("a b c", 0, 1000), cue("D e f g", 1000, 2600)}},
        {"the next cue compares with the words of the cue before it, long texts",
         {cue("the first line of a long rolling caption", 0, 1000),
          cue("another line that is long enough to live on the heap", 1000, 2000),
          cue("another line that is long enough to live on the heap and more", 2000, 2600)},
         {cue("the first line of a long rolling caption", 0, 1000),
          cue("another line that is long enough to live on the heap and more", 1000, 2600)}},
        // A cue whose first word is nowhere among the previous cue's words is passed by without
        // splitting either: the word found inside a longer word, or next to Unicode white space.
        {"a first word found only inside longer words is no overlap",
         {cue("ago going gob", 0, 2000), cue("go gob x", 2000, 3000)},
         {cue("ago going gob", 0, 2000), cue("go gob x", 2000, 3000)}},
        {"an overlap after an ideographic space and before a no-break space",
         {cue("x\u3000a\u00a0b", 0, 2000), cue("a b z", 2100, 3000)},
         {cue("x\u3000a\u00a0b", 0, 2000), cue("z", 2100, 3000)}},
        {"growth of a cue that starts with white space",
         {cue("\u2003A b", 0, 1000), cue("a b c", 1000, 2000)},
         {cue("a b c", 0, 2000)}},
        {"growth of a cue without words",
         {cue(" ", 0, 1000), cue("a b", 1000, 2000)},
         {cue("a b", 0, 2000)}},
    };
    for (const auto& c : cases) EXPECT_EQ(dedupe_rolling_cues(c.in), c.out) << c.name;
}

TEST(SegmentCues, LongUntimedCueOfOneSentence) {
    // 60 words over 30 s: ceil(30000 / 8000) = 4 groups of 15, times by characters.
    auto segs = segment_cues({cue(repeat_words("abcd", 60, "abcd."), 0, 30000)});
    ASSERT_EQ(segs.size(), 4u);
    const std::string group = repeat_words("abcd", 15, "abcd");
    // A group is 15 * 4 letters plus 14 spaces, 74 characters, and the last has 75 with its full
    // stop; the spaces between groups do not count, so the total is 297. 30000 * 74 / 297 is cut
    // to 7474 and added each time, which is why the second end is 14948 and not 14949. The last
    // group ends at the cue's own end and takes up the rounding loss.
    EXPECT_EQ(segs[0], (Segment{group, 0, 7474}));  // 74 of 297 characters
    EXPECT_EQ(segs[1], (Segment{group, 7474, 14948}));
    EXPECT_EQ(segs[2], (Segment{group, 14948, 22422}));
    EXPECT_EQ(segs[3], (Segment{repeat_words("abcd", 15, "abcd."), 22422, 30000}));
}

TEST(SegmentCues, LongUntimedCueOfSentences) {
    auto segs =
        segment_cues({cue("First one here. Second. Third sentence is longer.", 1000, 21000)});
    // The lengths are 15, 7 and 25 characters. The second sentence gets 20000 * 7 / 47 = 2978 ms,
    // so it ends at 7382 + 2978 = 10360, and the last one runs to the cue's end.
    const std::vector<Segment> want = {
        {"First one here.", 1000, 7382},  // 15 of 47 characters of 20 s
        {"Second.", 7382, 10360},
        {"Third sentence is longer.", 10360, 21000},
    };
    EXPECT_EQ(segs, want);
}

TEST(SegmentCues, UntimedPiecesKeepMinimumLengths) {
    // Each short sentence gets 2000 ms but none runs past the cue's end; the last starts where
    // the one before ended and still lasts 500 ms.
    auto segs = segment_cues({cue("A. B. C. D. E. F. G. H.", 0, 12500)});
    // An equal share would be 12500 / 8 = 1562 ms, which is raised to 2000. "G." starts at 12000
    // and is stopped at 12500; "H." then runs from 12500 to 13000, past the cue's end. As "G."
    // alone is under 2000 ms, the two share a segment.
    const std::vector<Segment> want = {
        {"A.", 0, 2000},     {"B.", 2000, 4000},   {"C.", 4000, 6000},      {"D.", 6000, 8000},
        {"E.", 8000, 10000}, {"F.", 10000, 12000}, {"G. H.", 12000, 13000},
    };
    EXPECT_EQ(segs, want);
}

TEST(SegmentCues, TimedWordsCutAtCommaOrAtElevenSeconds) {
    // The rest after the comma is 25 words, 10000 ms, and stays in one piece.
    auto with_comma = segment_cues({timed_item(38, 12)});
    ASSERT_EQ(with_comma.size(), 2u);
    EXPECT_EQ(with_comma[0].start_ms, 0);
    EXPECT_EQ(with_comma[0].end_ms, 5200);
    EXPECT_TRUE(with_comma[0].text.ends_with("w12,"));
    EXPECT_EQ(with_comma[1].start_ms, 5200);
    EXPECT_EQ(with_comma[1].end_ms, 15200);

    // Without a comma the cut waits for the first word that ends at or after 11000 ms: w26 ends at
    // 10800, w27 at 11200.
    auto without = segment_cues({timed_item(38, -1)});
    ASSERT_EQ(without.size(), 2u);
    EXPECT_EQ(without[0].end_ms, 11200);
    EXPECT_TRUE(without[0].text.ends_with("w27"));
    EXPECT_EQ(without[1].start_ms, 11200);
}

TEST(SegmentCues, TimedWordsCutAtSentencesAndPauses) {
    Cue c{"One. Two three. four five six", {}, 0, 13000};
    // The only gap between words is the one from 5000 to 5600, so no other place can be cut for a
    // pause.
    c.words = {{"One.", 0, 1000},    {"Two", 1000, 2500},  {"three.", 2500, 3000},
               {"four", 3000, 5000}, {"five", 5600, 6000}, {"six", 6000, 13000}};
    const std::vector<Segment> want = {
        {"One. Two three.", 0, 3000},  // "One." alone is under 2000 ms
        {"four", 3000, 5000},          // 2000 ms, then a 600 ms pause
        {"five six", 5600, 13000},
    };
    EXPECT_EQ(segment_cues({c}), want);
}

TEST(SegmentCues, MergingAndBounds) {
    struct Case {
        const char* name;
        std::vector<Cue> in;
        std::vector<Segment> out;
    };
    // The limits can be read off the times. "two." ends at 2100, over 2000 ms and at a sentence
    // end, so it closes its segment; "one. two" ends at 1900 and stays open. Adding "c" to "a b"
    // would reach 9600, past 9500. In the bounds row a negative start becomes 0 and both results
    // are stretched to 400 ms.
    const Case cases[] = {
        {"950 ms apart never share",
         {cue("Hi", 0, 1000), cue("there", 1950, 3000)},
         {{"Hi", 0, 1000}, {"there", 1950, 3000}}},
        {"short pieces share until 2000 ms and a sentence end",
         {cue("one", 0, 800), cue("two.", 1100, 2100), cue("three", 2400, 3000)},
         {{"one two.", 0, 2100}, {"three", 2400, 3000}}},
        {"under 2000 ms a sentence end does not close",
         {cue("one.", 0, 800), cue("two", 1100, 1900)},
         {{"one. two", 0, 1900}}},
        {"over 9500 ms a long segment closes",
         {cue("a", 0, 5000), cue("b", 5100, 9000), cue("c", 9100, 9600)},
         {{"a b", 0, 9000}, {"c", 9100, 9600}}},
        {"never over 12000 ms",
         {cue("a", 0, 1000), cue("b", 1500, 12001)},
         {{"a", 0, 1000}, {"b", 1500, 12001}}},
        {"bounds",
         {cue("neg", -500, -300), cue("short", 5000, 5100)},
         {{"neg", 0, 400}, {"short", 5000, 5400}}},
        {"noise only", {cue("[Music]", 0, 1000), cue("♪", 1000, 2000)}, {}},
        {"empty", {}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(segment_cues(c.in), c.out) << c.name;
}

TEST(SegmentCues, ExtremeTimesDoNotOverflow) {
    const int64_t lo = INT64_MIN, hi = INT64_MAX;
    // The length of the first cue, hi - lo, does not fit in int64_t, and signed overflow is
    // undefined behaviour in C++. The cues are out of time order as well.
    std::vector<Cue> cues = {cue("a b c. d e f.", lo, hi), cue("x", hi - 1, hi),
                             cue("y z", lo, lo + 1)};
    // Word times take another path than untimed text, so the extremes are tried there too.
    Cue timed{"p q r", {{"p", lo, lo}, {"q", 0, hi}, {"r", hi, hi}}, lo, hi};
    cues.push_back(timed);
    auto segs = segment_cues(dedupe_rolling_cues(cues));
    // Only order and sign are checked, not exact times; an empty result would let the loop below
    // pass without checking anything.
    ASSERT_FALSE(segs.empty());
    for (auto& s : segs) {
        EXPECT_GE(s.start_ms, 0);
        EXPECT_GE(s.end_ms, s.start_ms);
    }
}
