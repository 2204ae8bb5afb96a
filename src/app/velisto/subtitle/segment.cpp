// Rolling-caption clean-up and the cutting of cues into lesson segments of about one sentence
// and at most 12 seconds.
#include <algorithm>

#include "subtitle.h"
#include "text_util.h"

namespace {

constexpr int64_t kRollSlackMs = 400;    // a repeat may start this long after prev's end
constexpr int64_t kRollKeepMs = 1500;    // prev shown this long keeps its own text
constexpr int64_t kRollTailMinMs = 500;  // shortest added tail
constexpr size_t kMaxOverlapWords = 10;
constexpr int64_t kMaxSegmentMs = 12000;
constexpr int64_t kLongCuePieceMs = 8000;  // a one-sentence long cue is cut about this often
constexpr int64_t kMinPieceMs = 2000;
constexpr int64_t kMinPieceEndMs = 500;
constexpr int64_t kPauseMs = 500;    // a pause between timed words this long is a gap
constexpr int64_t kClauseMs = 5000;  // cut at a comma once the piece is this long
constexpr int64_t kForceCutMs = 11000;
constexpr int64_t kMergeGapMs = 900;
constexpr int64_t kMergeSoftMaxMs = 9500;
constexpr int64_t kMinSegmentMs = 400;

struct Piece {
    std::string text;
    int64_t start, end;
};

bool ends_clause(std::string_view word) {
    return word.ends_with(',') || word.ends_with(';') || word.ends_with(':');
}

int64_t ceil_div(int64_t a, int64_t b) {
    return a / b + (a % b != 0 ? 1 : 0);
}

// A cue without timed words, longer than a segment: cut at sentence ends, else into even word
// groups, with times in proportion to the characters.
void split_untimed(const Cue& cue, int64_t dur, std::vector<Piece>& out) {
    auto words = split_space(cue.text);
    std::vector<std::string> texts;
    size_t from = 0;
    for (size_t k = 0; k < words.size(); ++k) {
        if (ends_sentence(words[k])) {
            texts.push_back(join_words(words, from, k + 1));
            from = k + 1;
        }
    }
    if (from < words.size()) texts.push_back(join_words(words, from, words.size()));
    if (texts.size() <= 1) {
        texts.clear();
        if (words.empty()) return;
        int64_t n = std::max<int64_t>(1, ceil_div(dur, kLongCuePieceMs));
        size_t size = size_t(std::max<int64_t>(1, ceil_div(int64_t(words.size()), n)));
        for (size_t k = 0; k < words.size(); k += size)
            texts.push_back(join_words(words, k, std::min(words.size(), k + size)));
    }
    int64_t total = 0;
    for (auto& t : texts) total += int64_t(count_code_points(t));
    total = std::max<int64_t>(1, total);
    int64_t cur = cue.start_ms;
    for (size_t k = 0; k < texts.size(); ++k) {
        int64_t end;
        if (k + 1 == texts.size()) {
            end = cue.end_ms;
        } else {
            // Never more than dur, but the product itself needs 128 bits.
            auto span = int64_t(__int128(count_code_points(texts[k])) * dur / total);
            end = std::min(sat_add(cur, std::max(kMinPieceMs, span)), cue.end_ms);
        }
        out.push_back(Piece{std::move(texts[k]), cur, std::max(end, sat_add(cur, kMinPieceEndMs))});
        cur = end;
    }
}

void split_timed(const std::vector<CueWord>& w, std::vector<Piece>& out) {
    size_t first = 0;
    for (size_t l = 0; l < w.size(); ++l) {
        int64_t len = sat_sub(w[l].end_ms, w[first].start_ms);
        bool has_next = l + 1 < w.size();
        bool gap = has_next && sat_sub(w[l + 1].start_ms, w[l].end_ms) >= kPauseMs;
        bool sentence = ends_sentence(w[l].text);
        bool cut = !has_next || (sentence && len >= kMinPieceMs) ||
                   (!sentence && len >= kClauseMs &&
                    (ends_clause(w[l].text) || len >= kForceCutMs || gap)) ||
                   (!sentence && len >= kMinPieceMs && len < kClauseMs && gap);
        if (!cut) continue;
        std::string text;
        for (size_t k = first; k <= l; ++k) {
            if (k > first) text += ' ';
            text += w[k].text;
        }
        out.push_back(Piece{std::move(text), w[first].start_ms, w[l].end_ms});
        first = l + 1;
    }
}

// A word of a lower-cased cue, by place: the places stay right when the text's buffer changes
// hands, where views into a short (in-place) string would not.
struct Span {
    uint32_t at, len;
};

void split_spans(std::string_view text, std::vector<Span>& out) {
    out.clear();
    for_each_word(text, [&](size_t from, size_t to) {
        out.push_back({uint32_t(from), uint32_t(to - from)});
    });
}

bool may_continue(std::string_view prev, std::string_view cue) {
    size_t i = 0, from, to;
    if (!next_word(cue, i, from, to)) return false;
    size_t j = 0, pfrom, pto;
    if (!next_word(prev, j, pfrom, pto)) return true;
    // Only a place that may stand next to white space can hold the word: ASCII white space,
    // a byte of a longer character (it may be one of Unicode's), or the end.
    auto edge = [&](size_t at) {
        unsigned char b = static_cast<unsigned char>(prev[at]);
        return b >= 0x80 || b == ' ' || (b >= 0x09 && b <= 0x0D);
    };
    const std::string_view word = cue.substr(from, to - from);
    for (size_t at = prev.find(word); at != std::string_view::npos; at = prev.find(word, at + 1)) {
        const size_t end = at + word.size();
        if ((at == 0 || edge(at - 1)) && (end == prev.size() || edge(end))) return true;
    }
    return false;
}

}  // namespace

bool ends_sentence(std::string_view text) {
    // A last byte that is plain ASCII, neither white space nor a closing mark, settles it.
    if (!text.empty()) {
        unsigned char b = static_cast<unsigned char>(text.back());
        if (b < 0x80 && b != ' ' && (b < 0x09 || b > 0x0D) && b != '"' && b != '\'' && b != ')' &&
            b != ']')
            return b == '.' || b == '!' || b == '?';
    }
    text = trim_end_space(text);
    size_t end = text.size();
    while (end > 0) {
        size_t p = end;
        char32_t cp = prev_code_point(text, p);
        if (cp == '"' || cp == '\'' || cp == 0x201D || cp == 0x2019 || cp == ')' || cp == ']')
            end = p;
        else
            break;
    }
    if (end == 0) return false;
    char32_t last = prev_code_point(text, end);
    return last == '.' || last == '!' || last == '?' || last == 0x2026;
}

std::vector<Cue> dedupe_rolling_cues(std::vector<Cue> cues) {
    std::vector<Cue> out;
    out.reserve(cues.size());
    std::string prev_lower;  // out.back()'s text in lower case
    std::string lower;       // the cue's; the two buffers swap rather than reallocate
    // Their words, kept with them: each cue is split once, not again as the next one's prev.
    std::vector<Span> pw, cw;
    bool pw_ready = false;
    auto take_lower = [&] {
        prev_lower.swap(lower);
        pw.swap(cw);
    };
    auto word_eq = [&](Span a, Span b) {
        return std::string_view(prev_lower).substr(a.at, a.len) ==
               std::string_view(lower).substr(b.at, b.len);
    };
    for (Cue& cue : cues) {
        if (out.empty()) {
            to_lower_into(cue.text, prev_lower);
            pw_ready = false;
            out.push_back(std::move(cue));
            continue;
        }
        Cue& prev = out.back();
        to_lower_into(cue.text, lower);
        if (lower == prev_lower) {
            prev.end_ms = std::max(prev.end_ms, cue.end_ms);
            continue;
        }
        const int64_t limit = sat_add(prev.end_ms, kRollSlackMs);
        // Neither a growth nor an overlap can apply to a cue that starts later.
        if (cue.start_ms > limit) {
            out.push_back(std::move(cue));
            prev_lower.swap(lower);
            pw_ready = false;
            continue;
        }
        // Both a growth and an overlap need the cue's first word among prev's words (any word
        // grows a prev without words): most cues are told apart without splitting either.
        if (!may_continue(prev_lower, lower)) {
            out.push_back(std::move(cue));
            prev_lower.swap(lower);
            pw_ready = false;
            continue;
        }
        // Lower-casing never makes or removes white space, so the word counts agree.
        if (!pw_ready) split_spans(prev_lower, pw);
        split_spans(lower, cw);
        pw_ready = true;  // from here on every branch leaves pw matching prev_lower

        if (pw.size() < cw.size() && std::equal(pw.begin(), pw.end(), cw.begin(), word_eq)) {
            if (sat_sub(prev.end_ms, prev.start_ms) >= kRollKeepMs) {
                const auto ow = split_space(cue.text);
                std::string tail = join_words(ow, pw.size(), ow.size());
                if (!is_noise_cue(tail)) {
                    int64_t start = std::max(prev.end_ms, cue.start_ms);
                    int64_t end = std::max(sat_add(prev.end_ms, kRollTailMinMs), cue.end_ms);
                    to_lower_into(tail, prev_lower);
                    pw_ready = false;
                    out.push_back(Cue{std::move(tail), {}, start, end});
                }
            } else {
                prev.text = std::move(cue.text);
                prev.end_ms = cue.end_ms;
                take_lower();
            }
            continue;
        }

        const size_t m = std::min(cw.size(), pw.size());
        if (m > 1) {
            size_t k = 0;
            for (size_t n = std::min(m, kMaxOverlapWords); n >= 3; --n) {
                if (std::equal(pw.end() - ptrdiff_t(n), pw.end(), cw.begin(), word_eq)) {
                    k = n;
                    break;
                }
            }
            if (k == 0 && std::equal(pw.end() - 2, pw.end(), cw.begin(), word_eq)) k = 2;
            if (k > 0) {
                const auto ow = split_space(cue.text);
                std::string rest = join_words(ow, k, ow.size());
                if (!rest.empty()) {
                    to_lower_into(rest, prev_lower);
                    pw_ready = false;
                    out.push_back(
                        Cue{std::move(rest), std::move(cue.words), cue.start_ms, cue.end_ms});
                } else {
                    prev.end_ms = std::max(prev.end_ms, cue.end_ms);
                }
                continue;
            }
        }
        out.push_back(std::move(cue));
        take_lower();
    }
    return out;
}

std::vector<Segment> segment_cues(std::vector<Cue> cues) {
    std::vector<Piece> pieces;
    pieces.reserve(cues.size());
    for (Cue& cue : cues) {
        if (is_noise_cue(cue.text)) continue;
        int64_t dur = sat_sub(cue.end_ms, cue.start_ms);
        if (dur <= kMaxSegmentMs)
            pieces.push_back(Piece{std::move(cue.text), cue.start_ms, cue.end_ms});
        else if (cue.words.size() < 2)
            split_untimed(cue, dur, pieces);
        else
            split_timed(cue.words, pieces);
    }

    std::vector<Segment> segs;
    for (Piece& p : pieces) {
        bool fresh = segs.empty();
        if (!fresh) {
            const Segment& seg = segs.back();
            int64_t span = sat_sub(p.end, seg.start_ms);
            fresh = span > kMaxSegmentMs || sat_sub(p.start, seg.end_ms) > kMergeGapMs ||
                    (sat_sub(seg.end_ms, seg.start_ms) >= kMinPieceMs &&
                     (ends_sentence(seg.text) || span > kMergeSoftMaxMs));
        }
        if (fresh) {
            segs.push_back(Segment{std::move(p.text), p.start, p.end});
        } else {
            Segment& seg = segs.back();
            seg.text += ' ';
            seg.text += p.text;
            seg.end_ms = std::max(seg.end_ms, p.end);
        }
    }
    for (Segment& s : segs) {
        s.start_ms = std::max<int64_t>(s.start_ms, 0);
        s.end_ms = std::max(s.end_ms, sat_add(s.start_ms, kMinSegmentMs));
    }
    return segs;
}
