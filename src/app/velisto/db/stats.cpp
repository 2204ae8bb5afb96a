#include "stats.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "clock.h"
#include "commands.h"
#include "schema.h"
#include "sentences.h"
#include "slot.h"
#include "text_util.h"

namespace db {

namespace {

constexpr std::int64_t kDayMs = 86'400'000;
constexpr int kDays = 30;
constexpr int kHardest = 5;
constexpr int kMissedWords = 15;
constexpr int kMediaItems = 20;

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + std::int64_t(doe) - 719468;
}

struct Civil {
    std::int64_t y;
    unsigned m, d;
};

Civil civil_from_days(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = std::int64_t(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {y + (m <= 2), m, d};
}

std::string day_text(std::int64_t day) {
    Civil c = civil_from_days(day);
    char buf[32];
    snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(c.y), c.m, c.d);
    return buf;
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// The local calendar day (days since 1970-01-01) of a UTC instant, or none.
std::optional<std::int64_t> local_day_of(std::int64_t ms, long* gmtoff = nullptr) {
    time_t secs = time_t(floor_div(ms, 1000));
    struct tm tm {};
    if (!localtime_r(&secs, &tm)) return std::nullopt;
    if (gmtoff) *gmtoff = tm.tm_gmtoff;
    return days_from_civil(std::int64_t(tm.tm_year) + 1900, unsigned(tm.tm_mon + 1),
                           unsigned(tm.tm_mday));
}

// Local days of many instants; an instant inside the last day found (with one offset for the
// whole day) needs no time-zone look-up.
class DayCache {
  public:
    std::optional<std::int64_t> day(std::int64_t ms) {
        if (valid_ && ms >= lo_ && ms < hi_) return day_;
        long off = 0;
        auto d = local_day_of(ms, &off);
        if (!d) return d;
        // Local midnight before and after, by this instant's offset; kept only when the
        // offset holds at both ends (no summer-time change that day).
        std::int64_t local = floor_div(ms, 1000) + off;
        std::int64_t start = (local - floor_div(local, 86400) * 86400);
        std::int64_t lo = (floor_div(ms, 1000) - start) * 1000;
        std::int64_t hi = lo + kDayMs;
        long off_lo = 0, off_hi = 0;
        auto dlo = local_day_of(lo, &off_lo);
        auto dhi = local_day_of(hi - 1, &off_hi);
        valid_ = dlo && dhi && *dlo == *d && *dhi == *d && off_lo == off && off_hi == off;
        if (valid_) {
            lo_ = lo;
            hi_ = hi;
            day_ = *d;
        }
        return d;
    }

  private:
    bool valid_ = false;
    std::int64_t lo_ = 0, hi_ = 0, day_ = 0;
};

// A floating value for JSON: not finite becomes null.
json num(double v) {
    return std::isfinite(v) ? json(v) : json(nullptr);
}
json opt_num(const std::optional<double>& v) {
    return v ? num(*v) : json(nullptr);
}

// One statement answering one integer; any failure is 0.
std::int64_t single_int(Connection& c, std::string_view sql, std::optional<std::int64_t> p1 = {}) {
    auto st = c.prepare(sql);
    if (!st) return 0;
    if (p1 && !st->bind(1, *p1)) return 0;
    auto has = st->step();
    if (!has || !*has) return 0;
    auto v = st->col_opt_i64(0);
    return v && *v ? **v : 0;
}

// Calls fn for every row; rows fn refuses (answers false) are skipped. The error of the
// statement's preparation, binding or stepping.
template <class Bind, class Row>
Result<void> each_row(Connection& c, std::string_view sql, Bind&& bind, Row&& fn) {
    VL_TRY(st, c.prepare(sql));
    DB_CHECK(bind(st));
    for (;;) {
        VL_TRY(has, st.step());
        if (!has) break;
        fn(st);
    }
    return {};
}
auto no_bind = [](Statement&) -> Result<void> { return {}; };

// Mean score and count of one sentence's attempts.
struct Tries {
    double sum = 0;
    std::int64_t n = 0;
};

// The lowest mean attempt scores first, more attempts first among equal means; the means come
// from the one pass over the attempts, and only the winners' rows are read. An attempt whose
// sentence or session is gone (a store without its foreign keys) is no row: the next one
// moves up.
json hardest_sentences(Connection& c, const std::unordered_map<std::int64_t, Tries>& tries) {
    struct Cand {
        std::int64_t id;
        double avg;
        std::int64_t n;
    };
    std::vector<Cand> cands;
    cands.reserve(tries.size());
    for (auto& [id, t] : tries) cands.push_back({id, t.sum / double(t.n), t.n});
    auto harder = [](const Cand& a, const Cand& b) {
        if (a.avg != b.avg) return a.avg < b.avg;
        if (a.n != b.n) return a.n > b.n;
        return a.id < b.id;
    };
    std::size_t sorted = std::min<std::size_t>(cands.size(), 2 * kHardest);
    std::partial_sort(cands.begin(), cands.begin() + sorted, cands.end(), harder);
    json out = json::array();
    std::size_t taken = 0;  // rows of the join, read or not
    for (std::size_t i = 0; i < cands.size() && taken < std::size_t(kHardest); ++i) {
        if (i == sorted) {
            std::sort(cands.begin() + sorted, cands.end(), harder);
            sorted = cands.size();
        }
        auto row = sentence_by_id(c, cands[i].id);
        if (row && row->is_null()) continue;
        ++taken;
        // A row that cannot be read is skipped, like in every other list.
        if (row) out.push_back(std::move(*row));
    }
    return out;
}

// The ready items among the 20 newest media items, with their progress figures; only those 20
// get their figures worked out.
Result<json> media_video_stats(Connection& c) {
    static constexpr std::string_view sql =
        "SELECT m.id, m.title, m.source_kind, m.source_url, m.duration_ms, m.lang, m.sub_origin, "
        "m.status, m.error_message, m.created_at, "
        "(SELECT COUNT(*) FROM media_segments ms WHERE ms.media_id = m.id), "
        "(SELECT COUNT(*) FROM media_segments ms WHERE ms.media_id = m.id AND EXISTS "
        "(SELECT 1 FROM media_attempts ma WHERE ma.segment_id = ms.id)), "
        "(SELECT AVG(ma.score) FROM media_segments ms JOIN media_attempts ma "
        "ON ma.segment_id = ms.id WHERE ms.media_id = m.id) "
        "FROM (SELECT * FROM media_items ORDER BY created_at DESC, id DESC LIMIT ?1) m "
        "ORDER BY m.created_at DESC, m.id DESC";
    VL_TRY(st, c.prepare(sql));
    DB_CHECK(st.bind(1, std::int64_t(kMediaItems)));
    json out = json::array();
    for (;;) {
        VL_TRY(has, st.step());
        if (!has) break;
        // Every column is read as a `MediaItemRow` would be: a wrong type fails the call.
        VL_TRY(id, st.col_i64(0));
        VL_TRY(title, st.col_text(1));
        VL_TRY(source_kind, st.col_text(2));
        VL_TRY(source_url, st.col_text(3));
        VL_TRY(duration_ms, st.col_i64(4));
        VL_TRY(lang, st.col_text(5));
        VL_TRY(sub_origin, st.col_text(6));
        VL_TRY(status, st.col_text(7));
        VL_TRY(error_message, st.col_opt_text(8));
        VL_TRY(created_at, st.col_i64(9));
        VL_TRY(total, st.col_i64(10));
        VL_TRY(done, st.col_i64(11));
        VL_TRY(avg, st.col_opt_f64(12));
        (void)source_kind, (void)source_url, (void)duration_ms, (void)lang, (void)sub_origin;
        (void)error_message, (void)created_at;
        if (status != "ready") continue;
        json v = json::object();
        v["mediaId"] = id;
        v["title"] = std::move(title);
        v["totalSegments"] = total;
        v["doneSegments"] = done;
        v["avgScore"] = opt_num(avg);
        out.push_back(std::move(v));
    }
    return out;
}

// Reads a stored list of missed words (a JSON array of strings) without building a value,
// refusing anything else, nesting included.
class WordList : public nlohmann::json_sax<json> {
  public:
    std::vector<std::string> words;
    bool null() override { return false; }
    bool boolean(bool) override { return false; }
    bool number_integer(number_integer_t) override { return false; }
    bool number_unsigned(number_unsigned_t) override { return false; }
    bool number_float(number_float_t, const string_t&) override { return false; }
    bool string(string_t& s) override {
        if (depth_ != 1) return false;
        words.push_back(std::move(s));
        return true;
    }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return false; }
    bool key(string_t&) override { return false; }
    bool end_object() override { return false; }
    bool start_array(std::size_t) override { return ++depth_ == 1; }
    bool end_array() override {
        --depth_;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    int depth_ = 0;
};

json top_missed_words(Connection& c) {
    std::unordered_map<std::string, std::int64_t> counts;
    std::string lower;
    auto r = each_row(c, "SELECT missing_words FROM media_attempts WHERE missing_words != '[]'",
                      no_bind, [&](Statement& st) {
                          auto text = st.col_text(0);
                          if (!text) return;
                          WordList list;
                          if (!json::sax_parse(*text, &list, json::input_format_t::json, true))
                              return;
                          for (auto& w : list.words) {
                              auto trimmed = trim_space(w);
                              if (trimmed.empty()) continue;
                              to_lower_into(trimmed, lower);
                              ++counts[lower];
                          }
                      });
    (void)r;  // a statement that cannot run leaves the list empty
    std::vector<std::pair<std::string, std::int64_t>> pairs(counts.begin(), counts.end());
    auto by_count = [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    };
    std::size_t keep = std::min<std::size_t>(pairs.size(), kMissedWords);
    std::partial_sort(pairs.begin(), pairs.begin() + keep, pairs.end(), by_count);
    json out = json::array();
    for (std::size_t i = 0; i < keep; ++i) {
        json w = json::object();
        w["word"] = std::move(pairs[i].first);
        w["count"] = pairs[i].second;
        out.push_back(std::move(w));
    }
    return out;
}

struct Day {
    std::int64_t listen_ms = 0;
    std::int64_t sentences = 0;
    double dictation_sum = 0, speaking_sum = 0;
    std::int64_t dictation_n = 0, speaking_n = 0;
};

}  // namespace

std::string local_day_string(std::int64_t ms) {
    auto d = local_day_of(ms);
    return d ? day_text(*d) : std::string();
}

// The store's own list indexes already cover the sentences' times and audio lengths and the
// attempts by sentence; these add the attempts by time and the segment scores.
constexpr ExtraIndex kStatsIndexes[] = {
    {"attempts_by_time",
     "CREATE INDEX IF NOT EXISTS attempts_by_time ON attempts(created_at, kind, score, "
     "sentence_id)"},
    {"media_attempts_segment_score",
     "CREATE INDEX IF NOT EXISTS media_attempts_segment_score ON media_attempts(segment_id, "
     "score)"},
};

std::span<const ExtraIndex> stats_indexes() {
    return kStatsIndexes;
}

Result<json> compute_stats(Connection& c) {
    // Without the indexes (the store's slot makes them) the figures are the same, only slower.
    const std::int64_t now = now_ms();

    VL_TRY(videos, media_video_stats(c));

    double listen_minutes = 0;
    if (auto st = c.prepare("SELECT COALESCE(SUM(audio_ms), 0) / 60000.0 FROM sentences")) {
        if (auto has = st->step(); has && *has) {
            if (auto v = st->col_opt_f64(0); v && *v) listen_minutes = **v;
        }
    }
    const std::int64_t total_sentences = single_int(c, "SELECT COUNT(*) FROM sentences");
    const std::int64_t total_attempts = single_int(
        c, "SELECT (SELECT COUNT(*) FROM attempts) + (SELECT COUNT(*) FROM media_attempts)");
    const std::int64_t starred =
        single_int(c,
                   "SELECT (SELECT COUNT(*) FROM sentences WHERE starred = 1) + "
                   "(SELECT COUNT(*) FROM media_segments WHERE starred = 1)");
    const std::int64_t due =
        single_int(c,
                   "SELECT (SELECT COUNT(*) FROM sentences WHERE starred = 1 AND due_at <= ?1) + "
                   "(SELECT COUNT(*) FROM media_segments WHERE starred = 1 AND due_at <= ?1)",
                   now);

    // The 30 local dates up to today.
    std::vector<Day> days(kDays);
    std::int64_t first_day = 0;
    bool have_days = false;
    if (auto today = local_day_of(now)) {
        first_day = *today - (kDays - 1);
        have_days = true;
    }
    const std::int64_t since = now_ms() - kDays * kDayMs;
    auto in_window = [&](std::int64_t t, std::optional<std::int64_t> d) -> Day* {
        if (!have_days || !d || t < since || *d < first_day || *d >= first_day + kDays)
            return nullptr;
        return &days[std::size_t(*d - first_day)];
    };

    // One pass over each source in time order (an index each), so that the day cache answers
    // nearly every row: all time for the active days, the last 30 days for the series. A
    // source that cannot be read leaves no active days (the streak is 0); the series' own
    // sources must be readable.
    std::unordered_set<std::int64_t> active;
    std::unordered_map<std::int64_t, Tries> tries;
    bool days_ok = true;
    DayCache cache;
    auto sentences_pass =
        each_row(c, "SELECT created_at, audio_ms FROM sentences ORDER BY created_at", no_bind,
                 [&](Statement& st) {
                     auto t = st.col_i64(0);
                     if (!t) return;
                     auto d = cache.day(*t);
                     if (d) active.insert(*d);
                     auto ms = st.col_i64(1);
                     if (!ms) return;
                     if (Day* day = in_window(*t, d)) {
                         day->listen_ms += *ms;
                         day->sentences += 1;
                     }
                 });
    auto attempts_pass =
        each_row(c, "SELECT created_at, kind, score, sentence_id FROM attempts ORDER BY created_at",
                 no_bind, [&](Statement& st) {
                     auto t = st.col_i64(0);
                     auto kind = st.col_text(1);
                     auto score = st.col_opt_f64(2);
                     auto sentence = st.col_i64(3);
                     if (sentence && score && *score) {
                         Tries& tr = tries[*sentence];
                         tr.sum += **score;
                         tr.n += 1;
                     }
                     if (!t) return;
                     auto d = cache.day(*t);
                     if (d) active.insert(*d);
                     if (!kind || !score || !*score) return;
                     if (Day* day = in_window(*t, d)) {
                         if (*kind == "dictation") {
                             day->dictation_sum += **score;
                             day->dictation_n += 1;
                         } else {
                             day->speaking_sum += **score;
                             day->speaking_n += 1;
                         }
                     }
                 });
    auto media_pass =
        each_row(c, "SELECT created_at FROM media_attempts", no_bind, [&](Statement& st) {
            auto t = st.col_i64(0);
            if (!t) return;
            if (auto d = cache.day(*t)) active.insert(*d);
        });
    if (!sentences_pass || !attempts_pass || !media_pass) days_ok = false;
    if (!days_ok) active.clear();
    DB_CHECK(sentences_pass);
    DB_CHECK(attempts_pass);
    json hardest = hardest_sentences(c, tries);

    // The streak counts calendar days, so a 23- or 25-hour day around a summer-time change
    // is one day like any other.
    std::int64_t streak = 0;
    if (auto today = local_day_of(now)) {
        std::int64_t d = *today;
        if (!active.count(d)) --d;
        while (active.count(d)) {
            ++streak;
            --d;
        }
    }

    json missed = top_missed_words(c);

    json day_list = json::array();
    for (int i = 0; i < kDays && have_days; ++i) {
        const Day& d = days[std::size_t(i)];
        json o = json::object();
        o["day"] = day_text(first_day + i);
        o["listenMinutes"] = num(double(d.listen_ms) / 60000.0);
        o["sentences"] = d.sentences;
        o["attempts"] = d.dictation_n + d.speaking_n;
        o["dictationAvg"] =
            d.dictation_n ? num(d.dictation_sum / double(d.dictation_n)) : json(nullptr);
        o["speakingAvg"] =
            d.speaking_n ? num(d.speaking_sum / double(d.speaking_n)) : json(nullptr);
        day_list.push_back(std::move(o));
    }

    const std::int64_t videos_learned =
        single_int(c,
                   "SELECT COUNT(DISTINCT ms.media_id) FROM media_attempts ma "
                   "JOIN media_segments ms ON ms.id = ma.segment_id");

    json out = json::object();
    out["days"] = std::move(day_list);
    out["hardest"] = std::move(hardest);
    out["mediaVideosLearned"] = videos_learned;
    out["mediaVideoStats"] = std::move(videos);
    out["totalListenMinutes"] = num(listen_minutes);
    out["totalSentences"] = total_sentences;
    out["totalAttempts"] = total_attempts;
    out["starred"] = starred;
    out["due"] = due;
    out["streakDays"] = streak;
    out["topMissedWords"] = std::move(missed);
    return out;
}

void register_stats_command() {
    cmd::register_command("vl_stats", cmd::Kind::Sync, [](const fw::Invoke&) -> Result<json> {
        return with_db([](Connection& c) { return compute_stats(c); });
    });
}

}  // namespace db
