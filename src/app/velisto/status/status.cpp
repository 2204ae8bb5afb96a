/*
 * Gathers the program's state into one JSON object and runs the import of the older database.
 * status_snapshot asks each subsystem afresh and keeps nothing between calls. import_old must stop
 * the media preparations before the database is replaced, and then answers with a new snapshot, so
 * the caller sees the state after the import.
 */
#include "status.h"

#include <thread>

#include "capture.h"
#include "commands.h"
#include "i18n.h"
#include "import.h"
#include "log.h"
#include "media_job.h"
#include "overlay.h"
#include "proc.h"
#include "slot.h"
#include "tools.h"
#include "zorvan_ai/text.h"

namespace fs = std::filesystem;

namespace {

// File names can hold bytes that are not UTF-8; those are replaced, so the result is for showing
// and may not open the file again.
std::string display(const fs::path& p) {
    return zai::lossy_utf8(p.native());
}

// When nothing is captured, "capturing" is the only key; mode, sampleRate and framesSent exist
// only beside true.
json audio_json() {
    json audio = json::object();
    auto info = velisto::audio::capture_info();
    if (!info || !info->capturing) {
        audio["capturing"] = false;
        return audio;
    }
    audio["capturing"] = true;
    audio["mode"] = info->source;
    audio["sampleRate"] = info->rate;
    audio["framesSent"] = info->frames_sent;
    return audio;
}

json tools_json() {
    const ToolPaths t = find_tools();
    const std::pair<bool, const char*> entries[] = {
        {t.yt_dlp.has_value(), kYtDlpName},
        {t.ffmpeg.has_value(), kFfmpegName},
        {t.whisper_cli.has_value(), kWhisperCliName},
        {t.whisper_model.has_value(), kWhisperModelName},
    };
    // The indexes follow the order of the entries above, so reordering one means changing the
    // other.
    json tools = json::object();
    tools["ytDlp"] = entries[0].first;
    tools["ffmpeg"] = entries[1].first;
    tools["whisper"] = entries[2].first;
    tools["whisperModel"] = entries[3].first;
    json missing = json::array();
    for (const auto& [found, name] : entries)
        if (!found) missing.push_back(name);
    tools["missing"] = std::move(missing);
    tools["dir"] = display(tools_dir());
    return tools;
}

}  // namespace

json status_snapshot() {
    const auto old = db::find_old_db();
    json s = json::object();
    s["audio"] = audio_json();
    s["overlay"] = overlay_state_json();
    s["tools"] = tools_json();
    s["dbPath"] = display(db::practice_db_path());
    s["oldDb"] = old ? json(display(*old)) : json(nullptr);
    const auto error = db::old_db_error();
    s["oldDbError"] = error ? json(*error) : json(nullptr);
    s["test"] = is_test_mode();
    return s;
}

void stop_media_preparations(std::chrono::milliseconds grace) {
    kill_media_jobs();
    // The steady clock keeps the wait right when the system time is changed. With a grace of zero
    // the jobs are still killed, but nothing is waited for.
    const auto deadline = std::chrono::steady_clock::now() + grace;
    // The table is looked at through a temporary that ends with the condition, so it is not held
    // during the sleep and workers can finish their entries.
    while (!lock_media_jobs().jobs.empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

Result<json> import_old(std::chrono::milliseconds grace) {
    // Nothing to import: nothing is stopped or closed.
    if (!db::find_old_db()) return Err(translate("vl.err.no_file"));
    // From here on the running preparations are lost, even if the import then fails.
    stop_media_preparations(grace);
    // A worker writes only while its job is the table's entry, checked under the store's lock
    // (held while this runs): emptying the table leaves every late worker without its row.
    auto done = db::import_old_db(detach_media_jobs);
    if (!done) return Err(std::move(done.error()));
    return status_snapshot();
}

void register_status_commands() {
    // The snapshot goes to the async pool; the import may wait up to ten seconds for workers
    // before it even starts copying.
    cmd::register_command("vl_status", cmd::Kind::Async,
                          [](const cmd::Invoke&) -> Result<json> { return status_snapshot(); });
    // Copying a whole database is blocking work: the blocking pool, not the async one.
    cmd::register_command("vl_import_old", cmd::Kind::Pool,
                          [](const cmd::Invoke&) { return import_old(std::chrono::seconds(10)); });
}
