// The model server's output: its last lines, for the log when it fails to come up.
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>

#include "sidecar_internal.h"
#include "zorvan_ai/sidecar.h"
#include "zorvan_ai/text.h"

namespace zai {

void OutputRing::push(std::string line) {
    std::lock_guard lk(mu_);
    if (lines_.size() >= kLines) lines_.pop_front();
    lines_.push_back(std::move(line));
}

std::vector<std::string> OutputRing::lines() const {
    std::lock_guard lk(mu_);
    return {lines_.begin(), lines_.end()};
}

void LineSplitter::feed(std::string_view bytes) {
    while (!bytes.empty()) {
        auto nl = bytes.find('\n');
        std::string_view part = bytes.substr(0, nl);
        if (!overlong_) {
            std::size_t room = kMaxLine - line_.size();
            if (part.size() > room) overlong_ = true;
            line_.append(part.substr(0, room));
        }
        if (nl == std::string_view::npos) return;
        emit();
        bytes.remove_prefix(nl + 1);
    }
}

void LineSplitter::finish() {
    if (!line_.empty()) emit();
}

void LineSplitter::emit() {
    std::string text = lossy_utf8(line_);
    line_.clear();
    overlong_ = false;
    std::string_view t = trim_unicode(text);
    if (!t.empty()) ring_.push(std::string(t));
}

void set_thread_name(const std::string& name) {
    // Linux keeps 15 characters of a thread's name.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

void read_output(int fd, std::shared_ptr<OutputRing> ring,
                 std::shared_ptr<SidecarProcess::Readers> readers, const std::string& name) {
    set_thread_name(name);
    LineSplitter split(*ring);
    std::string buf(8192, '\0');
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        int r = poll(&p, 1, 250);
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (r == 0) {
            // Drained to the end while the child lived; once it is gone and quiet, a
            // descendant that kept the pipe open does not hold this thread.
            if (readers->child_gone) break;
            continue;
        }
        ssize_t n = read(fd, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            break;
        }
        if (n == 0) break;
        split.feed(std::string_view(buf.data(), static_cast<std::size_t>(n)));
    }
    split.finish();
    close(fd);
    {
        std::lock_guard lk(readers->mu);
        --readers->running;
    }
    readers->cv.notify_all();
}

}  // namespace zai
