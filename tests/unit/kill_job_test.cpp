// Kill-on-close jobs: every process started in a job ends with the job and with its owner;
// pipe readers give exactly the bytes the child wrote.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <thread>

#include "kill_job.h"
#include "proc.h"
#include "process_probe.h"
#include "temp_dir.h"

extern char** environ;

namespace fs = std::filesystem;
using platform::JobMode;

namespace {

// The mark sets one test's processes apart from those of other tests and of other runs on the
// machine at the same time.
std::string fresh_mark() {
    std::random_device rd;
    return "m" + std::to_string(rd()) + std::to_string(getpid());
}

// Children inherit the environment, so this also finds grandchildren whose parent is gone, which a
// walk down from the child's pid would miss.
int alive_with_mark(const std::string& mark) {
    return alive_with_env("JOBTEST_MARK", mark);
}

// A child with a background grandchild and, where asked, a grandchild that left the session
// (its parent gone, so it is an orphan); prints "ready" once all are started.
platform::SpawnRequest family(const std::string& mark, bool with_setsid) {
    std::string script = "sleep 300 & ";
    if (with_setsid) script += "(setsid sleep 300 &); ";
    // The final wait keeps the shell itself alive, so that it is the job that ends it and not the
    // end of the script.
    script += "echo ready; wait";
    return {"/bin/sh", {"-c", script}, "", {"JOBTEST_MARK=" + mark}};
}

// The shell and its background sleep make 2; the sleep that left the session makes 3.
int expected_family(bool with_setsid) {
    return with_setsid ? 3 : 2;
}

// Reads byte by byte so that nothing after the line break is taken from the pipe. End of file or
// an error ends the line too, so an empty result can mean either an empty line or a closed pipe.
std::string read_line(int fd) {
    std::string line;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
}

struct ModeCase {
    JobMode mode;
    bool setsid_held;  // a process group cannot hold a grandchild that left the session
};

// The mode is a process-wide setting, so it is set before a test makes its job and goes back to
// Auto afterwards; otherwise the tests outside this fixture would run in the last mode set.
class KillJobModes : public testing::TestWithParam<ModeCase> {
  protected:
    void SetUp() override { platform::set_job_mode(GetParam().mode); }
    void TearDown() override { platform::set_job_mode(JobMode::Auto); }
};

}  // namespace

TEST_P(KillJobModes, ClosingTheJobEndsChildAndGrandchildren) {
    std::string mark = fresh_mark();
    bool with_setsid = GetParam().setsid_held;
    auto job = platform::new_kill_job();
    ASSERT_TRUE(job) << job.error();
    auto child = (*job)->spawn(family(mark, with_setsid));
    ASSERT_TRUE(child) << child.error();
    EXPECT_EQ((*job)->mode(), GetParam().mode);
    EXPECT_EQ(read_line(child->stdout_fd), "ready");
    // "ready" tells that the background starts were made, not that each process has already become
    // its sleep, so the count is polled.
    ASSERT_TRUE(eventually([&] { return alive_with_mark(mark) == expected_family(with_setsid); }))
        << alive_with_mark(mark);
    // Two layers: the outer result tells whether the question could be answered, and the inner
    // optional is empty while the program still runs.
    auto running = (*job)->try_wait(child->pid);
    ASSERT_TRUE(running);
    EXPECT_FALSE(running->has_value());

    job->reset();  // the last reference: the job closes
    EXPECT_TRUE(eventually([&] { return alive_with_mark(mark) == 0; })) << alive_with_mark(mark);
    close(child->stdout_fd);
    close(child->stderr_fd);
}

TEST_P(KillJobModes, TerminateEndsTheRunningProgramAndWaitSeesIt) {
    std::string mark = fresh_mark();
    auto job = platform::new_kill_job();
    ASSERT_TRUE(job);
    auto child = (*job)->spawn(family(mark, false));
    ASSERT_TRUE(child) << child.error();
    EXPECT_EQ(read_line(child->stdout_fd), "ready");
    // wait blocks this thread, so the terminate has to come from another one. The delay gives wait
    // time to begin first.
    std::thread killer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        (*job)->terminate();
    });
    auto status = (*job)->wait(child->pid);
    // Joined before the first ASSERT: an ASSERT returns from the test, and destroying a thread
    // that is still joinable ends the whole program.
    killer.join();
    ASSERT_TRUE(status) << status.error();
    EXPECT_TRUE(WIFSIGNALED(*status));
    EXPECT_EQ(WTERMSIG(*status), SIGKILL);
    EXPECT_TRUE(eventually([&] { return alive_with_mark(mark) == 0; }));
    // The job stays usable after a terminate.
    auto again = (*job)->spawn({"/bin/sh", {"-c", "exit 3"}});
    ASSERT_TRUE(again) << again.error();
    auto st = (*job)->wait(again->pid);
    ASSERT_TRUE(st);
    EXPECT_EQ(platform::exit_status_text(*st), "exit code: 3");
    for (int fd : {child->stdout_fd, child->stderr_fd, again->stdout_fd, again->stderr_fd})
        close(fd);
}

// Runs in a separate process (started by the test below): owns a job with a family of
// children, reports "ready", then waits to be killed.
TEST_P(KillJobModes, DISABLED_OwnerProcess) {
    const char* mark = getenv("JOBTEST_OWNER_MARK");
    const char* mode = getenv("JOBTEST_OWNER_MODE");
    // Without both variables, or in another mode's instance, the test skips; otherwise a plain run
    // of the disabled tests would hang in pause().
    if (!mark || !mode || std::stoi(mode) != int(GetParam().mode)) GTEST_SKIP();
    auto job = platform::new_kill_job();
    ASSERT_TRUE(job);
    auto child = (*job)->spawn(family(mark, GetParam().setsid_held));
    ASSERT_TRUE(child) << child.error();
    // Waits for the family's own "ready", so that the owner does not report before its children
    // are started.
    read_line(child->stdout_fd);
    printf("owner-ready\n");
    // stdout is a pipe here and so is buffered in blocks; unflushed, the line would stay in this
    // process and the reader would wait without end.
    fflush(stdout);
    for (;;) pause();
}

TEST_P(KillJobModes, AKilledOwnerLeavesNoChildAlive) {
    std::string mark = fresh_mark();
    bool with_setsid = GetParam().setsid_held;
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    // Runs the same binary again for the owner test of the same mode. The part after the slash in
    // this test's name is reused: ".../UserPid" gives
    // "KillJobModes.DISABLED_OwnerProcess/UserPid".
    std::string filter = std::string("--gtest_filter=") + info->test_suite_name() +
                         ".DISABLED_OwnerProcess/" +
                         std::string(info->name()).substr(std::string(info->name()).find('/') + 1);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::string exe = fs::read_symlink("/proc/self/exe");
    std::vector<std::string> env_s;
    for (char** e = environ; *e; ++e) env_s.emplace_back(*e);
    env_s.push_back("JOBTEST_OWNER_MARK=" + mark);
    env_s.push_back("JOBTEST_OWNER_MODE=" + std::to_string(int(GetParam().mode)));
    // The pointers are taken once env_s is complete, as a later push_back could move the strings
    // and leave them dangling. The null entry ends the list.
    std::vector<char*> envp;
    for (auto& s : env_s) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string also = "--gtest_also_run_disabled_tests";
    char* argv[] = {exe.data(), filter.data(), also.data(), nullptr};
    pid_t owner = -1;
    ASSERT_EQ(posix_spawn(&owner, exe.c_str(), &fa, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    // While this process held the write end, the pipe would not report end of file, and a failed
    // owner would leave read_line blocked.
    close(out[1]);

    std::string line;
    // The owner is a full test run and prints the framework's own lines first; these are skipped.
    // An empty line stops the loop as well, and the ASSERT below then fails.
    do {
        line = read_line(out[0]);
    } while (!line.empty() && line != "owner-ready");
    close(out[0]);
    ASSERT_EQ(line, "owner-ready");
    ASSERT_TRUE(eventually([&] { return alive_with_mark(mark) == expected_family(with_setsid); }));

    // SIGKILL cannot be caught, so no destructor or handler in the owner can help: the children
    // must end through the owner's death alone.
    kill(owner, SIGKILL);
    waitpid(owner, nullptr, 0);
    EXPECT_TRUE(eventually([&] { return alive_with_mark(mark) == 0; })) << alive_with_mark(mark);
}

// Asks the kernel to hand out `pid` next (root only); false where that cannot be asked.
bool next_pid_is(pid_t pid) {
    std::ofstream f("/proc/sys/kernel/ns_last_pid");
    if (!f) return false;
    // The kernel continues from the last number given, so asking for 4200 writes 4199. It is a
    // request, not a promise: another program may start in between, and callers compare the pid
    // they got.
    f << pid - 1;
    // The write reaches the kernel at the flush, so a refusal shows in the stream's state after
    // this point and not before.
    f.flush();
    return bool(f);
}

// A pid that a reaped program had comes back for a later start: each answers its own status,
// and closing the job spares a stranger's process group of that number.
TEST_P(KillJobModes, RecycledPidsStayApart) {
    auto job = platform::new_kill_job();
    ASSERT_TRUE(job);
    pid_t old_pid = -1;
    std::optional<platform::Spawned> again;
    // Other programs on the machine may take the number first: try a few times.
    for (int attempt = 0; attempt < 20 && !again; ++attempt) {
        // The exit codes differ, 3 for this program and 5 for the next, so a status kept under the
        // shared number would be seen as the wrong code.
        auto first = (*job)->spawn({"/bin/sh", {"-c", "exit 3"}});
        ASSERT_TRUE(first) << first.error();
        close(first->stdout_fd);
        close(first->stderr_fd);
        auto st = (*job)->wait(first->pid);
        ASSERT_TRUE(st);
        ASSERT_EQ(platform::exit_status_text(*st), "exit code: 3");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the holder ends too
        if (!next_pid_is(first->pid)) GTEST_SKIP() << "cannot choose the next pid here";
        // The short sleep keeps this program running long enough for the try_wait below to find it
        // unfinished.
        auto second = (*job)->spawn({"/bin/sh", {"-c", "sleep 0.3; exit 5"}});
        ASSERT_TRUE(second) << second.error();
        close(second->stdout_fd);
        close(second->stderr_fd);
        if (second->pid == first->pid) {
            old_pid = first->pid;
            // Just the pid of this copy is used from here on; its descriptors are already closed.
            again = *second;
        } else {
            // Not the wanted number: the program is reaped before the next attempt.
            ASSERT_TRUE((*job)->wait(second->pid));
        }
    }
    if (!again) GTEST_SKIP() << "the pid was never handed out again";
    // An old status still filed under this number would make the new program look finished
    // already.
    auto running = (*job)->try_wait(again->pid);
    ASSERT_TRUE(running);
    EXPECT_FALSE(running->has_value());
    auto st = (*job)->wait(again->pid);
    ASSERT_TRUE(st) << st.error();
    EXPECT_EQ(platform::exit_status_text(*st), "exit code: 5");

    // A process outside the job that now leads a group with a reaped program's number. (A
    // namespace is only ever killed through its unreaped first process.)
    if (GetParam().mode != JobMode::ProcessGroup) return;
    pid_t stranger = -1;
    for (int attempt = 0; attempt < 20 && stranger < 0; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!next_pid_is(old_pid)) GTEST_SKIP();
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        // Group 0 makes the new process the leader of its own group, whose number is its pid. If
        // the pid is old_pid, a kill sent to the reaped program's group would hit this process.
        posix_spawnattr_setpgroup(&attr, 0);
        char sh[] = "/bin/sh", c[] = "-c", script[] = "sleep 30";
        char* argv[] = {sh, c, script, nullptr};
        pid_t pid = -1;
        ASSERT_EQ(posix_spawn(&pid, "/bin/sh", nullptr, &attr, argv, environ), 0);
        posix_spawnattr_destroy(&attr);
        if (pid == old_pid) {
            stranger = pid;
        } else {
            // This process is outside the job, so the test has to end and reap it itself.
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    if (stranger < 0) GTEST_SKIP() << "the pid was never handed out again";
    (*job)->terminate();
    job->reset();
    int status = 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // With WNOHANG, 0 means the child is still running; its pid would mean it has ended. It sleeps
    // for 30 s, so an end this early could not be its own.
    EXPECT_EQ(waitpid(stranger, &status, WNOHANG), 0) << "the stranger was killed";
    kill(stranger, SIGKILL);
    waitpid(stranger, nullptr, 0);
}

// These names become the part after the slash in each test name, which the killed-owner test cuts
// out to build its filter, so they have to differ from one another.
INSTANTIATE_TEST_SUITE_P(, KillJobModes,
                         testing::Values(ModeCase{JobMode::PidNamespace, true},
                                         ModeCase{JobMode::UserPidNamespace, true},
                                         ModeCase{JobMode::ProcessGroup, false}),
                         [](const testing::TestParamInfo<ModeCase>& p) {
                             switch (p.param.mode) {
                                 case JobMode::PidNamespace:
                                     return std::string("PidNamespace");
                                 case JobMode::UserPidNamespace:
                                     return std::string("UserPid");
                                 default:
                                     return std::string("ProcessGroup");
                             }
                         });

TEST(KillJob, PipeReadersGiveWhatTheChildWrote) {
    struct Case {
        const char* what;
        const char* script;
        std::string err;
        bool signalled;
    };
    // The second script ends in the middle of a line: the bytes already written must arrive
    // without a line break, and the second echo must not run. The third writes more than a pipe
    // holds by default on Linux.
    const Case cases[] = {
        {"silent", "echo out", "", false},
        {"dies mid-output", "printf 'half a li' >&2; kill -9 $$; echo never >&2", "half a li",
         true},
        {"large output", "head -c 300000 /dev/zero | tr '\\0' x >&2", std::string(300000, 'x'),
         false},
    };
    auto job = platform::new_kill_job();
    ASSERT_TRUE(job);
    for (const auto& c : cases) {
        auto child = (*job)->spawn({"/bin/sh", {"-c", c.script}});
        ASSERT_TRUE(child) << c.what << ": " << child.error();
        // The reader has to drain stderr while stdout is read to its end: with 300000 bytes the
        // child would block on a full pipe, keep stdout open, and the next line would not return.
        PipeReader err(child->stderr_fd);
        std::string out = read_pipe_to_end(child->stdout_fd);
        EXPECT_EQ(err.take(), c.err) << c.what;
        auto st = (*job)->wait(child->pid);
        ASSERT_TRUE(st) << c.what;
        EXPECT_EQ(WIFSIGNALED(*st), c.signalled) << c.what << " " << *st;
        if (!c.signalled) EXPECT_EQ(WEXITSTATUS(*st), 0) << c.what;
    }
    EXPECT_EQ(read_pipe_to_end(std::nullopt), "");
}

TEST(KillJob, StartsWithoutTerminalAndWithNullInput) {
    TempDir dir;
    auto job = platform::new_kill_job();
    ASSERT_TRUE(job);
    auto child = (*job)->spawn({"sh",
                                {"-c", "pwd; cat; echo \"$EXTRA\"; tty || true; ls /proc/self/fd"},
                                dir.path().string(),
                                {"EXTRA=given"}});
    ASSERT_TRUE(child) << child.error();
    PipeReader err(child->stderr_fd);
    std::string out = read_pipe_to_end(child->stdout_fd);
    err.take();
    ASSERT_TRUE((*job)->wait(child->pid));
    // pwd shows the requested directory, cat adds nothing and returns at once because the input is
    // empty, and EXTRA comes from the request. tty exits with a failure when there is no terminal,
    // hence the "|| true" in the script.
    std::string expected = dir.path().string() + "\ngiven\nnot a tty\n";
    EXPECT_EQ(out.substr(0, expected.size()), expected);
    // Only the three standard descriptors (and ls's own) reach the child.
    std::string fds = out.substr(expected.size());
    EXPECT_EQ(fds, "0\n1\n2\n3\n") << fds;
}

TEST(KillJob, StartFailuresAnswerTheSystemMessage) {
    TempDir dir;
    auto job = platform::new_kill_job();
    ASSERT_TRUE(job);
    auto missing = (*job)->spawn({(dir / "no-such-tool").string(), {}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory");
    // The program exists here, so the message can come from the missing directory alone. As above,
    // the failure is spawn's own answer and not an exit status to wait for.
    auto bad_dir = (*job)->spawn({"/bin/true", {}, (dir / "gone").string()});
    ASSERT_FALSE(bad_dir);
    EXPECT_EQ(bad_dir.error(), "No such file or directory");
    EXPECT_FALSE((*job)->wait(12345678));
}

TEST(NextFileInDir, YieldsOnlyFiles) {
    TempDir dir;
    fs::create_directory(dir / "sub");
    std::ofstream(dir / "sub" / "inner.txt") << "x";
    std::ofstream(dir / "a.txt") << "a";
    std::ofstream(dir / "b.srt") << "b";
    // The link leads to a directory and must be passed over like the directory itself; inner.txt
    // would show up if the listing went down into either.
    fs::create_directory_symlink(dir / "sub", dir / "link");
    std::error_code ec;
    fs::directory_iterator it(dir.path(), ec);
    std::vector<std::string> got;
    while (auto p = next_file_in_dir(it)) got.push_back(p->filename());
    // The order of a directory listing is unspecified, so it is sorted before the comparison.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"a.txt", "b.srt"}));
    EXPECT_FALSE(next_file_in_dir(it));  // finished listings stay finished

    TempDir empty;
    fs::directory_iterator none(empty.path(), ec);
    EXPECT_FALSE(next_file_in_dir(none));
}
