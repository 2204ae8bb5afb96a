/*
 * Binds the page's media lesson commands to the preparation jobs and the practice store. A command
 * reads its arguments by name first, and a missing or unusable one ends it before anything is
 * changed. Store work runs inside db::with_db, while killing a job, removing audio and cutting a
 * clip happen outside that call. Segment lists and clip bytes are built as JSON text and settled
 * directly through answer_text; the other commands return a json value and leave the settling to
 * the dispatcher.
 */
#include "media_commands.h"

#include <array>

#include "clock.h"
#include "commands.h"
#include "media.h"
#include "media_job.h"
#include "media_pipeline.h"
#include "segment_clip.h"
#include "slot.h"

namespace {

using cmd::Kind;
using db::Connection;
using fw::Invoke;

void reg(const char* name, cmd::Body body, Kind kind = Kind::Sync) {
    cmd::register_command(name, kind, std::move(body));
}

// An integer member of a segment row, 0 when missing or not an integer.
std::int64_t int_or_zero(const json& row, const char* key) {
    if (!row.is_object()) return 0;
    auto it = row.find(key);
    // A floating value such as 1500.0 is not an integer here either, so it gives 0 and not 1500.
    if (it == row.end() || !it->is_number_integer()) return 0;
    return it->get<std::int64_t>();
}

// The byte answer (a JSON array of numbers) written straight as text: a clip of a few seconds
// is some 100,000 numbers, which as JSON values cost a whole frame to build and print.
std::string byte_array_text(const ClipBytes& bytes) {
    // Built once, on the first call, and only read afterwards, so a byte costs a lookup and an
    // append instead of a conversion.
    static const auto digits = [] {
        std::array<std::string, 256> d;
        for (int i = 0; i < 256; ++i) d[i] = std::to_string(i);
        return d;
    }();
    std::string out;
    // At most three digits and a comma per byte, plus the two brackets, so the string does not
    // grow while it is filled. The bytes 0 and 255 reserve 10 characters and give "[0,255]"; no
    // bytes give "[]".
    out.reserve(bytes.size() * 4 + 2);
    out += '[';
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) out += ',';
        out += digits[bytes[i]];
    }
    out += ']';
    return out;
}

// Settles the call with an answer already written as JSON text; the dispatcher's own settle
// of the value returned here comes second and is ignored.
Result<json> answer_text(const Invoke& inv, std::string text) {
    if (inv.resolver) inv.resolver->settle(true, std::move(text));
    return json(nullptr);
}

}  // namespace

void register_media_commands(std::function<void()>& kill_media_jobs_hook) {
    kill_media_jobs_hook = kill_media_jobs;

    reg(
        "vl_media_prepare",
        [](const Invoke& inv) -> Result<json> {
            VL_TRY(kind, cmd::arg_string(inv, "sourceKind"));
            VL_TRY(source, cmd::arg_string(inv, "source"));
            VL_TRY(subtitle, cmd::arg_opt_string(inv, "subtitlePath"));
            VL_TRY(lang, cmd::arg_string(inv, "lang"));
            MediaSource src;
            // Only the exact kind "youtube" makes the source a link; any other text makes it a
            // local path. In the same way, any language but "vi" becomes "en".
            src.is_link = kind == "youtube";
            src.source = std::move(source);
            if (subtitle) src.subtitle = std::filesystem::path(*subtitle);
            src.lang = lang == "vi" ? "vi" : "en";
            // Returns once the row exists and the worker is started, so the page has the id while
            // the stages are still running and can match the progress events to it.
            VL_TRY(id, prepare_media(src));
            return json(id);
        },
        Kind::Async);

    reg("vl_media_list", [](const Invoke&) -> Result<json> {
        return db::with_db(
            [](Connection& c) { return db::query_media_items(c, db::kMediaListLimit); });
    });
    reg("vl_media_segments", [](const Invoke& inv) -> Result<json> {
        VL_TRY(media_id, cmd::arg_i64(inv, "mediaId"));
        VL_TRY(text, db::with_db([&](Connection& c) {
                   return db::media_segments_text(c, db::SegmentQuery::OfItem, media_id);
               }));
        return answer_text(inv, std::move(text));
    });
    reg("vl_media_due", [](const Invoke& inv) -> Result<json> {
        VL_TRY(text, db::with_db([](Connection& c) {
                   return db::media_segments_text(c, db::SegmentQuery::Due, db::now_ms());
               }));
        return answer_text(inv, std::move(text));
    });
    reg("vl_media_translation", [](const Invoke& inv) -> Result<json> {
        VL_TRY(id, cmd::arg_i64(inv, "id"));
        VL_TRY(text, cmd::arg_string(inv, "translation"));
        DB_CHECK(
            db::with_db([&](Connection& c) { return db::set_segment_translation(c, id, text); }));
        return json(nullptr);
    });
    reg("vl_media_cancel", [](const Invoke& inv) -> Result<json> {
        VL_TRY(id, cmd::arg_i64(inv, "id"));
        cancel_media_job(id);
        return json(nullptr);
    });
    reg("vl_media_delete", [](const Invoke& inv) -> Result<json> {
        VL_TRY(id, cmd::arg_i64(inv, "id"));
        // The kill comes first because a running ffmpeg may still be writing this item's wav. It
        // does not wait for the worker, whose finish() comes later and removes the wav itself if
        // its job is still the table's entry.
        cancel_media_job(id);
        remove_media_audio(id);
        DB_CHECK(db::with_db([&](Connection& c) { return db::delete_media_item(c, id); }));
        return json(nullptr);
    });
    reg("vl_media_attempt", [](const Invoke& inv) -> Result<json> {
        db::MediaAttempt a;
        VL_TRY(segment_id, cmd::arg_i64(inv, "segmentId"));
        VL_TRY(kind, cmd::arg_string(inv, "kind"));
        VL_TRY(input_text, cmd::arg_string(inv, "inputText"));
        VL_TRY(score, cmd::arg_f64(inv, "score"));
        VL_TRY(hints, cmd::arg_i64(inv, "hintsUsed"));
        VL_TRY(missing, cmd::arg_string_list(inv, "missingWords"));
        a.segment_id = segment_id;
        a.kind = std::move(kind);
        a.input_text = std::move(input_text);
        a.score = score;
        a.hints_used = hints;
        a.missing_words = std::move(missing);
        return db::with_db([&](Connection& c) { return db::add_media_attempt(c, a); });
    });
    reg("vl_media_segment_audio", [](const Invoke& inv) -> Result<json> {
        VL_TRY(id, cmd::arg_i64(inv, "id"));
        VL_TRY(seg, db::with_db([&](Connection& c) { return db::media_segment_by_id(c, id); }));
        // The file is read with no lock held.
        auto clip = cut_segment_clip(media_audio_path(int_or_zero(seg, "mediaId")),
                                     int_or_zero(seg, "startMs"), int_or_zero(seg, "endMs"));
        // A clip that could not be cut is answered with null, not with an error, so the page has
        // to handle both null and a byte array.
        if (!clip) return json(nullptr);
        return answer_text(inv, byte_array_text(*clip));
    });
}
