#pragma once
// A kill-on-close group of child processes: closing the job, or the end of this program (even
// by SIGKILL), ends every process started in it, grandchildren included.
#include <sys/types.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace platform {

template <class T>
using JobResult = tl::expected<T, std::string>;

struct SpawnRequest {
    std::string program;  // a path, or a bare name looked up on PATH
    std::vector<std::string> args;
    std::string cwd;  // empty: this program's working folder
    // Extra "NAME=value" entries on top of the inherited environment.
    std::vector<std::string> env;
};

// A started child: its pid and the read ends of its output pipes (close-on-exec, owned by the
// caller). Standard input is /dev/null and the child has no controlling terminal.
struct Spawned {
    pid_t pid = -1;
    int stdout_fd = -1;
    int stderr_fd = -1;
};

// How a job holds its processes. Namespaces are the real guarantee; a process group with a
// watchdog is the fallback where the system refuses them.
enum class JobMode { Auto, PidNamespace, UserPidNamespace, ProcessGroup };

class KillJob {
  public:
    ~KillJob();
    KillJob(const KillJob&) = delete;
    KillJob& operator=(const KillJob&) = delete;

    // Starts a program inside the job. The error is the system's message.
    JobResult<Spawned> spawn(const SpawnRequest& req);
    // Waits for a process of this job to end; answers its wait status (as waitpid gives it).
    JobResult<int> wait(pid_t pid);
    // The wait status when it has ended, none while it runs.
    JobResult<std::optional<int>> try_wait(pid_t pid);
    // Ends every process of the job; the job stays usable.
    void terminate();
    // How this job's processes are held (after the first spawn).
    JobMode mode() const;

  private:
    friend JobResult<std::shared_ptr<KillJob>> new_kill_job();
    KillJob() = default;
    struct Proc {
        pid_t pid;            // the namespace's first process, or the group leader
        int status_fd = -1;   // namespace mode: the child's wait status arrives here
        bool done = false;    // the started program has ended; `status` holds how
        bool reaped = false;  // `pid` itself is reaped and may be recycled
        int status = 0;
    };
    Proc* find(pid_t pid);
    void settle_locked(Proc& p, bool got, int status);
    void kill_locked();

    mutable std::mutex mu_;
    std::vector<Proc> procs_;
    JobMode mode_ = JobMode::Auto;
    pid_t watchdog_ = -1;
    int watchdog_fd_ = -1;  // write end: pgids to kill when this program dies
};

JobResult<std::shared_ptr<KillJob>> new_kill_job();

// "exit code: N", or "signal: N" for a child ended by a signal.
std::string exit_status_text(int status);

// Tests force a mode; Auto picks the best the system allows.
void set_job_mode(JobMode mode);
// Where the job layer reports that it fell back to process groups.
void set_job_log(std::function<void(std::string_view)> fn);

}  // namespace platform
