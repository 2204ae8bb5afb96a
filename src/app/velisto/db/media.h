#pragma once
// Media lessons in the store: items with their progress figures, timed segments with their
// review state, scored tries on segments, and the writes of a preparation.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "connection.h"
#include "json.h"

namespace db {

inline constexpr std::int64_t kMediaListLimit = 100;

// `MediaItemRow`s, newest `created_at` first, at most `limit`.
Result<json> query_media_items(Connection& c, std::int64_t limit);

// The fixed condition/order pairs of the segment query; `param` is bound to ?1.
enum class SegmentQuery {
    OfItem,  // param: the media id; by idx
    Due,     // param: now; starred and due, earliest first
    One,     // param: the segment id
};
// `MediaSegmentRow`s.
Result<json> query_media_segments(Connection& c, SegmentQuery which, std::int64_t param);
// The same list already written as JSON text, for answers of thousands of rows.
Result<std::string> media_segments_text(Connection& c, SegmentQuery which, std::int64_t param);
// The segment's row, or null.
Result<json> media_segment_by_id(Connection& c, std::int64_t id);

Result<void> set_segment_translation(Connection& c, std::int64_t id, std::string_view text);
// Segments and their attempts go with the item (cascading keys).
Result<void> delete_media_item(Connection& c, std::int64_t id);

struct MediaAttempt {
    std::int64_t segment_id = 0;
    std::string kind;
    std::string input_text;
    double score = 0;
    std::int64_t hints_used = 0;
    std::vector<std::string> missing_words;
};
// Stores the try and moves the segment on the review schedule (a first failure stars it).
// The segment's row after, or null when it is gone.
Result<json> add_media_attempt(Connection& c, const MediaAttempt& a);

// The writes of a preparation.
struct NewMediaItem {
    std::string title;
    std::string source_kind;  // "youtube" or "file"
    std::string source_url;
    std::string lang;
};
// Inserts the item as "preparing" from the "whisper" origin; answers its id.
Result<std::int64_t> insert_media_item(Connection& c, const NewMediaItem& item);

using MediaValue = std::variant<std::nullptr_t, std::int64_t, std::string>;
using MediaUpdate = std::vector<std::pair<std::string, MediaValue>>;
// One UPDATE per pair, in order; only title, duration_ms, sub_origin, status and
// error_message may be named.
Result<void> update_media_item(Connection& c, std::int64_t id, const MediaUpdate& pairs);

struct NewSegment {
    std::string_view text;
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;
};
// All segments in one transaction (idx = list position), or none of them; then the item
// becomes ready from `origin`.
Result<void> save_media_segments(Connection& c, std::int64_t media_id,
                                 const std::vector<NewSegment>& segments, std::string_view origin);

}  // namespace db
