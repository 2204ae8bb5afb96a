/*
 * Checks how external programs and model files are located, how a missing one is reported, and how
 * a program is run inside a job that can be killed. The lookup tests build a small folder tree,
 * point settings and environment variables at it, and compare what find_tools picks. The ToolRun
 * tests write shell scripts to a temporary folder and pass them to run_tool with a new job for
 * each test. Settings, language and data folder are shared by the whole process, so a lookup test
 * has to establish the state it depends on before it calls the code.
 */
#include "tools.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "i18n.h"
#include "log.h"
#include "process_probe.h"
#include "scoped_env.h"
#include "settings.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

// The data folder is fixed once per process: the test-mode default tools folder lives in it.
const fs::path& data_folder() {
    // Allocated once and never deleted, so the path stays valid for whatever still uses the data
    // folder late in the process.
    static TempDir* d = [] {
        auto* t = new TempDir();
        fs::create_directories(t->path() / "logs");
        set_data_dir(t->path());
        return t;
    }();
    return d->path();
}

void put(const fs::path& p, std::string_view body = "#!/bin/sh\n", bool executable = true) {
    fs::create_directories(p.parent_path());
    // The temporary stream closes at the end of this statement, so the content is on file before
    // the mode changes and before a test runs the script.
    std::ofstream(p) << body;
    chmod(p.c_str(), executable ? 0755 : 0644);
}

void use_app_settings(json app) {
    // Starts from the defaults each time, so a key set by an earlier case does not linger.
    Settings s = default_settings();
    for (auto& [k, v] : app.items()) s.app[k] = v;
    set_current_settings(s);
}

}  // namespace

// Each case fills some of the candidate folders and names the one path that must win, or nullopt
// when none may be found. Cases that place the tool in several folders test order; those with a
// single file test whether a place or kind of file counts.
TEST(FindTools, Precedence) {
    struct Layout {
        fs::path root, settings, env, local, suite, def, path_dir;
    };
    struct Case {
        const char* name;
        bool test_mode;
        std::function<void(Layout&, ScopedEnv&)> setup;
        std::function<std::optional<fs::path>(const ToolPaths&)> pick;
        std::function<std::optional<fs::path>(const Layout&)> want;
    };
    auto ffmpeg = [](const ToolPaths& t) { return t.ffmpeg; };
    auto model = [](const ToolPaths& t) { return t.whisper_model; };
    auto yt = [](const ToolPaths& t) { return t.yt_dlp; };
    const Case cases[] = {
        {"settings folder is trimmed and goes first", true,
         [](Layout& l, ScopedEnv& env) {
             use_app_settings({{"toolsDir", "  " + l.settings.string() + " \t"}});
             env.set("VL_TOOLS_DIR", l.env.c_str());
             put(l.settings / "ffmpeg");
             put(l.env / "ffmpeg");
             put(l.def / "ffmpeg");
         },
         ffmpeg, [](const Layout& l) { return l.settings / "ffmpeg"; }},
        {"white-space setting and empty variable are skipped", true,
         [](Layout& l, ScopedEnv& env) {
             use_app_settings({{"toolsDir", "   "}});
             env.set("VL_TOOLS_DIR", "");
             put(l.def / "ffmpeg");
         },
         ffmpeg, [](const Layout& l) { return l.def / "ffmpeg"; }},
        {"a setting that is not a text is skipped", true,
         [](Layout& l, ScopedEnv& env) {
             use_app_settings({{"toolsDir", 5}});
             env.set("VL_TOOLS_DIR", l.env.c_str());
             put(l.env / "ffmpeg");
         },
         ffmpeg, [](const Layout& l) { return l.env / "ffmpeg"; }},
        {"bin/ffmpeg in the default folder is found", true,
         [](Layout& l, ScopedEnv&) { put(l.def / "bin/ffmpeg"); }, ffmpeg,
         [](const Layout& l) { return l.def / "bin/ffmpeg"; }},
        {"ffmpeg in the settings folder beats bin/ffmpeg in the default", true,
         [](Layout& l, ScopedEnv&) {
             use_app_settings({{"toolsDir", l.settings.string()}});
             put(l.def / "bin/ffmpeg");
             put(l.settings / "ffmpeg");
         },
         ffmpeg, [](const Layout& l) { return l.settings / "ffmpeg"; }},
        {"a folder does not count", true,
         [](Layout& l, ScopedEnv&) {
             use_app_settings({{"toolsDir", l.settings.string()}});
             // A directory with the tool's name, so a lookup that tested mere existence would stop
             // here and miss the file in the default folder.
             fs::create_directories(l.settings / "ffmpeg");
             put(l.def / "bin/ffmpeg");
         },
         ffmpeg, [](const Layout& l) { return l.def / "bin/ffmpeg"; }},
        {"a file without its execute bit in a tools folder is found", true,
         [](Layout& l, ScopedEnv&) {
             use_app_settings({{"toolsDir", l.settings.string()}});
             // Mode 0644, and still expected to win: the execute bit matters in the PATH search,
             // not in a tools folder.
             put(l.settings / "ffmpeg", "x", false);
             put(l.def / "bin/ffmpeg");
         },
         ffmpeg, [](const Layout& l) { return l.settings / "ffmpeg"; }},
        {"on PATH only a runnable file counts", true,
         [](Layout& l, ScopedEnv&) { put(l.path_dir / "yt-dlp", "x", false); }, yt,
         [](const Layout&) { return std::nullopt; }},
        {"folder order goes before name order", true,
         [](Layout& l, ScopedEnv&) {
             // Both files are acceptable models under different names; the one in the earlier
             // folder must win whatever its name is.
             use_app_settings({{"whisperDir", l.settings.string()}});
             put(l.settings / "ggml-base.bin", "m", false);
             put(l.def / "whisper/ggml-large-v3-turbo.bin", "m", false);
         },
         model, [](const Layout& l) { return l.settings / "ggml-base.bin"; }},
        {"a model in the default tools folder itself", true,
         [](Layout& l, ScopedEnv&) { put(l.def / "ggml-small.bin", "m", false); }, model,
         [](const Layout& l) { return l.def / "ggml-small.bin"; }},
        {"the whisper folder goes before the tools folder", true,
         [](Layout& l, ScopedEnv&) {
             put(l.def / "ggml-large-v3-turbo.bin", "m", false);
             put(l.def / "whisper/ggml-medium.bin", "m", false);
         },
         model, [](const Layout& l) { return l.def / "whisper/ggml-medium.bin"; }},
        {"test mode never searches the suite folder", true,
         [](Layout& l, ScopedEnv&) { put(l.suite / "ffmpeg"); }, ffmpeg,
         [](const Layout&) { return std::nullopt; }},
        {"outside test mode the suite folder comes before the default", false,
         [](Layout& l, ScopedEnv&) {
             put(l.suite / "ffmpeg");
             put(l.local / "Zorvan/tools/ffmpeg");
         },
         ffmpeg, [](const Layout& l) { return l.suite / "ffmpeg"; }},
        {"outside test mode the default is under the local data folder", false,
         [](Layout& l, ScopedEnv&) { put(l.local / "Zorvan/tools/bin/ffmpeg"); }, ffmpeg,
         [](const Layout& l) { return l.local / "Zorvan/tools/bin/ffmpeg"; }},
        {"PATH is searched last", true, [](Layout& l, ScopedEnv&) { put(l.path_dir / "yt-dlp"); },
         yt, [](const Layout& l) { return l.path_dir / "yt-dlp"; }},
        {"a tools folder beats PATH", true,
         [](Layout& l, ScopedEnv&) {
             put(l.path_dir / "yt-dlp");
             put(l.def / "yt-dlp");
         },
         yt, [](const Layout& l) { return l.def / "yt-dlp"; }},
    };
    for (const auto& c : cases) {
        TempDir root;
        ScopedEnv env;
        // Filled by position, so the order here must match the members of Layout. All folders lie
        // under this case's root except `def`, which belongs to the data folder shared by the
        // process.
        Layout l{root.path(),
                 root / "settings",
                 root / "env",
                 root / "local",
                 root / "local/Zorvan Pandex/modules/velisto/tools",
                 data_folder() / "tools",
                 root / "pathbin"};
        // The default folder outlives a case, so files left by the previous one would otherwise be
        // found here.
        fs::remove_all(l.def);
        // A null pointer unsets the variable, which is how a case leaves test mode.
        env.set("APP_DATA_DIR", c.test_mode ? data_folder().c_str() : nullptr);
        env.set("LOCALAPPDATA", l.local.c_str());
        // Removes values inherited from the machine; the case's setup may set them again, and
        // ScopedEnv still restores the inherited ones.
        env.set("VL_TOOLS_DIR", nullptr);
        env.set("VL_WHISPER_DIR", nullptr);
        // PATH holds just the case's own folder, so a tool installed on the machine cannot satisfy
        // a lookup.
        env.set("PATH", l.path_dir.c_str());
        use_app_settings(json::object());
        c.setup(l, env);
        EXPECT_EQ(c.pick(find_tools()), c.want(l)) << c.name;
    }
    fs::remove_all(data_folder() / "tools");
    set_current_settings(default_settings());
}

TEST(FindTools, WhisperCliSubfoldersAndVariable) {
    TempDir root;
    ScopedEnv env;
    env.set("APP_DATA_DIR", data_folder().c_str());
    env.set("PATH", "");
    env.set("VL_WHISPER_DIR", (root / "w").c_str());
    // Found while it is the sole candidate; once the Release copy is added below, that one must
    // take over, which fixes the order of the two subfolders.
    put(root / "w/build/bin/whisper-cli");
    EXPECT_EQ(find_tools().whisper_cli, root / "w/build/bin/whisper-cli");
    put(root / "w/Release/whisper-cli");
    EXPECT_EQ(find_tools().whisper_cli, root / "w/Release/whisper-cli");
}

TEST(RequireTool, NamesTheFileAndTheDefaultFolder) {
    ScopedEnv env;
    env.set("APP_DATA_DIR", data_folder().c_str());
    EXPECT_EQ(require_tool(fs::path("/x/ffmpeg"), "ffmpeg"), fs::path("/x/ffmpeg"));
    const std::string folder = (data_folder() / "tools").string();
    set_i18n_lang("en");
    // The expected text contains the folder, so the message must be built from the current data
    // folder as well as the current language.
    EXPECT_EQ(require_tool(std::nullopt, "ggml-large-v3-turbo.bin"),
              Err("ggml-large-v3-turbo.bin is missing. Put it in " + folder + " and try again."));
    set_i18n_lang("vi");
    EXPECT_EQ(require_tool(std::nullopt, "ffmpeg"),
              Err("Chưa có ffmpeg. Đặt file này vào " + folder + " rồi thử lại."));
}

namespace {

struct ToolRun : testing::Test {
    TempDir dir;
    std::shared_ptr<MediaJob> job;

    void SetUp() override {
        // A new job per test, because a killed job refuses later starts and would spoil the tests
        // after it.
        auto j = platform::new_kill_job();
        ASSERT_TRUE(j) << j.error();
        job = std::make_shared<MediaJob>(*j);
    }
    fs::path script(const std::string& name, const std::string& body) {
        fs::path p = dir / name;
        put(p, "#!/bin/sh\n" + body + "\n");
        return p;
    }
};

std::string fresh_mark() {
    std::random_device rd;
    // Random number plus process id, so processes left from another run are not counted as this
    // test's.
    return "vlt" + std::to_string(rd()) + std::to_string(getpid());
}

int alive_with_mark(const std::string& mark) {
    return alive_with_env("VLTOOL_MARK", mark);
}

// "ok: …" or "error: …", so a failed comparison prints readably.
std::string shown(const Result<std::string>& r) {
    return r ? "ok: " + *r : "error: " + r.error();
}

}  // namespace

TEST_F(ToolRun, Answers) {
    struct Case {
        const char* name;
        std::string body;
        Result<std::string> want;  // "{p}" stands for the program path
    };
    // In the UTF-8 case the shell's printf turns \377 into the byte 0xFF, which never occurs in
    // valid UTF-8. In the arguments case 'three' must keep its quotes, which shows that the
    // arguments reach the program without passing through a shell.
    const Case cases[] = {
        {"output of a clean exit", "printf 'a b\\n'; echo warn >&2", std::string("a b\n")},
        {"invalid UTF-8 becomes U+FFFD", "printf 'x\\377y'", std::string("x\uFFFDy")},
        {"arguments one each, working folder", "printf '%s|' \"$@\"; pwd",
         std::string("one two|'three'|" + dir.path().string() + "\n")},
        {"standard input is empty", "cat; echo done", std::string("done\n")},
        {"exit 3 answers the trimmed error output",
         "echo out; printf '  bad thing \\n\\n' >&2; exit 3", Err("bad thing")},
        {"silent exit 2", "exit 2", Err("{p}: exit code: 2")},
        {"killed by a signal", "kill -9 $$", Err("{p}: signal: 9")},
    };
    int k = 0;
    for (const auto& c : cases) {
        fs::path p = script("t" + std::to_string(k++), c.body);
        Result<std::string> want = c.want;
        if (!want) {
            std::string e = want.error();
            // The script's path is known only once it has been written, so the placeholder is
            // replaced here; 3 is the length of "{p}".
            if (auto at = e.find("{p}"); at != std::string::npos) e.replace(at, 3, p.string());
            want = Err(e);
        }
        EXPECT_EQ(shown(run_tool(*job, p, {"one two", "'three'"}, dir.path())), shown(want))
            << c.name;
    }
}

TEST_F(ToolRun, ProgramThatCannotStart) {
    fs::path missing = dir / "nope";
    EXPECT_EQ(run_tool(*job, missing, {}, dir.path()),
              Err(missing.string() + ": No such file or directory"));
    fs::path plain = dir / "plain";
    // A valid script with mode 0644: the file exists, so the system refuses to execute it instead
    // of reporting it missing.
    put(plain, "#!/bin/sh\n", false);
    EXPECT_EQ(run_tool(*job, plain, {}, dir.path()), Err(plain.string() + ": Permission denied"));
}

TEST_F(ToolRun, TwoMegabytesOnBothPipes) {
    // Standard error fills first: a runner that read only standard output would hang here.
    fs::path p = script("big",
                        "head -c 2097152 /dev/zero | tr '\\0' e >&2; "
                        "head -c 2097152 /dev/zero | tr '\\0' o; exit 0");
    // 2097152 bytes is far more than a Linux pipe holds by default (64 KiB), so the script can
    // finish only if both pipes are drained while it runs.
    auto out = run_tool(*job, p, {}, dir.path());
    // Shortened, since a failure might carry the 2 MiB of error output.
    ASSERT_TRUE(out) << out.error().substr(0, 200);
    EXPECT_EQ(out->size(), 2097152u);
    EXPECT_EQ(out->find_first_not_of('o'), std::string::npos);

    // The reverse order: standard output fills first, and the failing exit must answer the error
    // output in full length.
    fs::path q = script("bigerr",
                        "head -c 2097152 /dev/zero | tr '\\0' o; "
                        "head -c 2097152 /dev/zero | tr '\\0' e >&2; exit 1");
    auto err = run_tool(*job, q, {}, dir.path());
    ASSERT_FALSE(err);
    EXPECT_EQ(err.error().size(), 2097152u);
}

TEST_F(ToolRun, KillBeforeStartSpawnsNothing) {
    job->kill();
    fs::path marker = dir / "ran";
    fs::path p = script("touch", "touch '" + marker.string() + "'");
    EXPECT_EQ(run_tool(*job, p, {}, dir.path()), Err("cancelled"));
    // Gives a process started by mistake time to create the marker before its absence is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(ToolRun, KillDuringRunEndsChildAndGrandchild) {
    const std::string mark = fresh_mark();
    // The mark is exported inside the script, so it shows in the environment of the two sleeps but
    // not in that of the shell, whose /proc entry keeps what it was started with. A count of 2
    // therefore means both sleeps are running.
    fs::path p = script("long", "export VLTOOL_MARK=" + mark +
                                    "; sleep 300 & echo started >&2; sleep 300; echo late");
    // run_tool blocks this thread, so the kill has to come from another. If the sleeps never show
    // up, eventually() gives up after 5 seconds and the kill still happens.
    std::thread killer([&] {
        eventually([&] { return alive_with_mark(mark) >= 2; });
        job->kill();
    });
    auto t0 = std::chrono::steady_clock::now();
    auto r = run_tool(*job, p, {}, dir.path());
    // Joined before the checks, as the thread uses this test's locals by reference.
    killer.join();
    EXPECT_EQ(r, Err("cancelled"));
    // Well below the 300 seconds of the sleeps, so a runner that merely waited for them would
    // fail.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
    // Polled, because the processes may take a moment to disappear after run_tool has returned.
    EXPECT_TRUE(eventually([&] { return alive_with_mark(mark) == 0; }));
    // A later start in the same job is refused.
    EXPECT_EQ(run_tool(*job, script("after", "exit 0"), {}, dir.path()), Err("cancelled"));
}
