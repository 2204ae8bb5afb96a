// Running one outside tool inside a preparation's job.
#include <sys/wait.h>

#include "proc.h"
#include "text_util.h"
#include "tools.h"

namespace fs = std::filesystem;

namespace {

bool exited_ok(int status) {
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

Result<std::string> run_tool(MediaJob& job, const fs::path& program,
                             const std::vector<std::string>& args, const fs::path& cwd) {
    const std::string program_text = decode_utf8_lossy(program.native());
    platform::Spawned child;
    {
        // Held until the child is inside the job, so a kill either ends it or keeps it from
        // starting.
        std::lock_guard lk(job.lock);
        if (job.killed) return Err("cancelled");
        platform::SpawnRequest req;
        req.program = program.native();
        req.args = args;
        req.cwd = cwd.native();
        auto spawned = job.job->spawn(req);
        if (!spawned) return Err(program_text + ": " + spawned.error());
        child = *spawned;
    }

    // Both pipes drain at once; a tool that fills one while we wait on the other never
    // stalls.
    PipeReader err_reader(child.stderr_fd);
    std::string out = read_pipe_to_end(child.stdout_fd);
    std::string err = err_reader.take();

    auto status = job.job->wait(child.pid);
    if (!status) return Err(status.error());
    if (job.killed) return Err("cancelled");
    if (exited_ok(*status)) return decode_utf8_lossy(out);
    std::string e(trim_space(decode_utf8_lossy(err)));
    if (!e.empty()) return Err(e);
    return Err(program_text + ": " + platform::exit_status_text(*status));
}
