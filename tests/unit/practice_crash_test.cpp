// A process killed in the middle of a stream of stored lines leaves a sound database that
// holds every line whose command had answered.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>

#include "practice_fixture.h"

extern char** environ;

namespace {
constexpr const char* kChildEnv = "VL_CRASH_CHILD_DB";
}

// The child: stores lines as fast as it can and reports each answered id on stdout.
TEST(PracticeCrashChild, AddsUntilKilled) {
    const char* path = getenv(kChildEnv);
    if (!path) GTEST_SKIP() << "runs only as the child of the crash test";
    auto c = db::open_db(path);
    ASSERT_TRUE(c) << c.error();
    db::install_practice_db(std::move(*c));
    db::register_practice_commands();
    auto session = call("vl_session_start",
                        {{"kind", "call"}, {"sourceKind", "system"}, {"engine", "openai"}});
    ASSERT_TRUE(session.ok);
    json audio = json::array();
    for (int i = 0; i < 32000; ++i) audio.push_back(i % 251);
    for (int n = 0;; ++n) {
        auto a = call("vl_sentence_add", {{"sessionId", session.value},
                                          {"lang", "en"},
                                          {"text", "line " + std::to_string(n)},
                                          {"translation", "dong " + std::to_string(n)},
                                          {"audio", audio},
                                          {"audioMs", 1000},
                                          {"mediaTime", nullptr}});
        ASSERT_TRUE(a.ok) << a.error;
        printf("answered %lld line %d\n", (long long)a.value["id"].get<std::int64_t>(), n);
        fflush(stdout);
    }
}

TEST(PracticeCrash, KilledMidStreamKeepsEveryAnsweredLine) {
    TempDir dir;
    std::string db_file = (dir / "velisto.db").string();
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::vector<std::string> env_s;
    for (char** e = environ; *e; ++e) env_s.emplace_back(*e);
    env_s.push_back(std::string(kChildEnv) + "=" + db_file);
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=PracticeCrashChild.AddsUntilKilled";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, self.c_str(), &fa, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);

    // Kill it after some lines, while it is busy with the next one.
    FILE* in = fdopen(out[0], "r");
    std::map<std::int64_t, int> answered;  // id -> line number
    char buf[256];
    while (answered.size() < 60 && fgets(buf, sizeof buf, in)) {
        long long id;
        int n;
        if (sscanf(buf, "answered %lld line %d", &id, &n) == 2) answered[id] = n;
    }
    kill(pid, SIGKILL);
    // Lines answered before the kill may still sit in the pipe.
    while (fgets(buf, sizeof buf, in)) {
        long long id;
        int n;
        if (sscanf(buf, "answered %lld line %d", &id, &n) == 2) answered[id] = n;
    }
    fclose(in);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_GE(answered.size(), 60u);

    auto c = db::open_db(db_file);
    ASSERT_TRUE(c) << c.error();
    RawDb raw(db_file);
    EXPECT_EQ(raw.dump("PRAGMA integrity_check"), "ok\n");
    for (const auto& [id, n] : answered) {
        EXPECT_EQ(
            raw.dump("SELECT text, length(audio) FROM sentences WHERE id = " + std::to_string(id)),
            "line " + std::to_string(n) + "|32000\n");
    }
    // Nothing half-stored: every row present is whole.
    EXPECT_EQ(raw.one_int("SELECT COUNT(*) FROM sentences WHERE length(audio) <> 32000"), 0);
}
