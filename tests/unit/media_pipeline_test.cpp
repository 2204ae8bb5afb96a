// Preparing media lessons end to end inside the program: real ffmpeg/ffprobe (through logging
// wrappers), fake yt-dlp and whisper-cli, fixtures made by espeak-ng and ffmpeg at start.
#include "media_pipeline.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <regex>
#include <sstream>

#include "events.h"
#include "file_io.h"
#include "i18n.h"
#include "log.h"
#include "media.h"
#include "media_commands.h"
#include "practice_fixture.h"
#include "proc.h"
#include "process_probe.h"
#include "scoped_env.h"
#include "settings.h"
#include "tools.h"

namespace fs = std::filesystem;

namespace {

const fs::path kFakes = fs::path(PROJECT_SOURCE_DIR_PATH) / "tests" / "fakes" / "tools";

// The setup runs on the first call and later calls return the same path. The logs folder is made
// here because the cancel test reads logs/app.log from it.
const fs::path& data_folder() {
    static TempDir* d = [] {
        auto* t = new TempDir();
        fs::create_directories(t->path() / "logs");
        set_data_dir(t->path());
        return t;
    }();
    return d->path();
}

// True only when the shell exits with status 0. The redirection is added after cmd, so it silences
// the last command in it; the callers here pass one command each.
bool sh(const std::string& cmd) {
    return std::system(("set -e; " + cmd + " >/dev/null 2>&1").c_str()) == 0;
}

void put(const fs::path& p, const std::string& body, bool executable = false) {
    write_file(p, body);
    // chmod is not subject to the umask, so the mode is exactly 0755 or 0644 whatever the
    // environment of the test run.
    chmod(p.c_str(), executable ? 0755 : 0644);
}

// Media made once per test program.
struct Media {
    TempDir dir;
    fs::path speech, tracks, foreign, novoice, user_srt, noise_srt;
    // Stays false unless every command that makes a fixture succeeded; SetUp stops the test in
    // that case.
    bool ok = false;
};

// Builds the fixtures inside the initializer of a static, so the first test pays for them and the
// others reuse the same files. They must be treated as read-only, since a change would reach the
// tests that follow.
const Media& media() {
    static Media* m = [] {
        auto* m = new Media();
        const fs::path& d = m->dir.path();
        m->speech = d / "speech.wav";
        m->tracks = d / "tracks.mkv";
        m->foreign = d / "foreign.mkv";
        m->novoice = d / "novoice.mp4";
        m->user_srt = d / "user.srt";
        m->noise_srt = d / "noise.srt";
        // Writes a subtitle file with one cue from 0 to 1500 ms and answers its path. That is why
        // segments taken from an embedded track are expected as "0|0|1500|text".
        auto srt = [&](const std::string& name, const std::string& text) {
            put(d / name, "1\n00:00:00,000 --> 00:00:01,500\n" + text + "\n");
            return (d / name).string();
        };
        // Starts at 500 ms, unlike the embedded tracks, so the times as well as the text tell
        // which source was used. The CRLF line ends must not show up in the stored text.
        put(m->user_srt, "1\r\n00:00:00,500 --> 00:00:02,000\r\nFrom the user.\r\n");
        // Its single cue holds no speech. Lessons given this file are expected to pass over it and
        // go on to the embedded tracks.
        put(m->noise_srt, "1\n00:00:00,000 --> 00:00:01,000\n[Music]\n");
        auto mux = [&](const fs::path& out,
                       const std::vector<std::pair<std::string, std::string>>& tracks) {
            std::string cmd = "ffmpeg -v error -y -i " + m->speech.string();
            std::string maps = " -map 0:a";
            // Input 0 is the speech, so subtitle i is input i + 1. For the first track of
            // tracks.mkv this adds "-i" with tracks0.srt and "-map 1:0 -metadata:s:s:0
            // language=eng". The stem of the output in the file name keeps foreign.mkv from
            // overwriting the subtitles of tracks.mkv.
            for (size_t i = 0; i < tracks.size(); ++i) {
                cmd += " -i " +
                       srt(out.stem().string() + std::to_string(i) + ".srt", tracks[i].second);
                maps += " -map " + std::to_string(i + 1) + ":0 -metadata:s:s:" + std::to_string(i) +
                        " language=" + tracks[i].first;
            }
            return sh(cmd + maps + " -c:a pcm_s16le -c:s srt " + out.string());
        };
        // The order matters: both mkv files take speech.wav as input, so it has to exist first,
        // and && stops at the first command that fails. The last file is one second of black
        // picture with no audio stream, which makes the conversion to audio fail.
        m->ok = sh("espeak-ng -v en -w " + m->speech.string() +
                   " 'Hello there. This is a short lesson.'") &&
                mux(m->tracks,
                    {{"eng", "Hello there."}, {"vie", "Xin chào."}, {"eng", "Second English."}}) &&
                mux(m->foreign, {{"fre", "Bonjour."}, {"ger", "Guten Tag."}}) &&
                sh("ffmpeg -v error -y -f lavfi -i color=c=black:s=32x32:d=1 -c:v mpeg4 " +
                   m->novoice.string());
        return m;
    }();
    return *m;
}

// Every progress event, as "stage:percent" with "!" when it carries a warning.
class Progress {
  public:
    // The handler runs on whichever thread emits the event, while the test waits on its own. It
    // therefore stores the event under the mutex and wakes the waiters, which look through the
    // stored list again.
    Progress()
        : id_(fw::EventBus::instance().listen("vl-media-progress", [this](const json& p) {
              std::lock_guard lk(mu_);
              all_.push_back(p);
              cv_.notify_all();
          })) {}
    // The handler holds a plain pointer to this object, so it has to be removed before the members
    // it uses are destroyed.
    ~Progress() { fw::EventBus::instance().unlisten(id_); }

    // Answers copies in the order of arrival, so the caller can look at them without the lock
    // while more events come in.
    std::vector<json> of(std::int64_t id) {
        std::lock_guard lk(mu_);
        std::vector<json> out;
        for (const auto& p : all_)
            if (p["mediaId"] == id) out.push_back(p);
        return out;
    }
    // An event at stage whisper with percent 65 gives "whisper:65", or "whisper:65!" if its
    // warning is not null. Joined with spaces, a whole run can be compared as one string.
    std::string stages(std::int64_t id) {
        std::string s;
        for (const auto& p : of(id)) {
            if (!s.empty()) s += ' ';
            s += p["stage"].get<std::string>() + ":" + std::to_string(p["percent"].get<int>());
            if (!p["warning"].is_null()) s += '!';
        }
        return s;
    }
    // Waits for the run's last event; it is answered.
    json final(std::int64_t id, int ms = 60000) {
        std::unique_lock lk(mu_);
        json last;
        // The condition scans the whole list, so a last event that came before this call is found
        // at once. On a timeout `last` stays a null json, and the checks on its stage then fail
        // instead of the test hanging.
        cv_.wait_for(lk, std::chrono::milliseconds(ms), [&] {
            for (const auto& p : all_) {
                if (p["mediaId"] != id) continue;
                const auto& st = p["stage"];
                if (st == "done" || st == "failed" || st == "cancelled") {
                    last = p;
                    return true;
                }
            }
            return false;
        });
        return last;
    }
    // Waits for an event of the run with this stage.
    bool reached(std::int64_t id, const std::string& stage, int ms = 20000) {
        std::unique_lock lk(mu_);
        // Also true when the run has already moved on from the stage, because old events are kept.
        // A timeout gives false.
        return cv_.wait_for(lk, std::chrono::milliseconds(ms), [&] {
            for (const auto& p : all_)
                if (p["mediaId"] == id && p["stage"] == stage) return true;
            return false;
        });
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<json> all_;
    // Declared after the mutex, the condition variable and the list on purpose: members are built
    // in this order, and the listener registered by this one's initializer may use the others
    // straight away.
    int id_;
};

using Line = std::vector<std::string>;

// The doubled scheme is handed to yt-dlp and stored in source_url as it stands. Only the title of
// a new item is shortened, which the cancel test checks.
const std::string kLink = "https://https://video.example/watch?v=abc123";
// Two cues, expected in the store as 0 to 1500 ms and 3000 to 4000 ms.
const std::string kVtt =
    "WEBVTT\n\n00:00:00.000 --> 00:00:01.500\nSite line one.\n\n"
    "00:00:03.000 --> 00:00:04.000\nSite line two.\n";

// Gives each test an empty store, default settings, its own temporary folder and its own log of
// tool calls. A test picks the behaviour of the fakes through environment variables, starts a run,
// usually with prepare(), and then checks the events, the rows, the recorded command lines and
// what is left on disk.
class MediaPipeline : public ::testing::Test {
  protected:
    void SetUp() override {
        data_folder();
        ASSERT_TRUE(media().ok) << "fixtures could not be made (espeak-ng, ffmpeg)";
        // The commands are registered once per process, while SetUp runs for each test. The hook
        // is static as well, so it is still there for commands called in later tests.
        static bool registered = [] {
            static std::function<void()> hook;
            register_media_commands(hook);
            return true;
        }();
        (void)registered;
        set_i18n_lang("en");
        set_current_settings(default_settings());
        std::error_code ec;
        // The -wal and -shm files belong to one SQLite database. Left behind, they would sit
        // beside a new file of the same name, so they go together with it.
        for (const char* suffix : {"", "-wal", "-shm"})
            fs::remove(db::practice_db_path().string() + suffix, ec);
        fs::remove_all(data_folder() / "media", ec);
        db::close_practice_db();

        // The whisper folder has to hold both the program and a model, so the fake is reached
        // through a small script placed there. "$@" hands the arguments on unchanged, and exec
        // replaces the shell, so no extra process stays alive to be counted by alive().
        put(whisper_dir.path() / "whisper-cli",
            "#!/bin/sh\nexec '" + (kFakes / "whisper-cli").string() + "' \"$@\"\n", true);
        put(whisper_dir.path() / "ggml-base.bin", "model");
        // Process id plus counter, for example "m4711-0", so neither another test nor another test
        // program running at the same time has the same mark. Tools started by a run inherit it
        // through VL_TEST_MARK, and that is how alive() finds them.
        mark = "m" + std::to_string(getpid()) + "-" + std::to_string(counter++);
        // TMPDIR points into a folder of this test, so work_folders() sees no other test's
        // leftovers. The two unset calls drop whatever mode the surrounding environment may have
        // chosen for the fakes.
        env.set("VL_TOOLS_DIR", kFakes.string())
            .set("VL_WHISPER_DIR", whisper_dir.path().string())
            .set("TMPDIR", tmp.path().string())
            .set("FAKE_TOOL_LOG", (logs.path() / "calls.log").string())
            .set("FAKE_YTDLP_AUDIO", media().speech.string())
            .set("FAKE_YTDLP_VTT", kVtt)
            .set("VL_TEST_MARK", mark)
            .unset("FAKE_YTDLP")
            .unset("FAKE_WHISPER");
    }
    void TearDown() override {
        // Gives tools that are still running up to ten seconds to end before the store is closed
        // and the temporary folders are removed. The answer is not checked, so a survivor does not
        // fail the test here.
        eventually([&] { return alive_with_env("VL_TEST_MARK", mark) == 0; }, 10000);
        db::close_practice_db();
    }

    struct Run {
        std::int64_t id = 0;
        json final;
        std::string stages;
    };
    // Blocks until the run's last event, so it suits runs that end by themselves. Tests that step
    // in halfway call prepare_media directly. If the start is refused, the failure is recorded and
    // the Run comes back with id 0 and a null final.
    Run prepare(const MediaSource& src) {
        auto id = prepare_media(src);
        // The text after << is evaluated only when the check fails, so error() is not touched on a
        // successful result.
        EXPECT_TRUE(id) << id.error();
        Run r;
        if (!id) return r;
        r.id = *id;
        r.final = progress.final(r.id);
        r.stages = progress.stages(r.id);
        return r;
    }
    static MediaSource file(const fs::path& p, std::optional<fs::path> sub = std::nullopt,
                            std::string lang = "en") {
        return MediaSource{false, p.string(), std::move(sub), std::move(lang)};
    }
    static MediaSource link(std::string lang = "en") {
        return MediaSource{true, kLink, std::nullopt, std::move(lang)};
    }

    // Reads the log the fakes and wrappers write: one call per line, fields separated by tabs.
    // Field 0 is the tool, field 1 its working folder and the rest its arguments, so
    // "ffmpeg<tab>/w<tab>-y" becomes {"ffmpeg", "/w", "-y"}.
    std::vector<Line> calls() const {
        std::vector<Line> out;
        std::istringstream in(slurp(logs.path() / "calls.log"));
        for (std::string line; std::getline(in, line);) {
            Line l;
            size_t pos = 0;
            for (size_t tab; (tab = line.find('\t', pos)) != std::string::npos; pos = tab + 1)
                l.push_back(line.substr(pos, tab - pos));
            // The last field has no tab after it, so the loop leaves it for this line.
            l.push_back(line.substr(pos));
            out.push_back(std::move(l));
        }
        return out;
    }
    // Reads the item through a connection of its own and not through the program's store code.
    // Columns are joined with "|", a null column reads NULL and the row ends with a newline; an id
    // that is not there gives an empty string.
    std::string row(std::int64_t id) const {
        RawDb raw(db::practice_db_path());
        return raw.dump(
            "SELECT title, source_kind, source_url, duration_ms, lang, sub_origin, "
            "status, error_message FROM media_items WHERE id = " +
            std::to_string(id));
    }
    std::string segments(std::int64_t id) const {
        RawDb raw(db::practice_db_path());
        return raw.dump("SELECT idx, start_ms, end_ms, text FROM media_segments WHERE media_id = " +
                        std::to_string(id) + " ORDER BY idx");
    }
    // Work folders left in the temporary folder.
    int work_folders() const {
        int n = 0;
        for (const auto& e : fs::directory_iterator(tmp.path()))
            n += e.path().filename().string().rfind("zorvan-vl-", 0) == 0;
        return n;
    }
    int alive() const { return alive_with_env("VL_TEST_MARK", mark); }

    // Static because googletest builds a new fixture object for each test; an ordinary member
    // would start at 0 again and repeat the mark.
    static inline int counter = 0;
    TempDir tmp, logs, whisper_dir;
    ScopedEnv env;
    std::string mark;
    // Declared last and so destroyed first: listening stops before the environment is restored and
    // the folders are deleted.
    Progress progress;
};

std::int64_t wav_ms(const fs::path& p) {
    // 44 bytes of header, then 16000 samples of 2 bytes per second, which is 32 bytes per
    // millisecond. A file of 320044 bytes gives (320044 - 44) / 32 = 10000 ms.
    return std::int64_t((fs::file_size(p) - 44) / 32);
}

}  // namespace

TEST_F(MediaPipeline, FileLessonWithUserSubtitle) {
    auto r = prepare(file(media().tracks, media().user_srt));
    ASSERT_EQ(r.final["stage"], "done") << r.final.dump();
    EXPECT_EQ(r.stages, "audio:20 subtitles:50 segment:92 done:100");
    // The whole event is compared as text, so the order of the keys counts too, and a run without
    // trouble must carry an explicit null warning.
    EXPECT_EQ(r.final.dump(), R"({"mediaId":)" + std::to_string(r.id) +
                                  R"(,"stage":"done","percent":100,"warning":null})");

    const fs::path wav = media_audio_path(r.id);
    EXPECT_EQ(wav, data_folder() / "media" / (std::to_string(r.id) + ".wav"));
    ASSERT_TRUE(fs::exists(wav));
    EXPECT_GT(wav_ms(wav), 1500);
    EXPECT_EQ(row(r.id), "tracks.mkv|file|" + media().tracks.string() + "|" +
                             std::to_string(wav_ms(wav)) + "|en|user_file|ready|NULL\n");
    EXPECT_EQ(segments(r.id), "0|500|2000|From the user.\n");
    // Checked right after the last event, without waiting. A run therefore has to remove its work
    // folder before it sends that event, and the same goes for the row and the segments read
    // above.
    EXPECT_EQ(work_folders(), 0);

    // The converted file is 16 kHz mono 16-bit PCM.
    std::string head = slurp(wav).substr(0, 36);
    EXPECT_EQ(head.substr(0, 4), "RIFF");
    // The length is given explicitly because the literal contains zero bytes; without it the
    // string would end at the first one.
    EXPECT_EQ(head.substr(20, 16), std::string("\x01\x00\x01\x00\x80\x3e\x00\x00\x00\x7d\x00\x00"
                                               "\x02\x00\x10\x00",
                                               16));

    // Only the conversion ran: the user's subtitle made every other source unnecessary.
    auto log = calls();
    // An assertion and not an expectation, since log[0] is read next and must exist.
    ASSERT_EQ(log.size(), 1u);
    const std::string work = log[0][1];
    EXPECT_TRUE(std::regex_match(work, std::regex(tmp.path().string() + "/zorvan-vl-" +
                                                  std::to_string(r.id) + "-[0-9a-f]{8}")))
        << work;
    // ffmpeg writes straight to the lesson's place in the media folder, not into the work folder.
    EXPECT_EQ(log[0], (Line{"ffmpeg", work, "-nostdin", "-y", "-i", media().tracks.string(), "-vn",
                            "-ac", "1", "-ar", "16000", "-c:a", "pcm_s16le", wav.string()}));
}

TEST_F(MediaPipeline, LinkLessonWithSiteSubtitles) {
    auto r = prepare(link());
    ASSERT_EQ(r.final["stage"], "done") << r.final.dump();
    EXPECT_EQ(r.stages, "download:12 audio:25 subtitles:50 segment:92 done:100");
    const fs::path wav = media_audio_path(r.id);
    // The title is now the one from the site's metadata, which replaced the shortened link the
    // item started with.
    EXPECT_EQ(row(r.id), "Bài học: \"Xin chào\"|youtube|" + kLink + "|" +
                             std::to_string(wav_ms(wav)) + "|en|youtube_manual|ready|NULL\n");
    EXPECT_EQ(segments(r.id), "0|0|1500|Site line one.\n1|3000|4000|Site line two.\n");
    EXPECT_EQ(work_folders(), 0);

    auto log = calls();
    ASSERT_EQ(log.size(), 4u);
    const std::string work = log[0][1];
    const Line head{"--no-cookies", "--no-playlist", "--js-runtimes", "node"};
    // Builds the expected yt-dlp call around the arguments that differ: the same four options come
    // first and the link last. The "--" before it ends the options, so a link that begins with a
    // dash could not be taken for one.
    auto yt = [&](const std::string& cwd, Line args) {
        Line l{"yt-dlp", cwd};
        l.insert(l.end(), head.begin(), head.end());
        l.insert(l.end(), args.begin(), args.end());
        l.push_back("--");
        l.push_back(kLink);
        return l;
    };
    EXPECT_EQ(log[0], yt(work, {"--dump-single-json", "--skip-download"}));
    EXPECT_EQ(log[1], yt(work, {"-f", "bestaudio/best", "-o", "yt_audio.%(ext)s"}));
    // The extension is known only after the download, which is why the output template above ends
    // in %(ext)s and the input here is the file that was really written.
    EXPECT_EQ(log[2], (Line{"ffmpeg", work, "-nostdin", "-y", "-i", work + "/yt_audio.wav", "-vn",
                            "-ac", "1", "-ar", "16000", "-c:a", "pcm_s16le", wav.string()}));
    // The subtitle call runs in a subfolder named after the origin, unlike the two yt-dlp calls
    // before it. Since subtitles were found, neither automatic captions nor whisper were tried,
    // and the log ends here.
    EXPECT_EQ(log[3],
              yt(work + "/youtube_manual",
                 {"--skip-download", "--write-subs", "--sub-langs", "en,en-orig,en-US,en-GB",
                  "--sub-format", "vtt/srt", "-o", "sub.%(ext)s"}));
}

TEST_F(MediaPipeline, TranscriptionAndEmbeddedTrackCommandLines) {
    auto r = prepare(file(media().speech, std::nullopt, "vi"));
    ASSERT_EQ(r.final["stage"], "done") << r.final.dump();
    auto log = calls();
    ASSERT_EQ(log.size(), 3u);
    const std::string work = log[0][1];
    const std::string wav = media_audio_path(r.id).string();
    // The subtitle tracks are looked up before whisper is considered. speech.wav has none, so the
    // next call is the transcription.
    EXPECT_EQ(log[1],
              (Line{"ffprobe", work, "-v", "error", "-select_streams", "s", "-show_entries",
                    "stream=index:stream_tags=language", "-of", "json", media().speech.string()}));
    // whisper-cli runs in its own folder instead of the work folder, so the output prefix and the
    // audio have to be full paths.
    EXPECT_EQ(log[2], (Line{"whisper-cli", whisper_dir.path().string(), "-m",
                            (whisper_dir.path() / "ggml-base.bin").string(), "-l", "vi", "-ojf",
                            "-of", work + "/whisper", wav}));

    // Without this the calls of the second run would follow those of the first and the indexes
    // below would be off.
    fs::remove(logs.path() / "calls.log");
    r = prepare(file(media().tracks, media().noise_srt, "vi"));
    ASSERT_EQ(r.final["stage"], "done") << r.final.dump();
    log = calls();
    ASSERT_EQ(log.size(), 3u);
    // Subtitle streams are counted from 0, so 0:s:1 is the second track, the one tagged vie. The
    // eng track before it is skipped because the lesson is in Vietnamese.
    EXPECT_EQ(log[2], (Line{"ffmpeg", log[0][1], "-nostdin", "-y", "-i", media().tracks.string(),
                            "-map", "0:s:1", log[0][1] + "/embedded.srt"}));
    EXPECT_EQ(segments(r.id), "0|0|1500|Xin chào.\n");
}

TEST_F(MediaPipeline, SourcePriorityAndFailures) {
    const Media& m = media();
    const std::string user = "0|500|2000|From the user.\n";
    const std::string site = "0|0|1500|Site line one.\n1|3000|4000|Site line two.\n";
    const std::string spoken = "0|0|4000|Xin chào. Việt Nam rất đẹp.\n";
    // One lesson with the fakes' modes and the outcome expected of it. segs is the full text
    // segments() must answer, which is empty for a run that fails.
    struct Case {
        const char* name;
        MediaSource src;
        const char* yt;       // FAKE_YTDLP
        const char* whisper;  // FAKE_WHISPER
        std::string stages;
        std::string origin;  // or the failure message
        std::string segs;
    };
    const std::string whole = "audio:20 subtitles:50 ";
    const std::string site_run = "download:12 audio:25 subtitles:50 ";
    // For a file the order is the user's subtitle, an embedded track, then whisper; for a link,
    // the site's own subtitles, its automatic captions, then whisper. A source that can't be read
    // or holds no speech is passed over without a warning. A missing file fails before the first
    // stage, so its only event is failed:0. In the last case "ERROR: " has 7 characters, and with
    // 253 more the message is exactly 260 long.
    const Case cases[] = {
        {"user subtitle first", file(m.tracks, m.user_srt), "", "", whole + "segment:92 done:100",
         "user_file", user},
        {"embedded track in the lesson's language", file(m.tracks, m.noise_srt, "vi"), "", "",
         whole + "segment:92 done:100", "embedded", "0|0|1500|Xin chào.\n"},
        {"english lesson takes the first eng track", file(m.tracks, std::nullopt, "en"), "", "",
         whole + "segment:92 done:100", "embedded", "0|0|1500|Hello there.\n"},
        {"no track in the language: the first track", file(m.foreign), "", "",
         whole + "segment:92 done:100", "embedded", "0|0|1500|Bonjour.\n"},
        {"unreadable user subtitle, no tracks: whisper", file(m.speech, "/nope.srt", "vi"), "", "",
         whole + "whisper:65 segment:92 done:100", "whisper", spoken},
        {"site subtitles", link(), "manual", "", site_run + "segment:92 done:100", "youtube_manual",
         site},
        {"site automatic captions", link(), "auto", "", site_run + "segment:92 done:100",
         "youtube_auto", site},
        {"link without subtitles: whisper", link("vi"), "nosubs", "",
         site_run + "whisper:65 segment:92 done:100", "whisper", spoken},
        {"GPU failure retried on the CPU", file(m.speech), "", "gpu",
         whole + "whisper:65 whisper:65! segment:92! done:100", "whisper", spoken},
        {"no segments", file(m.speech), "", "empty", whole + "whisper:65 failed:0!",
         "No speech segments found in this source.", ""},
        {"no transcript file", file(m.speech), "", "noout", whole + "whisper:65 failed:0!",
         "Whisper produced no output file.", ""},
        {"whisper fails on the CPU too", file(m.speech), "", "fail",
         whole + "whisper:65 whisper:65! failed:0!", "error: failed to read the audio file", ""},
        {"file not found", file("/nope/clip.mp4"), "", "", "failed:0!",
         "File not found: /nope/clip.mp4", ""},
        {"file without sound", file(m.novoice), "", "", "audio:20 failed:0!",
         "Output file #0 does not contain any stream", ""},
        {"link without an audio file", link(), "noaudio", "", "download:12 audio:25 failed:0!",
         "Could not download audio from YouTube.", ""},
        {"private video", link(), "private", "", "download:12 failed:0!",
         "Private or sign-in required video cannot be accessed.", ""},
        {"sign in to confirm the age", link(), "age", "", "download:12 failed:0!",
         "Private or sign-in required video cannot be accessed.", ""},
        {"DRM", link(), "drm", "", "download:12 failed:0!",
         "DRM-protected video cannot be accessed.", ""},
        {"removed video", link(), "unavailable", "", "download:12 failed:0!",
         "Video is unavailable or removed.", ""},
        {"other site errors are cut to 260 characters", link(), "other", "",
         "download:12 failed:0!", "ERROR: " + std::string(253, 'x'), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the run starts, because the tools get their environment when they are
        // launched.
        env.set("FAKE_YTDLP", c.yt).set("FAKE_WHISPER", c.whisper);
        auto r = prepare(c.src);
        EXPECT_EQ(r.stages, c.stages);
        const bool ok = r.final["stage"] == "done";
        if (ok) {
            EXPECT_NE(row(r.id).find("|" + c.origin + "|ready|NULL\n"), std::string::npos)
                << row(r.id);
            EXPECT_TRUE(fs::exists(media_audio_path(r.id)));
        } else {
            EXPECT_EQ(r.final["warning"], c.origin);
            // The origin still reads whisper on a failed item: that is the value a new row starts
            // with, and it changes only for a run that gets its text elsewhere.
            EXPECT_NE(row(r.id).find("|whisper|failed|" + c.origin + "\n"), std::string::npos)
                << row(r.id);
            // The converted audio is removed when a run fails, even if the failure comes after the
            // conversion, as in the whisper cases.
            EXPECT_FALSE(fs::exists(media_audio_path(r.id)));
        }
        // The CPU warning goes with the retry and the segment stage but is gone from the done
        // event, so a lesson that succeeded in the end does not finish with a warning.
        if (c.stages.find("whisper:65!") != std::string::npos && ok)
            EXPECT_EQ(r.final["warning"], nullptr);
        EXPECT_EQ(segments(r.id), c.segs);
        EXPECT_EQ(work_folders(), 0);
    }
    // The CPU retry repeats the call with --no-gpu at the end.
    auto log = calls();
    std::vector<Line> retry;
    for (const auto& l : log)
        if (l[0] == "whisper-cli" && l.back() == "--no-gpu") retry.push_back(l);
    ASSERT_FALSE(retry.empty());
    // The argument just before --no-gpu has to end in ".wav": the audio path closes the normal
    // call, so the flag was added after it and nothing was reordered.
    EXPECT_EQ(retry[0][retry[0].size() - 2].substr(retry[0][retry[0].size() - 2].size() - 4),
              ".wav");
}

TEST_F(MediaPipeline, SegmentStageCarriesTheCpuWarning) {
    env.set("FAKE_WHISPER", "gpu");
    auto r = prepare(file(media().speech));
    auto events = progress.of(r.id);
    // The events are audio, subtitles, whisper, whisper with the warning and segment. Index 3 is
    // the retry and index 4 the segment stage, so at least five must have come.
    ASSERT_GE(events.size(), 5u);
    EXPECT_EQ(events[3]["warning"], "GPU failed, switched to CPU (slower).");
    EXPECT_EQ(events[4].dump(), R"({"mediaId":)" + std::to_string(r.id) +
                                    R"(,"stage":"segment","percent":92,)"
                                    R"("warning":"GPU failed, switched to CPU (slower)."})");
}

TEST_F(MediaPipeline, MissingToolsAreNamed) {
    TempDir empty;
    // Read before the loop changes the environment. The same folder is expected in the message of
    // each case.
    const std::string where = tools_dir().string();
    struct Case {
        const char* name;
        MediaSource src;
        std::string path;         // PATH for the lookup
        std::string whisper_dir;  // VL_WHISPER_DIR
        std::string message;
    };
    const std::string msg = " is missing. Put it in " + where + " and try again.";
    // The model's message names the preferred model whatever other names are searched.
    const Case cases[] = {
        {"ffmpeg", file(media().speech), empty.path().string(), "", "ffmpeg" + msg},
        {"yt-dlp for a link", link(), "/usr/bin", "", "yt-dlp" + msg},
        {"whisper-cli when transcription is needed", file(media().speech), "/usr/bin",
         empty.path().string(), "whisper-cli" + msg},
        {"the model", file(media().speech), "/usr/bin", "model", "ggml-large-v3-turbo.bin" + msg},
    };
    // Holds whisper-cli but no model, so the lookup gets past the program and stops at the model.
    TempDir cli_only;
    put(cli_only.path() / "whisper-cli", "#!/bin/sh\nexit 0\n", true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The empty tools folder hides the fakes, so tools can come only from PATH. With /usr/bin
        // the machine's ffmpeg is still found, and the two whisper cases get as far as the
        // transcription; the link case counts on yt-dlp not being installed there. "model" in the
        // whisper_dir column is not a path but stands for cli_only.
        env.set("VL_TOOLS_DIR", empty.path().string())
            .set("PATH", c.path)
            .set("VL_WHISPER_DIR",
                 c.whisper_dir == "model" ? cli_only.path().string() : c.whisper_dir);
        auto r = prepare(c.src);
        EXPECT_EQ(r.final["stage"], "failed");
        EXPECT_EQ(r.final["warning"], c.message);
        EXPECT_EQ(work_folders(), 0);
    }
}

TEST_F(MediaPipeline, MetadataWithoutTitleKeepsTheLink) {
    env.set("FAKE_YTDLP", "notitle");
    auto r = prepare(link());
    ASSERT_EQ(r.final["stage"], "done");
    // Including the "|" in the comparison shows that the title ends there. It is the full link,
    // schemes and all, and not the shortened form a new item starts with.
    EXPECT_EQ(row(r.id).substr(0, kLink.size() + 1), kLink + "|");
}

TEST_F(MediaPipeline, CancelDuringASlowToolEndsItAndItsChild) {
    env.set("FAKE_YTDLP", "slow");
    // Called directly, since prepare() would wait for an end that the slow tool puts off.
    auto id = prepare_media(link());
    ASSERT_TRUE(id) << id.error();
    // The first title is the link without its schemes, until the site's title comes.
    EXPECT_EQ(row(*id),
              "video.example/watch?v=abc123|youtube|" + kLink + "|0|en|whisper|preparing|NULL\n");
    // The tool and the sleeping child it started.
    ASSERT_TRUE(eventually([&] { return alive() >= 2; }, 10000));
    // The command only answers null; the end of the run is told by the cancelled event awaited
    // below.
    auto a = call("vl_media_cancel", {{"id", *id}});
    EXPECT_TRUE(a.ok && a.value.is_null());
    json last = progress.final(*id, 10000);
    EXPECT_EQ(last.dump(), R"({"mediaId":)" + std::to_string(*id) +
                               R"(,"stage":"cancelled","percent":0,)"
                               R"("warning":"Preparation cancelled."})");
    // Ending the tool alone would not be enough: the child it started carries the same mark and
    // would keep the count above 0.
    EXPECT_TRUE(eventually([&] { return alive() == 0; }, 5000));
    // The metadata call was cut off, so the shortened title stays. A cancelled run is stored as
    // failed, with the cancel message as its error.
    EXPECT_EQ(row(*id), "video.example/watch?v=abc123|youtube|" + kLink +
                            "|0|en|whisper|failed|Preparation cancelled.\n");
    EXPECT_FALSE(fs::exists(media_audio_path(*id)));
    EXPECT_EQ(work_folders(), 0);
    EXPECT_EQ(find_media_job(*id), nullptr);
    EXPECT_NE(slurp(data_folder() / "logs" / "app.log")
                  .find("hoc nghe #" + std::to_string(*id) + ": Preparation cancelled."),
              std::string::npos);
}

TEST_F(MediaPipeline, DeleteDuringTranscriptionRemovesEverything) {
    env.set("FAKE_WHISPER", "slow");
    auto id = prepare_media(file(media().speech));
    ASSERT_TRUE(id) << id.error();
    // The whisper stage comes after the conversion, so from here on the audio file exists and the
    // delete has something to remove.
    ASSERT_TRUE(progress.reached(*id, "whisper"));
    ASSERT_TRUE(eventually([&] { return alive() >= 2; }, 10000));
    EXPECT_TRUE(fs::exists(media_audio_path(*id)));
    auto a = call("vl_media_delete", {{"id", *id}});
    EXPECT_TRUE(a.ok && a.value.is_null()) << a.error;
    // The run still reports its end although its item is gone, so a listener waiting for this id
    // is not left hanging.
    EXPECT_EQ(progress.final(*id, 10000)["stage"], "cancelled");
    EXPECT_TRUE(eventually([&] { return alive() == 0; }, 5000));
    EXPECT_EQ(row(*id), "");
    EXPECT_FALSE(fs::exists(media_audio_path(*id)));
    EXPECT_EQ(work_folders(), 0);
}

// A run whose item was deleted and whose id went to a new item leaves the new one alone.
TEST_F(MediaPipeline, LateRunNeverTouchesANewItemOfTheSameId) {
    env.set("FAKE_WHISPER", "slow");
    auto id = prepare_media(file(media().speech));
    ASSERT_TRUE(id) << id.error();
    ASSERT_TRUE(progress.reached(*id, "whisper"));
    ASSERT_TRUE(eventually([&] { return alive() >= 2; }, 10000));
    // This copy keeps the job object alive after the run has dropped its own, which lets the test
    // kill it below and later see from the use count that the run is over.
    auto old_job = find_media_job(*id);
    ASSERT_NE(old_job, nullptr);

    // Delete, then a new item under the same id, as the store may hand ids out again.
    auto new_job = std::make_shared<MediaJob>(*platform::new_kill_job());
    {
        // The lock is held across the kill, the swap of the rows, the registration and the audio
        // file. Other code that takes it therefore sees either the old item with its job or the
        // new item with everything that belongs to it, and nothing in between.
        db::DbGuard guard = db::lock_db();
        old_job->kill();
        auto& c = *guard.connection();
        ASSERT_TRUE(c.exec("DELETE FROM media_items WHERE id = " + std::to_string(*id)));
        ASSERT_TRUE(
            c.exec("INSERT INTO media_items (id, title, source_kind, source_url, lang, "
                   "sub_origin, status, created_at) VALUES (" +
                   std::to_string(*id) +
                   ", 'new', 'file', '/new.mp4', 'en', 'whisper', "
                   "'preparing', 5)"));
        register_media_job(*id, new_job);
        // Written to the very path the old run used, so a late clean-up of its audio by that run
        // would show up as a missing or changed file.
        write_file(media_audio_path(*id), "new item's audio");
    }
    const size_t events_before = progress.of(*id).size();
    // One remaining owner means that only old_job above still points at the job, so the run has
    // let go of it. The checks after this can't pass merely because the run was still busy.
    ASSERT_TRUE(eventually([&] { return old_job.use_count() == 1; }, 10000));
    // No cancelled event was sent: a listener would take it for the new item, which has the same
    // id.
    EXPECT_EQ(progress.of(*id).size(), events_before);
    EXPECT_EQ(row(*id), "new|file|/new.mp4|0|en|whisper|preparing|NULL\n");
    EXPECT_EQ(slurp(media_audio_path(*id)), "new item's audio");
    EXPECT_EQ(find_media_job(*id), new_job);
    EXPECT_EQ(work_folders(), 0);
    // No run belongs to new_job, so the test has to take it out of the registry itself or it would
    // stay there for later tests. The pointer says which job is meant, as the id alone could name
    // another.
    forget_media_job(*id, new_job.get());
}

// Before the store is replaced, running preparations are stopped and let go of: the ids of
// the store coming in name other items.
TEST_F(MediaPipeline, DetachedRunsLeaveTheStoreAlone) {
    env.set("FAKE_WHISPER", "slow");
    auto id = prepare_media(file(media().speech));
    ASSERT_TRUE(id) << id.error();
    ASSERT_TRUE(progress.reached(*id, "whisper"));
    ASSERT_TRUE(eventually([&] { return alive() >= 2; }, 10000));
    auto job = find_media_job(*id);
    const size_t events_before = progress.of(*id).size();
    detach_media_jobs();
    EXPECT_EQ(find_media_job(*id), nullptr);
    // Both conditions are needed: the run must have dropped the job and its processes must be gone
    // before an absence of events means anything.
    ASSERT_TRUE(eventually([&] { return job.use_count() == 1 && alive() == 0; }, 10000));
    EXPECT_EQ(progress.of(*id).size(), events_before);
    // Unlike a cancel, which stores failed, detaching writes nothing: the row keeps its status and
    // the audio stays. Only the work folder, which belongs to the run and not to the store, is
    // cleaned up.
    EXPECT_NE(row(*id).find("|preparing|NULL\n"), std::string::npos) << row(*id);
    EXPECT_TRUE(fs::exists(media_audio_path(*id)));
    EXPECT_EQ(work_folders(), 0);
}

TEST_F(MediaPipeline, TwoItemsAtOnceEachHaveTheirOwnFolder) {
    env.set("FAKE_WHISPER", "slow");
    auto a = prepare_media(file(media().speech));
    auto b = prepare_media(file(media().speech));
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(progress.reached(*a, "whisper") && progress.reached(*b, "whisper"));
    // The slow whisper keeps both runs busy, so both folders exist at this moment. The source file
    // is the same, yet the runs do not share one.
    EXPECT_EQ(work_folders(), 2);
    // Ends the running jobs but leaves them attached to their items, so each one still reports
    // cancelled, in contrast to detach_media_jobs.
    kill_media_jobs();
    EXPECT_EQ(progress.final(*a, 10000)["stage"], "cancelled");
    EXPECT_EQ(progress.final(*b, 10000)["stage"], "cancelled");
    EXPECT_EQ(work_folders(), 0);
}

TEST_F(MediaPipeline, PrepareCommandReadsItsArguments) {
    struct Case {
        json args;
        std::string row_head;  // title|source_kind, and the lang
        std::string lang;
    };
    const std::string p = media().speech.string();
    env.set("FAKE_WHISPER", "empty");  // quick ends
    // The source kind has to match exactly: "YouTube" and an empty kind are both treated as a
    // file. For the language, "EN" and "fr" both end up as en, while vi is kept.
    const Case cases[] = {
        {{{"sourceKind", "YouTube"}, {"source", p}, {"lang", "EN"}}, "speech.wav|file", "en"},
        {{{"sourceKind", "file"}, {"source", p}, {"subtitlePath", nullptr}, {"lang", "fr"}},
         "speech.wav|file",
         "en"},
        {{{"sourceKind", ""}, {"source", p}, {"lang", "vi"}}, "speech.wav|file", "vi"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        auto a = call("vl_media_prepare", c.args);
        ASSERT_TRUE(a.ok) << a.error;
        ASSERT_TRUE(a.value.is_number_integer());
        auto id = a.value.get<std::int64_t>();
        // The outcome does not matter here. Waiting for it keeps the runs from overlapping.
        progress.final(id);
        auto r = row(id);
        EXPECT_EQ(r.substr(0, c.row_head.size()), c.row_head);
        EXPECT_NE(r.find("|" + c.lang + "|"), std::string::npos) << r;
    }
    auto bad = call("vl_media_prepare", {{"sourceKind", "file"}, {"source", 3}, {"lang", "en"}});
    EXPECT_EQ(bad.error,
              "invalid args `source` for command `vl_media_prepare`: invalid type: integer `3`, "
              "expected a string");
    RawDb raw(db::practice_db_path());
    // One row for each of the three cases: the call with the wrong type was turned down before an
    // item was added.
    EXPECT_EQ(raw.one_int("SELECT COUNT(*) FROM media_items"), 3);
}

TEST(MediaHelpers, TitlesLinesAndDurations) {
    EXPECT_EQ(link_title("https://https://http://a.b/c"), "a.b/c");
    EXPECT_EQ(link_title("http://https://a"), "https://a");  // "https://" goes first only
    std::string ya;
    // This letter takes 3 bytes in UTF-8. After 50 one-byte characters there is room for 10 of
    // them, so the cut falls at 60 characters or 80 bytes; a cut at byte 60 would split a letter.
    for (int i = 0; i < 20; ++i) ya += "ẫ";
    // Cut at 60 characters, not bytes.
    EXPECT_EQ(link_title("https://" + std::string(50, 'x') + ya),
              std::string(50, 'x') + ya.substr(0, 10 * std::string("ẫ").size()));

    EXPECT_EQ(title_from_path("/home/u/Videos/Bài 1.mp4"), "Bài 1.mp4");
    EXPECT_EQ(title_from_path("/home/u/dir/"), "dir");
    EXPECT_EQ(title_from_path("/"), "/");
    // A path ending in ".." has no usable file name, so the whole path becomes the title, as with
    // "/" above.
    EXPECT_EQ(title_from_path("a/.."), "a/..");
    // The byte 0xff is not valid UTF-8 and is replaced by U+FFFD, so the title can be stored and
    // sent as text.
    EXPECT_EQ(title_from_path("/x/\xff.wav"), "\xEF\xBF\xBD.wav");

    EXPECT_EQ(last_line("one\r\ntwo\r\nthree", "ffmpeg"), "three");
    // A line end at the very end does not count as an empty last line, and the carriage return is
    // dropped. With no output at all, as below, the tool's name is used so that the message is not
    // empty.
    EXPECT_EQ(last_line("one\r\ntwo\r\n", "ffmpeg"), "two");
    EXPECT_EQ(last_line("only", "ffmpeg"), "only");
    EXPECT_EQ(last_line("", "ffmpeg"), "ffmpeg");

    TempDir d;
    write_file(d.path() / "44.wav", std::string(44, 'h'));
    write_file(d.path() / "10s.wav", std::string(320'044, 'h'));
    // One byte less than the header: the result must be 0, where an unsigned subtraction of 44
    // would wrap to a huge length. A missing file counts as 0 too.
    write_file(d.path() / "short.wav", std::string(43, 'h'));
    EXPECT_EQ(wav_duration_ms(d.path() / "44.wav"), 0);
    EXPECT_EQ(wav_duration_ms(d.path() / "10s.wav"), 10'000);
    EXPECT_EQ(wav_duration_ms(d.path() / "short.wav"), 0);
    EXPECT_EQ(wav_duration_ms(d.path() / "none.wav"), 0);

    write_file(d.path() / "f" / "a.txt", "");
    fs::create_directories(d.path() / "f" / "yt_audio.dir");
    write_file(d.path() / "f" / "yt_audio.webm", "");
    auto files = list_folder_files(d.path() / "f");
    EXPECT_EQ(files.size(), 2u);  // the folder is not a file
    EXPECT_EQ(find_yt_audio(files), d.path() / "f" / "yt_audio.webm");
    // The name has to be yt_audio followed by an extension; the folder does not matter. A bare
    // "yt_audio" is passed over, and so is a name that merely contains it, as the next check
    // shows.
    EXPECT_EQ(find_yt_audio({d.path() / "yt_audio", d.path() / "x" / "yt_audio.m4a"}),
              d.path() / "x" / "yt_audio.m4a");
    EXPECT_EQ(find_yt_audio({d.path() / "yt_audio", d.path() / "my_yt_audio.m4a"}), std::nullopt);
    EXPECT_TRUE(list_folder_files(d.path() / "missing").empty());
}

TEST(MediaHelpers, ClassifiesSiteErrors) {
    set_i18n_lang("en");
    // The words are looked for anywhere in the message, in upper or lower case. A message without
    // any of them, "cancelled" included, comes back unchanged.
    const std::pair<std::string, std::string> cases[] = {
        {"ERROR: Private video", "Private or sign-in required video cannot be accessed."},
        {"Please LOGIN first", "Private or sign-in required video cannot be accessed."},
        {"members-only content", "Private or sign-in required video cannot be accessed."},
        {"use --cookies-from-browser", "Private or sign-in required video cannot be accessed."},
        {"The video is DRM protected", "DRM-protected video cannot be accessed."},
        {"The video has DRM", "DRM-protected video cannot be accessed."},
        {"This content is Protected", "DRM-protected video cannot be accessed."},
        {"format not available", "Video is unavailable or removed."},
        {"Removed by the uploader", "Video is unavailable or removed."},
        {"cancelled", "cancelled"},
        {"HTTP Error 500", "HTTP Error 500"},
    };
    for (const auto& [text, want] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(classify_yt_error(Err(text)).error(), want);
    }
    // Only errors are classified; a successful result passes through even if its text contains one
    // of the words.
    EXPECT_EQ(*classify_yt_error(std::string("private video output")), "private video output");
    std::string many;
    for (int i = 0; i < 300; ++i) many += "ẫ";
    // Again counted in characters: 260 letters of 3 bytes are 780 bytes out of the 900 passed in.
    EXPECT_EQ(classify_yt_error(Err(many)).error(), many.substr(0, 260 * std::string("ẫ").size()));
}
