// The local model server's life: start under the start lock, health wait, registration,
// reuse, idle stop and shutdown. Lock order: start lock, state lock, a process's child lock;
// a process is always taken out of the state before it is stopped.
#include "zorvan_ai/sidecar.h"

#include <algorithm>
#include <condition_variable>
#include <filesystem>

#include <unistd.h>

#include "kill_job.h"
#include "sidecar_internal.h"
#include "zorvan_ai/local.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace zai {
namespace {

constexpr std::string_view kStartFailed =
    "Không bật được AI chạy trên máy (có thể thiếu bộ nhớ card màn hình). Xem nhật ký để biết "
    "chi tiết.";

struct SidecarState {
    std::mutex mu;
    // Woken on every change of `generation`: a timer that sees a newer value has nothing left
    // to do, and a health wait learns of a shutdown.
    std::condition_variable cv;
    std::shared_ptr<SidecarProcess> process;
    std::uint64_t generation = 0;
    bool ready = false;
    std::uint16_t port = 0;
    std::uint64_t shutdowns = 0;
};

std::shared_ptr<SidecarState> state() {
    static auto* s = new std::shared_ptr<SidecarState>(std::make_shared<SidecarState>());
    return *s;
}

std::mutex& start_lock() {
    static auto* m = new std::mutex();
    return *m;
}

// The idle timers, owned so that the exit can wait for them.
struct Timer {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
};
std::mutex& timers_mu() {
    static auto* m = new std::mutex();
    return *m;
}
std::vector<Timer>& timers() {
    static auto* t = new std::vector<Timer>();
    return *t;
}

void join_finished_timers_locked() {
    auto& list = timers();
    for (auto it = list.begin(); it != list.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = list.erase(it);
        } else {
            ++it;
        }
    }
}

std::string base_url(std::uint16_t port) {
    return "http://127.0.0.1:" + std::to_string(port);
}

std::string joined_lines(const SidecarProcess& p) {
    std::string out;
    for (const auto& l : recent_output_lines(p)) {
        if (!out.empty()) out += '\n';
        out += l;
    }
    return out;
}

// After the child ended, its last lines are still on their way through the pipes.
void wait_for_readers(SidecarProcess& p, std::chrono::milliseconds limit) {
    p.readers->child_gone = true;
    std::unique_lock lk(p.readers->mu);
    p.readers->cv.wait_for(lk, limit, [&] { return p.readers->running == 0; });
}

void start_reader(SidecarProcess& p, int fd, const std::string& thread_name) {
    {
        std::lock_guard lk(p.readers->mu);
        ++p.readers->running;
    }
    try {
        p.reader_threads.emplace_back(read_output, fd, p.ring, p.readers, thread_name);
    } catch (const std::system_error&) {
        close(fd);
        std::lock_guard lk(p.readers->mu);
        --p.readers->running;
    }
}

}  // namespace

SidecarProcess::~SidecarProcess() {
    stop_sidecar(*this);
    readers->child_gone = true;
    for (auto& t : reader_threads)
        if (t.joinable()) t.join();
}

std::vector<std::string> recent_output_lines(const SidecarProcess& process) {
    return process.ring->lines();
}

bool sidecar_alive(SidecarProcess& p) {
    if (p.stop->load()) return false;
    std::lock_guard lk(p.child_mu);
    if (!p.child || !p.child_job) return false;
    auto r = p.child_job->try_wait(*p.child);
    if (!r) return false;
    if (r->has_value()) {
        p.stop->store(true);
        return false;
    }
    return true;
}

void stop_sidecar(SidecarProcess& p) {
    p.stop->exchange(true);
    std::shared_ptr<platform::KillJob> job;
    {
        std::lock_guard lk(p.job_mu);
        job = std::move(p.job);
    }
    if (job) job->terminate();
    std::optional<pid_t> child;
    std::shared_ptr<platform::KillJob> child_job;
    {
        std::lock_guard lk(p.child_mu);
        child = std::exchange(p.child, std::nullopt);
        child_job = std::move(p.child_job);
    }
    if (!child) return;
    if (child_job) {
        child_job->terminate();
        (void)child_job->wait(*child);
    }
    p.readers->child_gone = true;
    ai_log("sidecar '" + p.name + "': da tat (pid=" + std::to_string(p.pid) + ")");
}

std::optional<CurrentSidecar> current_sidecar() {
    auto st = state();
    std::lock_guard lk(st->mu);
    if (st->process && sidecar_alive(*st->process) && st->ready)
        return CurrentSidecar{st->process, st->port};
    return std::nullopt;
}

void register_sidecar(std::shared_ptr<SidecarProcess> process, std::uint16_t port) {
    auto st = state();
    std::shared_ptr<SidecarProcess> old;
    {
        std::lock_guard lk(st->mu);
        ++st->generation;
        st->ready = true;
        st->port = port;
        old = std::exchange(st->process, std::move(process));
    }
    st->cv.notify_all();
    if (old) stop_sidecar(*old);
}

Result<std::string> ensure_local_server(const EnsureOptions& options) {
    std::lock_guard start(start_lock());
    auto st = state();
    std::uint64_t shutdowns;
    {
        std::lock_guard lk(st->mu);
        if (st->process && sidecar_alive(*st->process) && st->ready) {
            ++st->generation;
            std::uint16_t port = st->port;
            st->cv.notify_all();
            return base_url(port);
        }
        shutdowns = st->shutdowns;
    }

    std::uint16_t preferred = llama_port();
    if (answers_as_model_server(preferred, 800ms)) return base_url(preferred);

    LocalModelFiles files = resolve_local_files();
    if (auto missing = missing_files(files); !missing.empty()) {
        std::string names;
        for (const auto& m : missing) names += (names.empty() ? "" : ", ") + m;
        return tl::unexpected("Chưa có gói AI chạy trên máy (thiếu: " + names +
                              "). Mở Zorvan AI để tải.");
    }

    auto port = choose_port(preferred);
    if (!port) return tl::unexpected(port.error());

    platform::SpawnRequest req;
    // The child changes into the server's folder before it runs the program, so a relative
    // path would no longer name the file that was found.
    std::error_code ec;
    fs::path program = fs::absolute(files.server, ec);
    req.program = ec ? files.server.string() : program.string();
    req.args = {"-m",        files.model.string(),
                "--mmproj",  files.mmproj.string(),
                "-ngl",      "99",
                "-c",        "4096",
                "--host",    "127.0.0.1",
                "--port",    std::to_string(*port),
                "--no-webui"};
    req.cwd = files.server.parent_path().string();

    auto job = platform::new_kill_job();
    if (!job) return tl::unexpected("khong tao duoc Job Object: " + job.error());

    auto process = std::make_shared<SidecarProcess>();
    auto spawned = (*job)->spawn(req);
    if (!spawned)
        return tl::unexpected("khong khoi dong duoc '" + process->name + "' (" +
                              files.server.string() + "): " + spawned.error());
    process->pid = spawned->pid;
    process->child = spawned->pid;
    process->child_job = *job;
    process->job = *job;
    start_reader(*process, spawned->stdout_fd, "sidecar-" + process->name + "-out");
    start_reader(*process, spawned->stderr_fd, "sidecar-" + process->name + "-err");
    ai_log("sidecar '" + process->name + "': da khoi dong (pid=" + std::to_string(process->pid) +
           ")");

    auto deadline = std::chrono::steady_clock::now() + options.health_deadline;
    std::string failure;
    for (;;) {
        if (std::chrono::steady_clock::now() >= deadline) {
            failure = "sidecar '" + process->name + "' khong phan hoi healthz trong " +
                      std::to_string(options.health_deadline.count()) + "s.\n" +
                      joined_lines(*process);
            break;
        }
        if (!sidecar_alive(*process)) {
            wait_for_readers(*process, 1000ms);
            failure = "sidecar '" + process->name + "' da thoat som khi cho healthz.\n" +
                      joined_lines(*process);
            break;
        }
        if (health_probe(*port, 1500ms)) break;
        // The program is exiting: no server is wanted any more.
        std::unique_lock lk(st->mu);
        if (st->cv.wait_for(lk, 350ms, [&] { return st->shutdowns != shutdowns; })) {
            lk.unlock();
            stop_sidecar(*process);
            return tl::unexpected(std::string(kStartFailed));
        }
    }
    if (!failure.empty()) {
        stop_sidecar(*process);
        ai_log(failure);
        return tl::unexpected(std::string(kStartFailed));
    }
    ai_log("sidecar '" + process->name + "': healthz san sang (cong " + std::to_string(*port) +
           ")");
    register_sidecar(process, *port);
    return base_url(*port);
}

void schedule_idle_stop(std::uint64_t seconds) {
    auto st = state();
    std::uint64_t gen;
    {
        std::lock_guard lk(st->mu);
        if (!st->process) return;
        gen = ++st->generation;
    }
    st->cv.notify_all();
    // Far enough for any delay, without overflowing the clock.
    auto delay = std::chrono::seconds(std::min<std::uint64_t>(seconds, 10ull * 365 * 86400));
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard tl(timers_mu());
    join_finished_timers_locked();
    try {
        std::thread t([st, gen, delay, done] {
            set_thread_name("sidecar-idle-stop");
            auto deadline = std::chrono::steady_clock::now() + delay;
            std::shared_ptr<SidecarProcess> taken;
            {
                std::unique_lock lk(st->mu);
                st->cv.wait_until(lk, deadline, [&] { return st->generation != gen; });
                if (st->generation == gen) {
                    st->ready = false;
                    taken = std::move(st->process);
                }
            }
            if (taken) {
                ai_log("sidecar '" + taken->name + "': het thoi gian cho, tu tat");
                stop_sidecar(*taken);
                taken.reset();
            }
            done->store(true);
        });
        timers().push_back({std::move(t), done});
    } catch (const std::system_error&) {
        // No timer: the server stays until it is used, stopped or the program exits.
    }
}

void shutdown_sidecar() {
    auto st = state();
    std::shared_ptr<SidecarProcess> taken;
    {
        std::lock_guard lk(st->mu);
        ++st->generation;
        ++st->shutdowns;
        st->ready = false;
        taken = std::move(st->process);
    }
    st->cv.notify_all();
    if (taken) stop_sidecar(*taken);
    taken.reset();
    std::lock_guard tl(timers_mu());
    for (auto& t : timers())
        if (t.thread.joinable()) t.thread.join();
    timers().clear();
}

}  // namespace zai
