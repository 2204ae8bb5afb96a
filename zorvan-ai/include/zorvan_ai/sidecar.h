#pragma once
// The local model server: started on demand as a child in a kill-on-close job, probed for
// health, reused while it lives, stopped after an idle delay and at exit.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "zorvan_ai/lib.h"

namespace platform {
class KillJob;
}

namespace zai {

// The last lines a child wrote, oldest first.
class OutputRing {
  public:
    static constexpr std::size_t kLines = 40;
    void push(std::string line);
    std::vector<std::string> lines() const;

  private:
    mutable std::mutex mu_;
    std::deque<std::string> lines_;
};

// Cuts a pipe's bytes into lines for the ring: "\n" ends a line, a "\r" before it goes, the
// line is trimmed and dropped when empty. Bytes that are not UTF-8 are replaced, never a
// reason to stop reading (the child would stall on a full pipe).
class LineSplitter {
  public:
    // Longer lines keep their start; the rest up to "\n" is skipped.
    static constexpr std::size_t kMaxLine = 16 * 1024;
    explicit LineSplitter(OutputRing& ring) : ring_(ring) {}
    void feed(std::string_view bytes);
    void finish();

  private:
    void emit();
    OutputRing& ring_;
    std::string line_;
    bool overlong_ = false;
};

struct SidecarProcess {
    SidecarProcess() = default;
    SidecarProcess(const SidecarProcess&) = delete;
    SidecarProcess& operator=(const SidecarProcess&) = delete;
    // The last holder stops the server and waits for its readers.
    ~SidecarProcess();

    struct Readers {
        std::mutex mu;
        std::condition_variable cv;
        int running = 0;
        std::atomic<bool> child_gone{false};
    };

    std::string name = "llama-server";
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<OutputRing> ring = std::make_shared<OutputRing>();
    std::shared_ptr<Readers> readers = std::make_shared<Readers>();
    std::mutex child_mu;
    std::optional<pid_t> child;                    // under child_mu
    std::shared_ptr<platform::KillJob> child_job;  // under child_mu: the job that can wait
    std::mutex job_mu;
    std::shared_ptr<platform::KillJob> job;  // under job_mu
    pid_t pid = -1;
    std::vector<std::thread> reader_threads;
};

// LLAMA_PORT as an unsigned 16-bit decimal (a leading "+" allowed), else 8089.
std::uint16_t llama_port();
// One GET /health; healthy when the first receive begins with a 200 status line.
bool health_probe(std::uint16_t port, std::chrono::milliseconds timeout);
// Whether a server already on `port` is a model server: /health answers 200 with the model
// server's body {"status":"ok"}. Anything else gets a server of our own.
bool answers_as_model_server(std::uint16_t port, std::chrono::milliseconds timeout);
// `preferred` when it can be bound on 127.0.0.1, else a port the system chooses.
Result<std::uint16_t> choose_port(std::uint16_t preferred);

struct EnsureOptions {
    std::chrono::seconds health_deadline{240};
};
// Blocking, up to about four minutes: the base URL "http://127.0.0.1:{port}" of a server that
// answered its health check, or the error text for the user.
Result<std::string> ensure_local_server(const EnsureOptions& options = {});
// Stops the registered server after `seconds` unless it is used again first.
void schedule_idle_stop(std::uint64_t seconds);
// Stops the registered server now and waits for the idle timers to end (program exit).
void shutdown_sidecar();

struct CurrentSidecar {
    std::shared_ptr<SidecarProcess> process;
    std::uint16_t port;
};
std::optional<CurrentSidecar> current_sidecar();
void register_sidecar(std::shared_ptr<SidecarProcess> process, std::uint16_t port);
void stop_sidecar(SidecarProcess& process);
bool sidecar_alive(SidecarProcess& process);
std::vector<std::string> recent_output_lines(const SidecarProcess& process);

}  // namespace zai
