// The status snapshot compared whole in the states a page sees, and the import command that
// answers one after stopping running media preparations.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "capture.h"
#include "i18n.h"
#include "import.h"
#include "log.h"
#include "media_job.h"
#include "pcm_channel.h"
#include "practice_fixture.h"
#include "proc.h"
#include "scoped_env.h"
#include "status.h"

namespace fs = std::filesystem;
using namespace velisto::audio;

namespace {

// Created on first use and not deleted, so the path stays valid for the whole process. Files put
// directly in this folder outlast a single test.
const TempDir& root() {
    static TempDir* d = new TempDir();
    return *d;
}
fs::path data() {
    return root() / "data";
}

// 480 mono frames at 24000 Hz, once, then silence from a device that stays open.
class OnePacketDevice : public platform::LoopbackDevice {
  public:
    tl::expected<platform::MixFormat, std::string> start(const std::function<bool()>&) override {
        return platform::MixFormat{1, 24000, 32, true};
    }
    tl::expected<std::uint32_t, std::string> next_packet_size() override {
        // The packet is offered until release_buffer marks it as sent. After that the size is 0,
        // which means silence and not an error.
        return sent_ ? 0u : 480u;
    }
    void wait(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    tl::expected<platform::CapturePacket, std::string> get_buffer() override {
        platform::CapturePacket p;
        // Points into the device's own vector, so the data is valid only as long as the device
        // lives.
        p.data = reinterpret_cast<const unsigned char*>(samples_.data());
        p.frames = 480;
        return p;
    }
    void release_buffer() override { sent_ = true; }
    void stop() override {}

  private:
    std::vector<float> samples_ = std::vector<float>(480, 0.25f);
    bool sent_ = false;
};

void make_tool(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "#!/bin/sh\n";
    // The execute bit is set so that the file can pass for a program and not just exist.
    chmod(p.c_str(), 0755);
}

bool wait_until(const std::function<bool()>& f, int ms = 3000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last check after the deadline, so a condition that came true during the final sleep
    // still counts.
    return f();
}

class Status : public ::testing::Test {
  protected:
    void SetUp() override {
        // The data folder and the commands are process-wide, so they are set up by the first test
        // only. The static's initialiser runs once however many tests follow.
        static bool once = [] {
            set_data_dir(data());
            register_status_commands();
            db::register_practice_commands();
            return true;
        }();
        (void)once;
        std::error_code ec;
        // Clears the store, tools and logs of the test before. Files directly under root() are
        // left, so tests that create a store there remove the old one first.
        fs::remove_all(data(), ec);
        fs::create_directories(data() / "logs");
        // No tool anywhere: not on PATH, not in the folders' variables.
        env.set("APP_DATA_DIR", data().string())
            .set("PATH", "")
            .unset("VL_TOOLS_DIR")
            .unset("VL_WHISPER_DIR")
            .unset("VL_OLD_DB");
        // This error is process-wide as well and would otherwise show up in the next test's
        // snapshot.
        db::set_old_db_error(std::nullopt);
    }
    // Runs after failed tests too. The store is closed here so that no connection is open when the
    // next SetUp deletes its folder.
    void TearDown() override {
        stop_capture();
        set_loopback_factory(nullptr);
        db::close_practice_db();
    }

    // The snapshot of a quiet program, with `changes` merged over it.
    json quiet(const json& changes = json::object()) const {
        json s = json::parse(R"({
            "audio": {"capturing": false},
            "overlay": {"visible": false, "locked": true},
            "tools": {"ytDlp": false, "ffmpeg": false, "whisper": false, "whisperModel": false,
                      "missing": ["yt-dlp", "ffmpeg", "whisper-cli", "ggml-large-v3-turbo.bin"],
                      "dir": ""},
            "dbPath": "", "oldDb": null, "oldDbError": null, "test": true})");
        s["tools"]["dir"] = (data() / "tools").string();
        s["dbPath"] = (data() / "velisto.db").string();
        // A merge patch goes into nested objects and keeps the keys it does not name, but replaces
        // arrays whole. A null in it removes the key, so a field cannot be set to null this way.
        s.merge_patch(changes);
        return s;
    }

    ScopedEnv env;
};

}  // namespace

TEST_F(Status, NothingRunning) {
    auto a = call("vl_status");
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value.dump(), quiet().dump());
}

TEST_F(Status, CapturingSystemSoundWithEveryTool) {
    for (const char* name : {"yt-dlp", "ffmpeg", "whisper-cli"}) make_tool(data() / "tools" / name);
    std::ofstream(data() / "tools" / "ggml-large-v3-turbo.bin") << "model";
    set_loopback_factory([] { return std::make_unique<OnePacketDevice>(); });
    PcmRecorder rec;
    ASSERT_TRUE(start_loopback_capture(24000, rec.channel()));
    // The device and the request both use 24000 Hz, so the 480 frames pass through with their
    // count unchanged. Waiting for all of them keeps framesSent from varying in the comparison.
    ASSERT_TRUE(wait_until([] { return capture_info()->frames_sent == 480; }));

    json want =
        quiet({{"audio", {{"capturing", true}, {"mode", "system"}}},
               {"tools",
                {{"ytDlp", true}, {"ffmpeg", true}, {"whisper", true}, {"whisperModel", true}}}});
    want["audio"]["sampleRate"] = 24000;
    want["audio"]["framesSent"] = 480;
    want["tools"]["missing"] = json::array();
    EXPECT_EQ(status_snapshot().dump(), want.dump());

    stop_capture();
    // Mode, rate and frame count must disappear with the session, not stay behind with old values.
    EXPECT_EQ(status_snapshot()["audio"].dump(), R"({"capturing":false})");
}

TEST_F(Status, FileSourceThatFinishedIsNotCapturing) {
    TestWav wav;
    wav.samples.assign(800, 0.1f);  // 50 ms, sent in one go
    PcmRecorder rec;
    ASSERT_TRUE(start_file_capture(wav, 16000, rec.channel()));
    ASSERT_TRUE(wait_until([] { return !capture_info()->capturing; }));
    ASSERT_TRUE(capture_info().has_value()) << "the session is still held until vl_stop";
    // A finished session that is still held must look the same as none at all.
    EXPECT_EQ(status_snapshot().dump(), quiet().dump());
}

TEST_F(Status, SomeToolsMissingListedInOrder) {
    make_tool(data() / "tools" / "ffmpeg");
    // The model is also found in the whisper subfolder, so whisperModel is true although tools
    // itself does not hold it.
    fs::create_directories(data() / "tools" / "whisper");
    std::ofstream(data() / "tools" / "whisper" / "ggml-large-v3-turbo.bin") << "model";
    json want = quiet({{"tools", {{"ffmpeg", true}, {"whisperModel", true}}}});
    want["tools"]["missing"] = {"yt-dlp", "whisper-cli"};
    EXPECT_EQ(status_snapshot().dump(), want.dump());
}

TEST_F(Status, OlderDatabaseAndTheStartUpImportError) {
    fs::path old = root() / "old.db";
    // A readable database without the expected table, so the import fails on its contents and not
    // on opening the file.
    RawDb(old).exec("CREATE TABLE notes (t TEXT)");
    env.set("VL_OLD_DB", old.string());
    // Returns nothing to check here. The failure is kept and seen through oldDbError, while oldDb
    // still names the file.
    db::startup_import();
    const std::string err = translate("vl.err.not_vldb") + ": no such table: sentences";
    EXPECT_EQ(status_snapshot().dump(),
              quiet({{"oldDb", old.string()}, {"oldDbError", err}}).dump());

    // Path parts that are not UTF-8 are shown replaced.
    fs::path odd = root() / "b\xff.db";
    RawDb(odd).exec("CREATE TABLE notes (t TEXT)");
    env.set("VL_OLD_DB", odd.string());
    // The one invalid byte becomes the three bytes of U+FFFD, so the snapshot stays valid UTF-8.
    EXPECT_EQ(status_snapshot()["oldDb"], (root() / "b\xEF\xBF\xBD.db").string());
}

TEST_F(Status, ImportCommandAnswersAFreshSnapshot) {
    // SetUp removed VL_OLD_DB, so there is no file to import and the command must answer with an
    // error.
    auto none = call("vl_import_old");
    EXPECT_FALSE(none.ok);
    EXPECT_EQ(none.error, translate("vl.err.no_file"));

    fs::path old = root() / "old-store.db";
    fs::remove(old);
    {
        // The inner block closes this connection before the import reads the file.
        auto c = db::open_db(old);
        ASSERT_TRUE(c) << c.error();
        ASSERT_TRUE(
            (*c)->exec("INSERT INTO sessions (kind, source_kind, engine, started_at) "
                       "VALUES ('call', 'system', 'openai', 5)"));
    }
    env.set("VL_OLD_DB", old.string());
    // Planted so that the snapshot below, where oldDbError is null again, shows that a successful
    // import clears it.
    db::set_old_db_error("failed at start");
    auto a = call("vl_import_old");
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value.dump(), quiet({{"oldDb", old.string()}}).dump());
    auto list = call("vl_sessions_list");
    ASSERT_TRUE(list.ok) << list.error;
    // The single row written to the old store must now be listed from the current one.
    EXPECT_EQ(list.value.size(), 1u);
}

TEST_F(Status, RunningPreparationsAreStoppedBeforeTheStoreIsReplaced) {
    fs::path old = root() / "old-store.db";
    fs::remove(old);
    // Opening creates an empty but valid store. The connection is a temporary and is closed again
    // at the end of this statement.
    ASSERT_TRUE(db::open_db(old));
    env.set("VL_OLD_DB", old.string());

    // A worker that ends once it is killed, and one that does not end in time.
    auto ending = std::make_shared<MediaJob>(nullptr);
    // No thread stands behind this job, so it stays registered and the import has to give up on it
    // when its time runs out.
    auto stuck = std::make_shared<MediaJob>(nullptr);
    register_media_job(41, ending);
    register_media_job(42, stuck);
    std::atomic<bool> ended_before_replace{false};
    std::thread worker([&] {
        while (!ending->killed) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Long enough that an import which does not wait would replace the store first, and well
        // within the 300 ms it is given.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        // Its end handling, as a worker does it: under the store's lock, while it owns the row.
        db::DbGuard guard = db::lock_db();
        // True only if job 41 still belongs to this worker. The worker needs the store's lock to
        // get here, so an import that held the lock while waiting would time out and make this
        // false.
        ended_before_replace = forget_media_job(41, ending.get());
    });
    auto a = import_old(std::chrono::milliseconds(300));
    // Joined before the assert: a failed ASSERT returns at once, and destroying a thread that is
    // still joinable ends the whole program.
    worker.join();
    ASSERT_TRUE(a) << a.error();
    EXPECT_TRUE(ended_before_replace);
    EXPECT_TRUE(stuck->killed);
    // The late one no longer owns anything: it cannot write into the new store.
    EXPECT_FALSE(is_current_media_job(42, stuck.get()));
    EXPECT_TRUE(lock_media_jobs().jobs.empty());
}
