/*
 * Turns a link or a local file into a lesson: a mono 16 kHz wav plus timed text segments in the
 * store. prepare_media inserts the row, registers its job and hands the id to a worker. The worker
 * gets the audio, converts it with ffmpeg, takes subtitles from the first source that yields
 * segments or else a whisper transcript, and saves the rows. A run owns its item only while its
 * job is the table's entry for that id: store writes and progress events check this, and finish()
 * gives the entry up on success and failure alike.
 */
#include "media_pipeline.h"

#include <sys/stat.h>

#include <system_error>

#include "events.h"
#include "i18n.h"
#include "json.h"
#include "json_read.h"
#include "log.h"
#include "media.h"
#include "private_files.h"
#include "proc.h"
#include "random.h"
#include "runtime.h"
#include "slot.h"
#include "subtitle.h"
#include "text_util.h"
#include "tools.h"

namespace fs = std::filesystem;

namespace {

// The first `n` code points of valid UTF-8.
std::string first_chars(std::string_view text, size_t n) {
    // pos moves by whole code points, so the cut does not fall inside a multi-byte character: "é!"
    // with n = 1 keeps both bytes of "é". Text shorter than n comes back whole.
    size_t pos = 0;
    for (size_t i = 0; i < n && pos < text.size(); ++i) next_code_point(text, pos);
    return std::string(text.substr(0, pos));
}

// Removes the prefix as often as it repeats. The prefix must not be empty, since an empty one
// would match for ever, and the result is a view that must not outlive the caller's text.
std::string_view strip_leading(std::string_view text, std::string_view prefix) {
    while (text.substr(0, prefix.size()) == prefix) text.remove_prefix(prefix.size());
    return text;
}

std::string replace_all(std::string text, std::string_view key, std::string_view value) {
    // The search goes on behind the inserted value, so a path that itself contains "{path}" is not
    // expanded again.
    for (size_t at = text.find(key); at != std::string::npos;
         at = text.find(key, at + value.size()))
        text.replace(at, key.size(), value);
    return text;
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
    for (auto n : needles)
        if (text.find(n) != std::string_view::npos) return true;
    return false;
}

bool regular_file_exists(const fs::path& p) {
    std::error_code ec;
    // With the error code, a missing or unreachable path gives false instead of an exception.
    return fs::is_regular_file(p, ec);
}

// A fresh folder of this run under the system temporary folder. It is made anew (never an
// existing one taken over) and only this user may enter it, since the folder is shared.
Result<fs::path> make_work_folder(std::int64_t id) {
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    if (ec) return Err(ec.message());
    fs::create_directories(tmp, ec);
    if (ec) return Err(ec.message());
    for (int attempt = 0;; ++attempt) {
        auto hex = platform::random_hex_token();
        if (!hex) return Err(hex.error());
        fs::path dir = tmp / ("zorvan-vl-" + std::to_string(id) + "-" + *hex);
        // False without an error means that the name is already taken. Only that case goes round
        // again with a new token, for nine tries in all (attempts 0 to 8); a real error ends the
        // function at once.
        if (fs::create_directory(dir, ec)) {
            fs::permissions(dir, fs::perms::owner_all, ec);
            return dir;
        }
        if (ec) return Err(ec.message());
        if (attempt == 8) return Err(std::make_error_code(std::errc::file_exists).message());
    }
}

std::vector<db::NewSegment> segment_rows(const std::vector<Segment>& segments) {
    std::vector<db::NewSegment> rows;
    rows.reserve(segments.size());
    for (const auto& s : segments) rows.push_back({s.text, s.start_ms, s.end_ms});
    return rows;
}

// The metadata's "title" when it is a JSON string; the other members are not kept.
std::optional<std::string> metadata_title(const std::string& text) {
    auto keep = [](int depth, json::parse_event_t ev, json& parsed) {
        // Depth 1 holds the keys of the outermost object. Refusing a key drops its value too, so
        // the large rest of the metadata is not built up in memory only to read one string.
        if (depth == 1 && ev == json::parse_event_t::key) return parsed == "title";
        return true;
    };
    auto doc = parse_json_text<json>(text, keep);
    if (!doc || !doc->is_object()) return std::nullopt;
    auto it = doc->find("title");
    if (it == doc->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Carries segments together with the name of the source that gave them, which is saved with the
// rows. An empty segment list means that nothing was found and is not an error in itself.
struct Found {
    std::vector<Segment> segments;
    std::string origin;
};

// One preparation from start to end.
class Worker {
  public:
    Worker(std::int64_t id, std::shared_ptr<MediaJob> job, MediaSource src)
        : id_(id), job_(std::move(job)), src_(std::move(src)) {}

    void run() {
        Result<void> r;
        // An exception becomes an ordinary error because finish() still has to run: it removes the
        // work folder and gives up the table entry.
        try {
            r = steps();
        } catch (const std::exception& e) {
            r = Err(e.what());
        }
        finish(r);
    }

  private:
    // Sent only while this run is still the item's preparation.
    void progress(std::string_view stage, int percent,
                  const std::optional<std::string>& warning = std::nullopt) {
        if (is_current_media_job(id_, job_.get()))
            emit_media_progress(id_, stage, percent, warning);
    }

    // Writes to the item only while this run is still its preparation: once the item is
    // deleted and its id handed to a new item, a late run must not touch the new one.
    template <class F>
    Result<void> store(F fn) {
        // The lock is taken before the ownership check and held through fn. prepare_media
        // registers jobs under the same lock, so no new item can take over the id between the
        // check and the write.
        db::DbGuard guard = db::lock_db();
        VL_TRY(conn, db::ensure_open(guard));
        if (!is_current_media_job(id_, job_.get())) return Err("cancelled");
        return fn(*conn);
    }

    Result<void> update(db::MediaUpdate pairs) {
        return store([&](db::Connection& c) { return db::update_media_item(c, id_, pairs); });
    }

    Result<std::string> tool(const fs::path& program, const std::vector<std::string>& args,
                             const fs::path& cwd) {
        return run_tool(*job_, program, args, cwd);
    }

    Result<void> steps() {
        VL_TRY(work, make_work_folder(id_));
        // Kept in the member as well, so that finish() can remove the folder whichever later step
        // fails.
        work_ = work;
        ToolPaths tools = find_tools();
        VL_TRY(ffmpeg, require_tool(tools.ffmpeg, kFfmpegName));

        const fs::path wav = media_audio_path(id_);
        {
            fs::path holder = wav.has_parent_path() ? wav.parent_path() : work;
            if (auto r = platform::make_private_dir(holder); !r) return Err(r.error());
        }
        std::string title = title_from_path(src_.source);

        fs::path input;
        if (src_.is_link) {
            VL_TRY(yt_dlp, require_tool(tools.yt_dlp, kYtDlpName));
            progress("download", 12);
            VL_TRY(meta, classify_yt_error(run_yt_dlp(*job_, yt_dlp,
                                                      {"--dump-single-json", "--skip-download"},
                                                      src_.source, work)));
            // Without a usable title in the metadata the whole link serves as the title. It is
            // stored right away, so the lesson has its title while the audio is still being
            // downloaded.
            title = metadata_title(meta).value_or(src_.source);
            DB_CHECK(update({{"title", title}}));
            progress("audio", 25);
            VL_TRY(audio_out, classify_yt_error(run_yt_dlp(
                                  *job_, yt_dlp, {"-f", "bestaudio/best", "-o", "yt_audio.%(ext)s"},
                                  src_.source, work)));
            (void)audio_out;
            // yt-dlp fills in the extension by the format it picked, so the file is found by its
            // fixed stem and not by a full name.
            auto audio = find_yt_audio(list_folder_files(work));
            if (!audio) return Err(translate("vl.dict.err.audioDownload"));
            input = *audio;
        } else {
            if (!regular_file_exists(src_.source))
                return Err(
                    replace_all(translate("vl.dict.err.fileNotFound"), "{path}", src_.source));
            progress("audio", 20);
            input = src_.source;
        }

        // One channel of 16-bit samples at 16000 Hz is what wav_duration_ms reckons with, so a
        // change to these options must be matched there. The same file is whisper's input and the
        // audio that segment clips are cut from. -y replaces a wav already lying under this id,
        // and -nostdin keeps ffmpeg from reading standard input.
        if (auto conv = tool(ffmpeg,
                             {"-nostdin", "-y", "-i", input.native(), "-vn", "-ac", "1", "-ar",
                              "16000", "-c:a", "pcm_s16le", wav.native()},
                             work);
            !conv)
            return Err(last_line(conv.error(), "ffmpeg"));
        platform::make_private_file(wav);

        DB_CHECK(update({{"title", title}, {"duration_ms", wav_duration_ms(wav)}}));

        progress("subtitles", 50);
        VL_TRY(found, find_texts(tools, ffmpeg, work));
        std::optional<std::string> warning;
        // Transcribing is the last resort, so the whisper program and model are required only when
        // no subtitle source gave a segment.
        if (found.segments.empty()) {
            VL_TRY(transcript, transcribe(tools, wav, work, warning));
            found = std::move(transcript);
        }

        // A subtitle source may have given segments although a kill arrived meanwhile; this test
        // keeps them from being saved.
        if (job_->killed) return Err("cancelled");
        if (found.segments.empty()) return Err(translate("vl.dict.err.noSegments"));
        progress("segment", 92, warning);
        const auto rows = segment_rows(found.segments);
        return store(
            [&](db::Connection& c) { return db::save_media_segments(c, id_, rows, found.origin); });
    }

    // The subtitle sources in order; the first that gives a segment wins. Sources that give
    // nothing, or whose tool fails, are passed over.
    Result<Found> find_texts(const ToolPaths& tools, const fs::path& ffmpeg, const fs::path& work) {
        if (src_.subtitle) {
            auto segs = parse_subtitle_file(*src_.subtitle);
            if (!segs.empty()) return Found{std::move(segs), "user_file"};
        }
        if (src_.is_link) {
            VL_TRY(yt_dlp, require_tool(tools.yt_dlp, kYtDlpName));
            const std::string langs = src_.lang == "en" ? "en,en-orig,en-US,en-GB" : "vi,vi-orig";
            const std::pair<const char*, const char*> tries[] = {
                {"--write-subs", "youtube_manual"}, {"--write-auto-subs", "youtube_auto"}};
            for (const auto& [flag, origin] : tries) {
                // Each try has its own folder, so files.front() below cannot be a file left by the
                // other try.
                fs::path folder = work / origin;
                std::error_code ec;
                fs::create_directories(folder, ec);
                (void)run_yt_dlp(*job_, yt_dlp,
                                 {"--skip-download", flag, "--sub-langs", langs, "--sub-format",
                                  "vtt/srt", "-o", "sub.%(ext)s"},
                                 src_.source, folder);
                // The tool's result is ignored and the folder decides: a file that parses into
                // segments counts even if yt-dlp reported a failure.
                auto files = list_folder_files(folder);
                if (!files.empty()) {
                    auto segs = parse_subtitle_file(files.front());
                    if (!segs.empty()) return Found{std::move(segs), origin};
                }
                // After a kill the second try is pointless, so the loop ends here and not with
                // another tool start.
                if (job_->killed) break;
            }
        } else if (tools.ffprobe) {
            // The number is a position among the subtitle streams, which is what "0:s:N" in the
            // ffmpeg call below selects by.
            if (auto n =
                    probe_subtitle_track(*job_, *tools.ffprobe, src_.source, src_.lang, work)) {
                fs::path out = work / "embedded.srt";
                (void)tool(ffmpeg,
                           {"-nostdin", "-y", "-i", src_.source, "-map",
                            "0:s:" + std::to_string(*n), out.native()},
                           work);
                auto segs = parse_subtitle_file(out);
                if (!segs.empty()) return Found{std::move(segs), "embedded"};
            }
        }
        return Found{};
    }

    Result<Found> transcribe(const ToolPaths& tools, const fs::path& wav, const fs::path& work,
                             std::optional<std::string>& warning) {
        progress("whisper", 65);
        VL_TRY(cli, require_tool(tools.whisper_cli, kWhisperCliName));
        VL_TRY(model, require_tool(tools.whisper_model, kWhisperModelName));
        // whisper adds ".json" to the path after -of, which is why the transcript is looked for as
        // whisper.json in the work folder. The path includes that folder, since the tool may run
        // in its own program folder instead.
        std::vector<std::string> args{"-m",
                                      model.native(),
                                      "-l",
                                      src_.lang,
                                      "-ojf",
                                      "-of",
                                      (work / "whisper").native(),
                                      wav.native()};
        const fs::path cwd = cli.has_parent_path() ? cli.parent_path() : work;
        // A failed first run is repeated once with the same arguments plus --no-gpu, unless the
        // job was killed. The warning goes back through the reference, so steps() can send it
        // again with the "segment" stage; it stays empty when the first run succeeds.
        if (auto first = tool(cli, args, cwd); !first) {
            if (job_->killed) return Err(first.error());
            warning = translate("vl.dict.warn.whisperCpu");
            progress("whisper", 65, warning);
            args.push_back("--no-gpu");
            if (auto second = tool(cli, args, cwd); !second)
                return Err(last_line(second.error(), "whisper"));
        }
        const fs::path out = work / "whisper.json";
        if (!regular_file_exists(out)) return Err(translate("vl.dict.err.whisperNoOut"));
        return Found{parse_subtitle_file(out), "whisper"};
    }

    void finish(const Result<void>& r) {
        // Empty when the folder could not be made, and then there is nothing to remove.
        if (!work_.empty()) {
            std::error_code ec;
            fs::remove_all(work_, ec);
        }
        if (r) {
            // A run that was detached or replaced no longer has the entry and ends without an
            // event, since its id may name another item by now.
            if (forget_media_job(id_, job_.get())) emit_media_progress(id_, "done", 100, {});
            return;
        }
        // Read once, so that the message and the stage sent below agree even if a kill arrives in
        // between.
        const bool was_killed = job_->killed;
        const std::string message = was_killed ? translate("vl.dict.err.cancelled") : r.error();
        log_error("hoc nghe #" + std::to_string(id_) + ": " + message);
        bool owned;
        {
            // The entry goes, the row is marked and the audio removed in one hold of the
            // store, so no new item of the same id can slip in between.
            db::DbGuard guard = db::lock_db();
            // If the store cannot be opened, the entry is still given up and the audio still
            // removed; only the row's mark is left out.
            auto conn = db::ensure_open(guard);
            owned = forget_media_job(id_, job_.get());
            if (owned) {
                if (conn)
                    (void)db::update_media_item(
                        **conn, id_,
                        {{"status", std::string("failed")}, {"error_message", message}});
                remove_media_audio(id_);
            }
        }
        // Sent after the store's lock is released. The message travels in the event's "warning"
        // member, the same one that carries whisper's notice in a run that goes on.
        if (owned) emit_media_progress(id_, was_killed ? "cancelled" : "failed", 0, message);
    }

    std::int64_t id_;
    std::shared_ptr<MediaJob> job_;
    MediaSource src_;
    fs::path work_;
};

}  // namespace

fs::path media_audio_path(std::int64_t id) {
    // The path follows from the id alone: item 7 has media/7.wav beside the practice database. An
    // id that is handed out again therefore names the same file, which is why a failed run removes
    // its wav only while it still owns the id.
    return db::practice_db_path().parent_path() / "media" / (std::to_string(id) + ".wav");
}

void remove_media_audio(std::int64_t id) {
    std::error_code ec;
    // The error is dropped: a file that is already gone is as good as removed, and callers are not
    // told when a removal fails.
    fs::remove(media_audio_path(id), ec);
}

void emit_media_progress(std::int64_t id, std::string_view stage, int percent,
                         const std::optional<std::string>& warning) {
    json p = json::object();
    p["mediaId"] = id;
    p["stage"] = stage;
    p["percent"] = percent;
    p["warning"] = warning ? json(*warning) : json(nullptr);
    (void)fw::EventBus::instance().emit_event("vl-media-progress", p);
}

std::string link_title(std::string_view link) {
    // A stand-by title until the worker has read the metadata: the link without its scheme, cut to
    // 60 code points.
    return first_chars(strip_leading(strip_leading(link, "https://"), "http://"), 60);
}

std::string title_from_path(std::string_view source) {
    std::string_view trimmed = source;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
    // Trailing slashes are cut first because a path ending in one has an empty file name:
    // "/data/talk/" gives "talk". For "/" alone no name is left, so the source itself is returned.
    // Decoding keeps the title valid UTF-8 even where the file name is not.
    fs::path name = fs::path(std::string(trimmed)).filename();
    if (name.empty() || name == "." || name == "..") return decode_utf8_lossy(source);
    return decode_utf8_lossy(name.native());
}

std::string last_line(std::string_view text, std::string_view fallback) {
    // Tools tend to put the actual cause on their last line. One line ending is dropped, then the
    // text after the last remaining newline is taken: "start\nno such codec\r\n" gives "no such
    // codec". Empty output, or a lone newline, gives the fallback.
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    if (text.empty()) return std::string(fallback);
    size_t nl = text.rfind('\n');
    std::string_view line = nl == std::string_view::npos ? text : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return std::string(line);
}

std::int64_t wav_duration_ms(const fs::path& wav) {
    std::error_code ec;
    auto size = fs::file_size(wav, ec);
    // The length is reckoned from the file size: 16000 samples of 2 bytes each second are 32 bytes
    // per millisecond, after 44 bytes taken as the header. A file of 320044 bytes gives 10000 ms.
    // A missing file, or one shorter than the header, gives 0, and the test also keeps the
    // unsigned subtraction from wrapping.
    if (ec || size < 44) return 0;
    return std::int64_t((size - 44) / 32);
}

Result<std::string> run_yt_dlp(MediaJob& job, const fs::path& yt_dlp,
                               const std::vector<std::string>& args, const std::string& link,
                               const fs::path& cwd) {
    std::vector<std::string> all{"--no-cookies", "--no-playlist", "--js-runtimes", "node"};
    all.insert(all.end(), args.begin(), args.end());
    // Everything after "--" is read as an address, so a link that starts with a dash is not taken
    // for an option. The caller's own options must therefore go in before it.
    all.push_back("--");
    all.push_back(link);
    return run_tool(job, yt_dlp, all, cwd);
}

Result<std::string> classify_yt_error(Result<std::string> r) {
    if (r) return r;
    const std::string lower = to_lower(r.error());
    // The order decides when a message fits several groups: "Video unavailable. This is a private
    // video" is reported as private because that group is tested first. The comparison uses lower
    // case, while an unmatched message is passed on in its own spelling, cut to 260 code points.
    if (contains_any(lower, {"private video", "sign in", "login", "members-only", "cookies"}))
        return Err(translate("vl.dict.err.ytPrivate"));
    if (contains_any(lower, {"drm", "protected"})) return Err(translate("vl.dict.err.ytDrm"));
    if (contains_any(lower, {"unavailable", "not available", "removed"}))
        return Err(translate("vl.dict.err.ytUnavailable"));
    return Err(first_chars(r.error(), 260));
}

std::vector<fs::path> list_folder_files(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // A folder that is missing or cannot be read looks like an empty one to the callers, which
    // then report no audio or go on to the next subtitle source.
    if (ec) return out;
    while (auto p = next_file_in_dir(it)) out.push_back(std::move(*p));
    return out;
}

std::optional<fs::path> find_yt_audio(const std::vector<fs::path>& files) {
    for (const auto& f : files) {
        std::string name = f.filename().native();
        if (name.size() > 8 && name.rfind("yt_audio.", 0) == 0) return f;
    }
    return std::nullopt;
}

std::optional<int> probe_subtitle_track(MediaJob& job, const fs::path& ffprobe,
                                        const fs::path& file, std::string_view lang,
                                        const fs::path& cwd) {
    auto out = run_tool(job, ffprobe,
                        {"-v", "error", "-select_streams", "s", "-show_entries",
                         "stream=index:stream_tags=language", "-of", "json", file.native()},
                        cwd);
    // A failed probe, unreadable output or a file without subtitle streams gives no track, so the
    // caller skips the extraction.
    if (!out) return std::nullopt;
    auto doc = parse_json_text<json>(*out).value_or(json());
    if (!doc.is_object()) return std::nullopt;
    auto streams = doc.find("streams");
    if (streams == doc.end() || !streams->is_array() || streams->empty()) return std::nullopt;
    const std::string_view a = lang == "en" ? "en" : "vi";
    const std::string_view b = lang == "en" ? "eng" : "vie";
    // Counts streams in the order listed and is not the "index" member, which numbers the streams
    // of the whole file. With tracks tagged "eng" and "vie", the language "vi" gives 1. A stream
    // without a language tag has an empty code and matches neither form, but it is still counted.
    int n = 0;
    for (const auto& s : *streams) {
        std::string code;
        if (s.is_object()) {
            auto tags = s.find("tags");
            if (tags != s.end() && tags->is_object()) {
                auto l = tags->find("language");
                if (l != tags->end() && l->is_string()) code = to_lower(l->get<std::string>());
            }
        }
        if (code == a || code == b) return n;
        ++n;
    }
    // No tag matched, so the first subtitle track is used, whatever its language.
    return 0;
}

Result<std::int64_t> prepare_media(const MediaSource& src) {
    db::NewMediaItem item;
    item.title = src.is_link ? link_title(src.source) : title_from_path(src.source);
    item.source_kind = src.is_link ? "youtube" : "file";
    item.source_url = src.source;
    item.lang = src.lang;

    std::int64_t id = 0;
    std::shared_ptr<MediaJob> job;
    {
        // The row and its job appear together under the store's lock (see media_job.h).
        db::DbGuard guard = db::lock_db();
        // Should the store not open or the insert fail, the function returns with no job
        // registered and no worker started.
        VL_TRY(conn, db::ensure_open(guard));
        VL_TRY(new_id, db::insert_media_item(*conn, item));
        id = new_id;
        // On failure the row stays "preparing"; the next start marks it failed.
        VL_TRY(kill_job, platform::new_kill_job());
        job = std::make_shared<MediaJob>(std::move(kill_job));
        register_media_job(id, job);
    }
    // The lambda holds its own reference to the job, so the job lives as long as the worker needs
    // it even after its entry has left the table. The store's lock is already released here, and
    // the worker takes it anew for its writes.
    bool started =
        fw::Runtime::instance().spawn_blocking([id, job, src] { media_worker(id, job, src); });
    if (!started) {
        // Only while the program is closing: the item is cancelled.
        const std::string message = translate("vl.dict.err.cancelled");
        db::DbGuard guard = db::lock_db();
        // The row is marked only if this job still had the entry. If it was detached meanwhile,
        // the id may belong to another item and is left alone.
        if (forget_media_job(id, job.get())) {
            if (auto conn = db::ensure_open(guard))
                (void)db::update_media_item(
                    **conn, id, {{"status", std::string("failed")}, {"error_message", message}});
        }
        return Err(message);
    }
    return id;
}

void media_worker(std::int64_t id, std::shared_ptr<MediaJob> job, MediaSource src) {
    Worker(id, std::move(job), std::move(src)).run();
}
