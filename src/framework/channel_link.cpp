/*
 * Runs a small WebSocket server on one background thread and lets other threads write frames to a
 * connected page directly. An offer stores a random token and starts the server on first use; the
 * server's thread then accepts the connection, matches its path against the stored tokens and
 * creates the link, which a later take hands over. Senders and the server's thread share a link
 * under the link's own lock. Where both locks are held, the server's lock is taken first and the
 * link's second; the reverse order could deadlock.
 */
#include "channel_link.h"

#include <algorithm>

#include "config.h"
#include "loopback_socket.h"
#include "random.h"
#include "runtime.h"
#include "ws_protocol.h"

namespace fw {

namespace {
constexpr std::size_t kMaxHead = 8 * 1024;
constexpr std::size_t kMaxPending = 16;  // handshakes at a time
constexpr std::size_t kMaxOffersPerPage = 16;
constexpr std::size_t kMaxBacklog = 4 << 20;  // a page that stops reading loses its link
constexpr std::size_t kMaxInFrame = 4096;     // the page sends only control frames
constexpr auto kHandshakeTime = std::chrono::seconds(2);
}  // namespace

// ---- one link ----

bool ChannelLink::send_text(const std::string& text) {
    return send_frame(ws::kText, reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

bool ChannelLink::send_bytes(const unsigned char* data, std::size_t n) {
    return send_frame(ws::kBinary, data, n);
}

// Builds the whole frame before taking the lock, then appends it in one step, so frames from
// several threads never mix and go out in the order in which they took the lock.
bool ChannelLink::send_frame(unsigned char opcode, const unsigned char* data, std::size_t n) {
    std::string frame = ws::frame_head(ws::Opcode(opcode), n);
    frame.append(reinterpret_cast<const char*>(data), n);
    std::lock_guard lk(mu_);
    if (fd_ < 0 || closing_) return false;
    // The limit counts what is queued plus the new frame with its head: with 4194000 bytes
    // waiting, a frame of 400 bytes makes 4194400, more than 4194304, and ends the link.
    if (backlog_.size() + frame.size() > kMaxBacklog) {
        shut_locked();
        return false;
    }
    backlog_ += frame;
    return flush_locked();
}

// The caller holds mu_. A negative result ends the link, while zero leaves the rest queued and
// still returns true, so true means accepted, not delivered.
bool ChannelLink::flush_locked() {
    while (!backlog_.empty()) {
        long n = platform::send_some(fd_, backlog_.data(), backlog_.size());
        if (n < 0) {
            shut_locked();
            return false;
        }
        if (n == 0) break;  // the rest goes with the next message
        backlog_.erase(0, std::size_t(n));
    }
    return true;
}

// The caller holds mu_. fd_ keeps its number here because the server's thread may be waiting on
// it; closing it at once would let the system give that number to another socket.
void ChannelLink::shut_locked() {
    if (fd_ >= 0 && !closing_) platform::shutdown_socket(fd_);
    closing_ = true;
    backlog_.clear();
}

void ChannelLink::close() {
    std::lock_guard lk(mu_);
    shut_locked();
}

bool ChannelLink::is_open() {
    std::lock_guard lk(mu_);
    return fd_ >= 0 && !closing_;
}

// ---- the server ----

ChannelLinks& ChannelLinks::instance() {
    // Never destroyed, so a late caller at exit still finds a live object.
    static auto* links = new ChannelLinks();
    return *links;
}

Result<void> ChannelLinks::start_locked() {
    if (listen_fd_ >= 0) return {};
    if (stopping_) return Err("channel links are stopped");
    auto wake = platform::make_wake_pipe();
    if (!wake) return Err(wake.error());
    auto l = platform::listen_loopback();
    if (!l) {
        platform::close_wake_pipe(*wake);
        return Err(l.error());
    }
    // These fields are set before the thread starts because serve() reads them without the lock.
    listen_fd_ = l->fd;
    port_ = l->port;
    wake_read_ = wake->read_fd;
    wake_write_ = wake->write_fd;
    thread_ = std::thread([this] { serve(); });
    return {};
}

Result<std::string> ChannelLinks::offer(std::uint64_t page, long long channel) {
    auto token = platform::random_hex_token(16);
    if (!token) return Err(token.error());
    std::lock_guard lk(mu_);
    if (auto r = start_locked(); !r) return Err(r.error());
    // A channel asks once; a second ask replaces the first. A page keeps only its latest few.
    std::vector<std::shared_ptr<ChannelLink>> dropped;
    for (auto it = offers_.begin(); it != offers_.end();) {
        if (it->page == page && it->channel == channel) {
            if (it->link) dropped.push_back(it->link);
            it = offers_.erase(it);
        } else {
            ++it;
        }
    }
    std::size_t of_page = 0;
    for (const auto& o : offers_) of_page += o.page == page;
    // Offers are appended, so the walk from the front drops the oldest: a page with 16 offers
    // loses one, and the new one makes 16 again. Links already taken are off this list and stay
    // open.
    for (auto it = offers_.begin(); of_page >= kMaxOffersPerPage && it != offers_.end();) {
        if (it->page == page) {
            if (it->link) dropped.push_back(it->link);
            it = offers_.erase(it);
            --of_page;
        } else {
            ++it;
        }
    }
    offers_.push_back(Offer{page, channel, *token, nullptr});
    for (auto& l : dropped) l->close();
    return "ws://127.0.0.1:" + std::to_string(port_) + "/" + *token;
}

std::shared_ptr<ChannelLink> ChannelLinks::take(std::uint64_t page, long long channel) {
    std::shared_ptr<ChannelLink> link;
    {
        std::lock_guard lk(mu_);
        auto it = std::find_if(offers_.begin(), offers_.end(), [&](const Offer& o) {
            return o.page == page && o.channel == channel;
        });
        if (it == offers_.end()) return nullptr;
        link = std::move(it->link);
        offers_.erase(it);
    }
    return link && link->is_open() ? link : nullptr;
}

void ChannelLinks::drop_page(std::uint64_t page) {
    std::vector<std::shared_ptr<ChannelLink>> ending;
    {
        // handshake() adds a link and marks its offer under this same lock, so a connecting page
        // is either found in links_ here or no longer finds its offer.
        std::lock_guard lk(mu_);
        std::erase_if(offers_, [page](const Offer& o) { return o.page == page; });
        for (auto& l : links_)
            if (l->page_ == page) ending.push_back(l);
    }
    for (auto& l : ending) l->close();
}

void ChannelLinks::stop() {
    {
        std::lock_guard lk(mu_);
        if (stopping_.exchange(true)) return;
        if (wake_write_ >= 0) platform::wake(platform::WakePipe{wake_read_, wake_write_});
    }
    // Joined without mu_, since serve() takes that lock in each round and could otherwise block
    // forever.
    if (thread_.joinable()) thread_.join();
    std::lock_guard lk(mu_);
    for (auto& l : links_) {
        // Other threads may still hold this link and send; with fd_ at -1 under the lock they get
        // false instead of using a closed descriptor.
        std::lock_guard llk(l->mu_);
        l->shut_locked();
        platform::close_socket(l->fd_);
        l->fd_ = -1;
    }
    links_.clear();
    offers_.clear();
    for (auto& p : pending_) platform::close_socket(p.fd);
    pending_.clear();
    platform::close_socket(listen_fd_);
    listen_fd_ = -1;
    platform::WakePipe w{wake_read_, wake_write_};
    platform::close_wake_pipe(w);
    wake_read_ = wake_write_ = -1;
}

void ChannelLinks::serve() {
    set_thread_name("fw-channel-link");
    std::vector<int> fds;
    std::vector<char> ready;
    std::vector<std::shared_ptr<ChannelLink>> links;
    while (!stopping_) {
        {
            std::lock_guard lk(mu_);
            links = links_;
        }
        // Slot 0 is the wake pipe and slot 1 the listener, then come the pending connections and
        // the links. With two pending and one link, the link is slot 4. The loops below must walk
        // ready in this same order.
        fds.assign({wake_read_, listen_fd_});
        for (const auto& p : pending_) fds.push_back(p.fd);
        for (const auto& l : links) fds.push_back(l->fd_);  // only this thread changes fd_
        // Handshakes have a deadline; an open link needs a look only when it speaks.
        platform::wait_readable(fds, pending_.empty() ? -1 : 200, ready);
        if (stopping_) break;
        if (ready[0]) platform::drain(platform::WakePipe{wake_read_, wake_write_});
        std::size_t i = 2;
        const auto now = std::chrono::steady_clock::now();
        std::vector<Pending> still;
        for (auto& p : pending_) {
            const bool readable = ready[i++];
            // handshake() closes or hands over the descriptor itself when it returns true, so only
            // a silent connection past its deadline is closed here.
            if (readable ? !handshake(p) : now < p.deadline)
                still.push_back(std::move(p));
            else if (!readable)
                platform::close_socket(p.fd);  // too slow
        }
        pending_ = std::move(still);
        // This walks the copy, not links_: a handshake just above may have added a link that has
        // no slot in ready until the next round.
        for (auto& l : links)
            if (ready[i++]) read_link(l);
        if (ready[1]) accept_all();
        std::lock_guard lk(mu_);
        std::erase_if(links_, [](const std::shared_ptr<ChannelLink>& l) { return l->fd_ < 0; });
    }
}

void ChannelLinks::accept_all() {
    for (;;) {
        int fd = platform::accept_connection(listen_fd_);
        if (fd < 0) return;
        if (pending_.size() >= kMaxPending) {
            platform::close_socket(fd);
            continue;
        }
        pending_.push_back(Pending{fd, {}, std::chrono::steady_clock::now() + kHandshakeTime});
    }
}

bool ChannelLinks::handshake(Pending& p) {
    char buf[2048];
    for (;;) {
        long n = platform::recv_some(p.fd, buf, sizeof buf);
        if (n == -1) break;
        if (n <= 0) {
            platform::close_socket(p.fd);
            return true;
        }
        p.head.append(buf, std::size_t(n));
        if (p.head.size() > kMaxHead) break;
    }
    std::size_t end = p.head.find("\r\n\r\n");
    if (end == std::string::npos) {
        if (p.head.size() <= kMaxHead) return false;
        end = 0;  // too long: refused as malformed below
    }
    auto refuse = [&](int status) {
        std::string r = ws::refusal(status);
        platform::send_some(p.fd, r.data(), r.size());
        platform::close_socket(p.fd);
        return true;
    };
    if (end == 0 || end + 4 != p.head.size()) return refuse(400);  // nothing may follow the head
    ws::Opening o = ws::check_opening(std::string_view(p.head).substr(0, end), port_, kAppOrigin);
    if (o.status != 0) return refuse(o.status);

    // Held to the end, so that finding the unused offer and setting its link is one step and
    // take() or drop_page() cannot remove the offer in between.
    std::lock_guard lk(mu_);
    auto it = std::find_if(offers_.begin(), offers_.end(),
                           [&](const Offer& of) { return !of.link && "/" + of.token == o.path; });
    // Unknown, already used or taken: the same answer, whatever the reason.
    if (it == offers_.end()) return refuse(403);
    std::string ok = ws::switching_response(o.accept);
    // A short write counts as a failure too. The offer's link is not set yet, so its token can
    // still be used.
    if (platform::send_some(p.fd, ok.data(), ok.size()) != long(ok.size())) {
        platform::close_socket(p.fd);
        return true;
    }
    auto link = std::make_shared<ChannelLink>();
    link->page_ = it->page;
    link->fd_ = p.fd;
    it->link = link;
    links_.push_back(link);
    return true;
}

void ChannelLinks::read_link(const std::shared_ptr<ChannelLink>& link) {
    char buf[2048];
    bool ended = false;
    std::string got;
    for (;;) {
        long n = platform::recv_some(link->fd_, buf, sizeof buf);
        if (n == -1) break;
        if (n <= 0) {
            ended = true;
            break;
        }
        got.append(buf, std::size_t(n));
        // Past 16384 bytes the rest waits in the socket for the next round, so one busy page
        // cannot hold the thread.
        if (got.size() > kMaxInFrame * 4) break;
    }
    std::lock_guard lk(link->mu_);
    if (!ended && !link->closing_) {
        link->inbox_ += got;
        bool bad = false;
        while (auto f = ws::next_client_frame(link->inbox_, kMaxInFrame, bad)) {
            link->inbox_.erase(0, f->size);
            if (f->opcode == ws::kPing) {
                // The pong goes through the backlog so that it cannot land inside a half-sent
                // message frame.
                link->backlog_ += ws::frame_head(ws::kPong, f->payload.size()) + f->payload;
                link->flush_locked();
            } else if (f->opcode == ws::kClose) {
                // Answer the close with its own status, then end.
                std::string code = f->payload.substr(0, 2);
                link->backlog_ += ws::frame_head(ws::kClose, code.size()) + code;
                link->flush_locked();
                ended = true;
                break;
            }
        }
        if (bad) ended = true;
    }
    // The descriptor is closed under the link's lock, so no sender can be using it at that moment;
    // serve() then drops the link by its -1.
    if (ended || link->closing_) {
        link->shut_locked();
        platform::close_socket(link->fd_);
        link->fd_ = -1;
    }
}

}  // namespace fw
