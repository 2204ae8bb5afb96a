// Kill-on-close jobs on Linux. Each started program runs under a small first process of its
// own PID namespace, which carries PR_SET_PDEATHSIG(SIGKILL): killing that process ends every
// process of the namespace (setsid grandchildren included), and it dies when this program
// dies, even by SIGKILL. The program itself runs as that process's child, so it keeps the
// usual signal behaviour, and orphans of the namespace are reaped there. Where namespaces are
// refused, each program leads its own process group and a watchdog process kills the groups
// once this program is gone.
#include "kill_job.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <thread>

extern char** environ;

namespace platform {

namespace {

tl::unexpected<std::string> Err(std::string text) {
    return tl::unexpected<std::string>(std::move(text));
}

std::atomic<JobMode> g_forced{JobMode::Auto};
// What Auto settled on after the first try; Auto until then.
std::atomic<JobMode> g_auto{JobMode::Auto};
std::mutex g_log_mu;
std::function<void(std::string_view)> g_log;

void job_log(std::string_view text) {
    std::lock_guard lk(g_log_mu);
    if (g_log) g_log(text);
}

std::string sys_message(int err) {
    return std::strerror(err);
}

// Children are tied by PR_SET_PDEATHSIG to the thread that started them, not to the process,
// so every clone happens on one thread that lives as long as the program.
class Spawner {
  public:
    static Spawner& instance() {
        // Deliberately leaked: its thread must outlive every job, to the end of the process.
        static Spawner* s = new Spawner();
        return *s;
    }

    template <class F>
    auto run(F fn) -> decltype(fn()) {
        using R = decltype(fn());
        std::optional<R> out;
        std::mutex m;
        std::condition_variable cv;
        {
            std::lock_guard lk(mu_);
            q_.push_back([&] {
                R r = fn();
                std::lock_guard l(m);
                out.emplace(std::move(r));
                cv.notify_one();
            });
        }
        cv_.notify_one();
        std::unique_lock l(m);
        cv.wait(l, [&] { return out.has_value(); });
        return std::move(*out);
    }

  private:
    Spawner() {
        thread_ = std::thread([this] {
            pthread_setname_np(pthread_self(), "job-spawner");
            std::unique_lock lk(mu_);
            for (;;) {
                cv_.wait(lk, [this] { return !q_.empty(); });
                auto fn = std::move(q_.front());
                q_.pop_front();
                lk.unlock();
                fn();
                lk.lock();
            }
        });
    }
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> q_;
    std::thread thread_;
};

// Everything the children need, prepared before the clone: between clone and exec only
// async-signal-safe calls are allowed.
struct ChildArgs {
    const char* path;
    char* const* argv;
    char* const* envp;
    const char* cwd;  // null: keep
    int sync_r, sync_w;
    int err_w;     // close-on-exec: an exec failure writes errno here
    int status_w;  // namespace mode: the program's wait status goes here
    int in_fd, out_w, err_pipe_w;
    char* program_stack;  // namespace mode: the stack of the program's vfork
};

void close_from(int lo, int hi) {
    if (lo > hi) return;
    if (syscall(SYS_close_range, (unsigned)lo, (unsigned)hi, 0u) == 0) return;
    for (int fd = lo; fd <= hi && fd < 65536; ++fd) close(fd);
}

void reset_signals() {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int s = 1; s < NSIG; ++s) sigaction(s, &dfl, nullptr);
}

// Waits for the parent's go (it may have had to write the id maps); end of file means the
// parent is gone.
bool wait_for_go(ChildArgs* a) {
    close(a->sync_w);
    char go = 0;
    bool ok = read(a->sync_r, &go, 1) == 1;
    close(a->sync_r);
    return ok;
}

[[noreturn]] void exec_program(ChildArgs* a) {
    int fail = 0;
    if (dup2(a->in_fd, 0) < 0 || dup2(a->out_w, 1) < 0 || dup2(a->err_pipe_w, 2) < 0) fail = errno;
    if (!fail && a->cwd && chdir(a->cwd) != 0) fail = errno;
    if (!fail) {
        int keep = a->err_w;
        close_from(3, keep - 1);
        close_from(keep + 1, INT32_MAX);
        execve(a->path, a->argv, a->envp);
        fail = errno;
    }
    ssize_t w = write(a->err_w, &fail, sizeof fail);
    (void)w;
    _exit(127);
}

int program_main(void* p) {
    exec_program(static_cast<ChildArgs*>(p));
}

// Process-group mode: the program itself, leading a new session and group.
int group_child_main(void* p) {
    auto* a = static_cast<ChildArgs*>(p);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (!wait_for_go(a)) _exit(127);
    setsid();
    reset_signals();
    exec_program(a);
}

// Namespace mode: the namespace's first process. It starts the program, reports its wait
// status, and reaps whatever else ends in the namespace until nothing is left.
int init_main(void* p) {
    auto* a = static_cast<ChildArgs*>(p);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (!wait_for_go(a)) _exit(127);
    setsid();  // no controlling terminal
    reset_signals();
    pid_t child = clone(program_main, a->program_stack, CLONE_VM | CLONE_VFORK | SIGCHLD, a);
    if (child < 0) {
        int e = errno;
        ssize_t w = write(a->err_w, &e, sizeof e);
        (void)w;
        _exit(127);
    }
    int keep = a->status_w;
    close_from(0, keep - 1);
    close_from(keep + 1, INT32_MAX);
    for (;;) {
        int st = 0;
        pid_t r = waitpid(-1, &st, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            _exit(0);  // nothing left in the namespace
        }
        if (r == child && keep >= 0) {
            ssize_t w = write(keep, &st, sizeof st);
            (void)w;
            close(keep);
            keep = -1;
        }
    }
}

// The watchdog of the process-group fallback: it learns the groups through a pipe and kills
// them when the pipe ends without the closing word (this program died).
struct WatchdogArgs {
    int read_fd;
    pid_t* groups;  // preallocated
    int capacity;
};

int watchdog_main(void* p) {
    auto* a = static_cast<WatchdogArgs*>(p);
    setsid();
    int keep = a->read_fd;
    close_from(0, keep - 1);
    close_from(keep + 1, INT32_MAX);
    int n = 0;
    for (;;) {
        int32_t v = 0;
        ssize_t r = read(keep, &v, sizeof v);
        if (r < 0 && errno == EINTR) continue;
        if (r != sizeof v) break;
        if (v == 0) _exit(0);  // the job was closed by its owner
        if (n < a->capacity) a->groups[n++] = v;
    }
    for (int i = 0; i < n; ++i) kill(-a->groups[i], SIGKILL);
    _exit(0);
}

constexpr size_t kStack = 256 * 1024;

// clone() with a private stack; the child gets its own copy of memory, so the stack can go
// as soon as clone returns.
pid_t clone_with(int (*fn)(void*), void* arg, int flags, int* err) {
    void* stack = mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stack == MAP_FAILED) {
        *err = errno;
        return -1;
    }
    pid_t pid = clone(fn, static_cast<char*>(stack) + kStack, flags | SIGCHLD, arg);
    *err = errno;
    munmap(stack, kStack);
    return pid;
}

bool write_file(const std::string& path, const std::string& text) {
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
    close(fd);
    return ok;
}

// Maps this program's user and group to themselves inside the child's user namespace, so
// the files it makes belong to the user.
bool write_id_maps(pid_t pid) {
    std::string base = "/proc/" + std::to_string(pid) + "/";
    std::string uid = std::to_string(geteuid()), gid = std::to_string(getegid());
    return write_file(base + "setgroups", "deny") &&
           write_file(base + "uid_map", uid + " " + uid + " 1\n") &&
           write_file(base + "gid_map", gid + " " + gid + " 1\n");
}

std::string find_on_path(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = getenv("PATH");
    std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        if (dir.empty()) dir = ".";
        std::string cand = dir + "/" + name;
        struct stat st {};
        if (stat(cand.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(cand.c_str(), X_OK) == 0)
            return cand;
        start = end + 1;
    }
    return name;  // execve then reports ENOENT
}

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(Fd&& o) noexcept : fd(o.release()) {}
    Fd& operator=(Fd&& o) noexcept {
        reset(o.release());
        return *this;
    }
    ~Fd() { reset(); }
    int release() {
        int f = fd;
        fd = -1;
        return f;
    }
    void reset(int f = -1) {
        if (fd >= 0) close(fd);
        fd = f;
    }
};

bool make_pipe(Fd& r, Fd& w) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return false;
    r.reset(p[0]);
    w.reset(p[1]);
    return true;
}

struct Started {
    pid_t pid = -1;
    int status_fd = -1;
    int err = 0;           // errno of a failed start
    bool refused = false;  // the system refused the namespace: try another mode
};

// One start in one mode, on the spawner thread.
Started start_child(JobMode mode, ChildArgs args) {
    Started out;
    Fd sync_r, sync_w, err_r, err_w, status_r, status_w;
    bool ns = mode != JobMode::ProcessGroup;
    if (!make_pipe(sync_r, sync_w) || !make_pipe(err_r, err_w) ||
        (ns && !make_pipe(status_r, status_w))) {
        out.err = errno;
        return out;
    }
    args.sync_r = sync_r.fd;
    args.sync_w = sync_w.fd;
    args.err_w = err_w.fd;
    args.status_w = status_w.fd;
    std::vector<char> program_stack(ns ? kStack : 0);
    args.program_stack = ns ? program_stack.data() + program_stack.size() : nullptr;
    int flags = 0;
    if (mode == JobMode::PidNamespace) flags = CLONE_NEWPID;
    if (mode == JobMode::UserPidNamespace) flags = CLONE_NEWPID | CLONE_NEWUSER;
    int err = 0;
    pid_t pid = clone_with(ns ? init_main : group_child_main, &args, flags, &err);
    if (pid < 0) {
        out.err = err;
        out.refused = ns && (err == EPERM || err == EINVAL || err == ENOSPC || err == EUSERS ||
                             err == ENOSYS || err == EACCES);
        return out;
    }
    sync_r.reset();
    err_w.reset();
    status_w.reset();
    auto abandon = [&](int e) {
        out.err = e;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return out;
    };
    if (mode == JobMode::UserPidNamespace && !write_id_maps(pid)) {
        out.refused = true;
        return abandon(errno ? errno : EPERM);
    }
    char go = 1;
    if (write(sync_w.fd, &go, 1) != 1) return abandon(errno);
    sync_w.reset();
    int child_err = 0;
    ssize_t n;
    do {
        n = read(err_r.fd, &child_err, sizeof child_err);
    } while (n < 0 && errno == EINTR);
    if (n == sizeof child_err) return abandon(child_err);
    out.pid = pid;
    out.status_fd = status_r.release();
    return out;
}

JobMode auto_order(int i) {
    // Root may make a PID namespace directly; anyone else goes through a user namespace.
    static const JobMode root[] = {JobMode::PidNamespace, JobMode::UserPidNamespace,
                                   JobMode::ProcessGroup};
    static const JobMode user[] = {JobMode::UserPidNamespace, JobMode::PidNamespace,
                                   JobMode::ProcessGroup};
    return (geteuid() == 0 ? root : user)[i];
}

pid_t start_watchdog(int* write_fd, int* err) {
    Fd r, w;
    if (!make_pipe(r, w)) {
        *err = errno;
        return -1;
    }
    constexpr int kCap = 4096;
    // The child keeps its own copy of this buffer; the parent frees its copy at once.
    std::vector<pid_t> buf(kCap);
    WatchdogArgs args{r.fd, buf.data(), kCap};
    pid_t pid = clone_with(watchdog_main, &args, 0, err);
    if (pid < 0) return -1;
    *write_fd = w.release();
    return pid;
}

}  // namespace

void set_job_mode(JobMode mode) {
    g_forced = mode;
}

void set_job_log(std::function<void(std::string_view)> fn) {
    std::lock_guard lk(g_log_mu);
    g_log = std::move(fn);
}

std::string exit_status_text(int status) {
    if (WIFSIGNALED(status)) return "signal: " + std::to_string(WTERMSIG(status));
    return "exit code: " + std::to_string(WEXITSTATUS(status));
}

JobResult<std::shared_ptr<KillJob>> new_kill_job() {
    return std::shared_ptr<KillJob>(new KillJob());
}

KillJob::~KillJob() {
    std::lock_guard lk(mu_);
    kill_locked();
    for (auto& p : procs_) {
        if (!p.reaped) waitpid(p.pid, nullptr, 0);
        if (p.status_fd >= 0) close(p.status_fd);
    }
    if (watchdog_fd_ >= 0) {
        int32_t done = 0;
        ssize_t w = write(watchdog_fd_, &done, sizeof done);
        (void)w;
        close(watchdog_fd_);
    }
    if (watchdog_ > 0) waitpid(watchdog_, nullptr, 0);
}

JobMode KillJob::mode() const {
    std::lock_guard lk(mu_);
    return mode_;
}

KillJob::Proc* KillJob::find(pid_t pid) {
    // Newest first: a reaped program's pid may come back for a later start in this job.
    for (auto it = procs_.rbegin(); it != procs_.rend(); ++it)
        if (it->pid == pid) return &*it;
    return nullptr;
}

void KillJob::kill_locked() {
    for (auto& p : procs_) {
        if (mode_ == JobMode::ProcessGroup) {
            // The group outlives its leader while members remain, and its number stays taken
            // meanwhile; once the leader is reaped, a live process of that number means the
            // group is gone and the number leads someone else's.
            if (p.reaped && (kill(p.pid, 0) == 0 || errno == EPERM)) continue;
            kill(-p.pid, SIGKILL);
        } else if (!p.reaped) {
            // Not yet reaped, so the pid is still ours: killing the namespace's first process
            // ends the whole namespace.
            kill(p.pid, SIGKILL);
        }
    }
}

void KillJob::terminate() {
    std::lock_guard lk(mu_);
    kill_locked();
}

JobResult<Spawned> KillJob::spawn(const SpawnRequest& req) {
    std::string path = find_on_path(req.program);
    std::vector<std::string> argv_s{req.program};
    argv_s.insert(argv_s.end(), req.args.begin(), req.args.end());
    std::vector<char*> argv;
    for (auto& s : argv_s) argv.push_back(s.data());
    argv.push_back(nullptr);
    // The environment as it is now; the extra entries replace same-named ones.
    std::vector<std::string> env_s;
    for (char** e = environ; e && *e; ++e) {
        std::string_view kv(*e);
        bool replaced = false;
        for (const auto& x : req.env) {
            auto eq = x.find('=');
            if (eq != std::string::npos && kv.size() > eq &&
                kv.substr(0, eq + 1) == x.substr(0, eq + 1))
                replaced = true;
        }
        if (!replaced) env_s.emplace_back(kv);
    }
    env_s.insert(env_s.end(), req.env.begin(), req.env.end());
    std::vector<char*> envp;
    for (auto& s : env_s) envp.push_back(s.data());
    envp.push_back(nullptr);

    Fd in(open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (in.fd < 0) return Err(sys_message(errno));
    Fd out_r, out_w, err_r, err_w;
    if (!make_pipe(out_r, out_w) || !make_pipe(err_r, err_w)) return Err(sys_message(errno));

    ChildArgs args{};
    args.path = path.c_str();
    args.argv = argv.data();
    args.envp = envp.data();
    args.cwd = req.cwd.empty() ? nullptr : req.cwd.c_str();
    args.in_fd = in.fd;
    args.out_w = out_w.fd;
    args.err_pipe_w = err_w.fd;

    std::lock_guard lk(mu_);
    // Namespaces whose programs ended but whose first process lingered are reaped here.
    for (auto& p : procs_)
        if (p.done && !p.reaped && waitpid(p.pid, nullptr, WNOHANG) == p.pid) p.reaped = true;

    JobMode mode = JobMode::Auto;
    auto started = Spawner::instance().run([&]() -> JobResult<Started> {
        JobMode forced = g_forced.load();
        if (mode_ != JobMode::Auto) forced = mode_;  // one job, one mode
        if (forced != JobMode::Auto) {
            Started s = start_child(forced, args);
            if (s.pid < 0) return Err(sys_message(s.err));
            mode = forced;
            return s;
        }
        JobMode settled = g_auto.load();
        for (int i = 0; i < 3; ++i) {
            JobMode m = auto_order(i);
            if (settled != JobMode::Auto && m != settled) continue;
            Started s = start_child(m, args);
            if (s.pid >= 0) {
                if (settled == JobMode::Auto) {
                    g_auto = m;
                    if (m == JobMode::ProcessGroup)
                        job_log(
                            "job: he thong khong cho tao PID namespace, dung nhom tien trinh "
                            "va tien trinh canh gac");
                }
                mode = m;
                return s;
            }
            if (!s.refused) return Err(sys_message(s.err));
        }
        return Err(sys_message(EPERM));
    });
    if (!started) return Err(started.error());
    mode_ = mode;
    procs_.push_back({started->pid, started->status_fd});

    if (mode_ == JobMode::ProcessGroup) {
        if (watchdog_ < 0) {
            int err = 0, fd = -1;
            pid_t w = Spawner::instance().run([&] { return start_watchdog(&fd, &err); });
            if (w > 0) {
                watchdog_ = w;
                watchdog_fd_ = fd;
            } else {
                watchdog_ = 0;  // do not try again for this job
                job_log("job: khong khoi dong duoc tien trinh canh gac: " + sys_message(err));
            }
        }
        if (watchdog_fd_ >= 0) {
            int32_t v = started->pid;
            ssize_t w = write(watchdog_fd_, &v, sizeof v);
            (void)w;
        }
    }
    return Spawned{started->pid, out_r.release(), err_r.release()};
}

// Takes the status of an ended program (namespace mode): 4 bytes, or end of file when the
// namespace was killed before the program ended. Called with mu_ held.
void KillJob::settle_locked(Proc& p, bool got, int status) {
    if (p.done) return;
    if (got) {
        p.status = status;
        if (waitpid(p.pid, nullptr, WNOHANG) == p.pid) p.reaped = true;
    } else if (!p.reaped) {
        // The first process is gone (the pipe closed with it): its status is the answer.
        int st = 0;
        if (waitpid(p.pid, &st, 0) == p.pid) {
            p.reaped = true;
            p.status = st;
        } else {
            p.status = W_EXITCODE(0, SIGKILL);
        }
    }
    p.done = true;
    if (p.status_fd >= 0) close(p.status_fd);
    p.status_fd = -1;
}

JobResult<int> KillJob::wait(pid_t pid) {
    int fd = -1;
    {
        std::lock_guard lk(mu_);
        Proc* p = find(pid);
        if (!p) return Err(sys_message(ECHILD));
        if (p->done) return p->status;
        fd = p->status_fd;
    }
    if (fd < 0) {
        // Process-group mode: the program is our direct child. Wait without reaping, so a
        // concurrent terminate never meets a recycled pid.
        siginfo_t info{};
        int wait_err = 0;
        while (waitid(P_PID, pid, &info, WEXITED | WNOWAIT) != 0) {
            if (errno == EINTR) continue;
            wait_err = errno;  // ECHILD when try_wait reaped it meanwhile
            break;
        }
        std::lock_guard lk(mu_);
        Proc* p = find(pid);
        if (!p) return Err(sys_message(ECHILD));
        if (!p->done) {
            if (wait_err) return Err(sys_message(wait_err));
            int status = 0;
            if (waitpid(pid, &status, 0) < 0) return Err(sys_message(errno));
            p->reaped = p->done = true;
            p->status = status;
        }
        return p->status;
    }
    int status = 0;
    size_t got = 0;
    while (got < sizeof status) {
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, 200) < 0 && errno != EINTR) break;
        std::lock_guard lk(mu_);
        Proc* p = find(pid);
        if (!p) return Err(sys_message(ECHILD));
        if (p->done) return p->status;  // another caller took it
        if (!(pfd.revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = read(fd, reinterpret_cast<char*>(&status) + got, sizeof status - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            settle_locked(*p, false, 0);
            return p->status;
        }
        got += size_t(n);
        if (got == sizeof status) {
            settle_locked(*p, true, status);
            return p->status;
        }
    }
    return Err(sys_message(errno));
}

JobResult<std::optional<int>> KillJob::try_wait(pid_t pid) {
    std::lock_guard lk(mu_);
    Proc* p = find(pid);
    if (!p) return Err(sys_message(ECHILD));
    if (p->done) return std::optional<int>(p->status);
    if (p->status_fd < 0) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r < 0) return Err(sys_message(errno));
        if (r == 0) return std::optional<int>();
        p->reaped = p->done = true;
        p->status = status;
        return std::optional<int>(status);
    }
    pollfd pfd{p->status_fd, POLLIN, 0};
    if (poll(&pfd, 1, 0) <= 0 || !(pfd.revents & (POLLIN | POLLHUP | POLLERR)))
        return std::optional<int>();
    int status = 0;
    // The four bytes are written at once, so a readable pipe holds them all or is closed.
    ssize_t n = read(p->status_fd, &status, sizeof status);
    settle_locked(*p, n == sizeof status, status);
    return std::optional<int>(p->status);
}

}  // namespace platform
