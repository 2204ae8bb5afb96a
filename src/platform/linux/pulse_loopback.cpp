// The loopback of the default playback device on PulseAudio: a record stream on the default
// sink's monitor, float32 at the sink's own rate and channels. The stream runs on a mainloop
// owned by the capture thread, which drives it at each next_packet_size().
#include <pulse/pulseaudio.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "audio_capture.h"

namespace platform {
namespace {

std::string pa_error_text(int code) {
    const char* msg = pa_strerror(code);
    if (!msg || !*msg) return "(" + std::to_string(code) + ")";
    return std::string(msg) + " (" + std::to_string(code) + ")";
}

struct SinkQuery {
    bool done = false;
    bool found = false;
    std::string name;
    pa_sample_spec spec{};
    pa_channel_map map{};
};

class PulseLoopback final : public LoopbackDevice {
  public:
    explicit PulseLoopback(std::string no_speaker) : no_speaker_(std::move(no_speaker)) {}
    ~PulseLoopback() override { stop(); }

    tl::expected<MixFormat, std::string> start(const std::function<bool()>& cancelled) override {
        cancelled_ = cancelled;
        ml_ = pa_mainloop_new();
        if (!ml_) return fail("pa_mainloop_new: " + pa_error_text(PA_ERR_INTERNAL));
        ctx_ = pa_context_new(pa_mainloop_get_api(ml_), "Zorvan Velisto");
        if (!ctx_) return fail("pa_context_new: " + pa_error_text(PA_ERR_INTERNAL));

        // No server means nothing to capture from, as when no speaker is attached.
        if (pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return fail(no_speaker_ + ": " + pa_error_text(pa_context_errno(ctx_)));
        if (!run_until([this] { return context_settled(); }) ||
            pa_context_get_state(ctx_) != PA_CONTEXT_READY)
            return fail(no_speaker_ + ": " +
                        pa_error_text(context_error(PA_ERR_CONNECTIONREFUSED)));

        SinkQuery q;
        if (auto r = query_default_sink(q); !r) return fail(r.error());
        if (!q.found || q.spec.channels == 0)
            return fail(no_speaker_ + ": " + pa_error_text(PA_ERR_NOENTITY));

        pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, q.spec.rate, q.spec.channels};
        pa_channel_map* map =
            pa_channel_map_valid(&q.map) && q.map.channels == spec.channels ? &q.map : nullptr;
        stream_ = pa_stream_new(ctx_, "system sound", &spec, map);
        if (!stream_) return fail("pa_stream_new: " + pa_error_text(pa_context_errno(ctx_)));
        frame_bytes_ = pa_frame_size(&spec);

        // Small fragments: with the server's default the first few hundred ms of a sound
        // never reach the monitor stream.
        pa_buffer_attr attr;
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(-1);
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.minreq = static_cast<std::uint32_t>(-1);
        attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(10000, &spec));
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY);
        if (pa_stream_connect_record(stream_, "@DEFAULT_MONITOR@", &attr, flags) < 0)
            return fail("pa_stream_connect_record loopback: " +
                        pa_error_text(pa_context_errno(ctx_)));
        if (!run_until([this] { return stream_settled(); }) ||
            pa_stream_get_state(stream_) != PA_STREAM_READY)
            return fail("pa_stream_connect_record loopback: " +
                        pa_error_text(context_error(PA_ERR_TIMEOUT)));

        MixFormat f;
        f.channels = spec.channels;
        f.rate = spec.rate;
        f.bits = 32;
        f.is_float = true;
        return f;
    }

    tl::expected<std::uint32_t, std::string> next_packet_size() override {
        if (!ml_ || !stream_) return tl::unexpected<std::string>("not started");
        // The server is asked once per look: right after a drain it has nothing new, and
        // each ask costs a poll and a dispatch, a hundred looks a second.
        if (fresh_) pa_mainloop_iterate(ml_, 0, nullptr);
        fresh_ = false;
        if (pa_stream_get_state(stream_) != PA_STREAM_READY)
            return tl::unexpected<std::string>(pa_error_text(context_error(PA_ERR_BADSTATE)));
        size_t n = pa_stream_readable_size(stream_);
        if (n == static_cast<size_t>(-1))
            return tl::unexpected<std::string>(pa_error_text(pa_context_errno(ctx_)));
        // A hole counts as readable too; peek reports it with a null pointer.
        return static_cast<std::uint32_t>(n == 0 ? 0 : (n + frame_bytes_ - 1) / frame_bytes_);
    }

    // A plain sleep, not a poll on the server's socket: the server pushes whenever the sink
    // renders, every few ms behind a low-latency player, and a wake-up per push costs more
    // than the sound it brings. What came meanwhile is read by the next next_packet_size().
    void wait(int ms) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        fresh_ = true;
    }

    // Everything readable at this look, as one packet: the server hands the monitor over in
    // whatever pieces the sink rendered (a couple of ms each behind a low-latency player), and
    // a message per piece would cost the page far more than the sound is worth. A hole reads
    // as silence.
    tl::expected<CapturePacket, std::string> get_buffer() override {
        if (!stream_) return tl::unexpected<std::string>(pa_error_text(PA_ERR_BADSTATE));
        packet_.clear();
        while (pa_stream_readable_size(stream_) > 0) {
            const void* data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek(stream_, &data, &bytes) < 0) {
                if (packet_.empty())
                    return tl::unexpected<std::string>(pa_error_text(pa_context_errno(ctx_)));
                break;
            }
            if (bytes == 0) break;
            const auto* p = static_cast<const unsigned char*>(data);
            if (p)
                packet_.insert(packet_.end(), p, p + bytes);
            else
                packet_.insert(packet_.end(), bytes, 0);  // all-zero bytes are 0.0f
            pa_stream_drop(stream_);
        }
        CapturePacket p;
        p.data = packet_.data();
        p.frames = static_cast<std::uint32_t>(packet_.size() / frame_bytes_);
        return p;
    }

    void release_buffer() override {}

    void stop() override {
        if (stream_) {
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
            stream_ = nullptr;
        }
        if (ctx_) {
            pa_context_disconnect(ctx_);
            pa_context_unref(ctx_);
            ctx_ = nullptr;
        }
        if (ml_) {
            pa_mainloop_free(ml_);
            ml_ = nullptr;
        }
    }

  private:
    tl::unexpected<std::string> fail(std::string text) {
        stop();
        return tl::unexpected<std::string>(std::move(text));
    }

    int context_error(int fallback) const {
        int e = ctx_ ? pa_context_errno(ctx_) : 0;
        return e != 0 ? e : fallback;
    }

    bool context_settled() const {
        auto s = pa_context_get_state(ctx_);
        return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
    }
    bool stream_settled() const {
        auto s = pa_stream_get_state(stream_);
        return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
    }

    // Runs the mainloop until `done`, giving up when cancelled or after 5 s (the starter has
    // stopped waiting by then).
    template <class F>
    bool run_until(F done) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done()) {
            if ((cancelled_ && cancelled_()) || std::chrono::steady_clock::now() > deadline)
                return false;
            pump(10);
        }
        return true;
    }

    // Waits at most `ms` for the server and handles what it sent.
    void pump(int ms) {
        if (pa_mainloop_prepare(ml_, ms * 1000) >= 0 && pa_mainloop_poll(ml_) >= 0) {
            pa_mainloop_dispatch(ml_);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }

    tl::expected<void, std::string> query_default_sink(SinkQuery& q) {
        pa_operation* op = pa_context_get_server_info(
            ctx_,
            [](pa_context*, const pa_server_info* info, void* user) {
                auto* q = static_cast<SinkQuery*>(user);
                if (info && info->default_sink_name) q->name = info->default_sink_name;
                q->done = true;
            },
            &q);
        if (!finish(op, q.done))
            return tl::unexpected<std::string>(no_speaker_ + ": " +
                                               pa_error_text(context_error(PA_ERR_TIMEOUT)));
        if (q.name.empty()) return {};
        q.done = false;
        op = pa_context_get_sink_info_by_name(
            ctx_, q.name.c_str(),
            [](pa_context*, const pa_sink_info* info, int eol, void* user) {
                auto* q = static_cast<SinkQuery*>(user);
                if (info) {
                    q->found = true;
                    q->spec = info->sample_spec;
                    q->map = info->channel_map;
                }
                if (eol != 0) q->done = true;
            },
            &q);
        if (!finish(op, q.done))
            return tl::unexpected<std::string>(no_speaker_ + ": " +
                                               pa_error_text(context_error(PA_ERR_TIMEOUT)));
        return {};
    }

    bool finish(pa_operation* op, const bool& done) {
        if (!op) return false;
        bool ok = run_until([&] {
            return done || pa_operation_get_state(op) != PA_OPERATION_RUNNING ||
                   !PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx_));
        });
        pa_operation_unref(op);
        return ok && done;
    }

    std::string no_speaker_;
    std::function<bool()> cancelled_;
    pa_mainloop* ml_ = nullptr;
    pa_context* ctx_ = nullptr;
    pa_stream* stream_ = nullptr;
    size_t frame_bytes_ = 4;
    std::vector<unsigned char> packet_;
    bool fresh_ = true;  // a wait passed since the server was last asked
};

}  // namespace

std::unique_ptr<LoopbackDevice> make_pulse_loopback(std::string no_speaker) {
    return std::make_unique<PulseLoopback>(std::move(no_speaker));
}

}  // namespace platform
