/*
 * Records the default PulseAudio source on a thread of its own. The starting call waits for that
 * thread to connect, look up the source and open a stream, in that order, and gets back the sample
 * rate and the shared buffer through a promise. The thread then runs the PulseAudio loop, whose
 * callbacks fill the buffer, until the stop signal fires. It closes the session, moves the samples
 * out and hands them over through a second promise, which stopping the recording waits for.
 */
#include "platform/microphone.hpp"

#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/locale.hpp"
#include "base/log.hpp"

namespace harlum {

namespace {

std::string pulse_error(pa_context* context) {
    EnglishMessages english;
    return pa_strerror(pa_context_errno(context));
}

// Tells a capture thread to end: fired by stop(), or by dropping the recording.
struct StopSignal {
    // Guards the loop pointer as well as the flag, so fire() cannot wake a loop that is being
    // freed.
    std::mutex mutex;
    bool fired = false;
    pa_mainloop* loop = nullptr;  // the capture thread's loop while it runs

    void fire() {
        std::lock_guard lock(mutex);
        // Stays set once fired: a loop attached only afterwards still sees it at its first check
        // in run_until().
        fired = true;
        if (loop) pa_mainloop_wakeup(loop);
    }
    bool is_fired() {
        std::lock_guard lock(mutex);
        return fired;
    }
    void attach(pa_mainloop* l) {
        std::lock_guard lock(mutex);
        loop = l;
    }
};

std::atomic<std::uint64_t> g_next_serial{1};

constexpr const char* kNoMicrophone = "no microphone found";

// What the capture thread needs to know of the default input.
struct SourceInfo {
    std::string name;
    pa_sample_spec spec;
    pa_channel_map map;
};

// Sent once the stream runs. The buffer is the one the capture thread goes on filling, so the
// level can be read while recording.
struct ReadyReport {
    std::uint32_t sample_rate;
    std::shared_ptr<SampleBuffer> buffer;
};

// One PulseAudio connection on the capture thread. Everything here runs on that thread.
class CaptureSession {
public:
    CaptureSession(std::shared_ptr<StopSignal> stop) : stop_(std::move(stop)) {
        loop_ = pa_mainloop_new();
        stop_->attach(loop_);
    }
    // Stream and context go before the loop they run on, and the loop is detached from the stop
    // signal before it is freed, so a late fire() finds null.
    ~CaptureSession() {
        if (stream_) {
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
        }
        if (context_) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        stop_->attach(nullptr);
        pa_mainloop_free(loop_);
    }

    // Runs the loop until `done` holds; false when told to stop first or the loop fails.
    bool run_until(const std::function<bool()>& done) {
        // The iteration blocks until something happens, and the PulseAudio callbacks run inside
        // it, so that is where the state tested by `done` changes. A condition that already holds
        // wins over a fired stop.
        while (!done()) {
            if (stop_->is_fired()) return false;
            if (pa_mainloop_iterate(loop_, 1, nullptr) < 0) return false;
        }
        return true;
    }

    Result<void> connect() {
        context_ = pa_context_new(pa_mainloop_get_api(loop_), "Harlum");
        if (!context_) return fail(kNoMicrophone);
        // Never start a sound server of our own: no server means no microphone.
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return fail(kNoMicrophone);
        // Waits for a failed state too, or a refused connection would keep the loop waiting; the
        // state is therefore checked again afterwards.
        bool ok = run_until([&] {
            auto s = pa_context_get_state(context_);
            return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
        });
        if (!ok || pa_context_get_state(context_) != PA_CONTEXT_READY) return fail(kNoMicrophone);
        return {};
    }

    Result<SourceInfo> default_source();

    Result<void> open_stream(const std::string& source, const pa_sample_spec& spec, const pa_channel_map& map,
                             std::shared_ptr<SampleBuffer> buffer) {
        // Set before the stream exists, because on_read() needs all three as soon as audio
        // arrives.
        buffer_ = std::move(buffer);
        channels_ = spec.channels;
        format_ = spec.format;
        stream_ = pa_stream_new(context_, "Dictation", &spec, &map);
        if (!stream_) return fail(pulse_error(context_));
        pa_stream_set_read_callback(stream_, &CaptureSession::on_read, this);
        pa_stream_set_state_callback(stream_, &CaptureSession::on_state, this);
        pa_buffer_attr attr;
        // The largest value leaves the choice to the server; tlength, prebuf and minreq matter for
        // playback only.
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
        // Small fragments, so little audio is still in flight when the recording is stopped.
        attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(20000, &spec));
        if (pa_stream_connect_record(stream_, source.c_str(), &attr, PA_STREAM_ADJUST_LATENCY) < 0)
            return fail(pulse_error(context_));
        bool ok = run_until([&] {
            auto s = pa_stream_get_state(stream_);
            return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
        });
        if (!ok) return fail("the microphone was released before it started");
        if (pa_stream_get_state(stream_) != PA_STREAM_READY) return fail(pulse_error(context_));
        // From here on on_state() logs a failure; earlier ones are returned by this method
        // instead.
        started_ = true;
        return {};
    }

    void run_until_stopped() {
        // The condition never holds, so only the stop signal or a loop error ends the wait.
        run_until([] { return false; });
    }

    pa_context* context() { return context_; }

private:
    static void on_read(pa_stream* s, size_t, void* self) {
        auto* me = static_cast<CaptureSession*>(self);
        const void* data = nullptr;
        size_t bytes = 0;
        while (pa_stream_readable_size(s) > 0) {
            // Zero bytes means the queue is empty and there is nothing to drop. A hole has a
            // length but no data and must still be dropped, or the next peek would return it
            // again.
            if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
            if (data) me->append(data, bytes);  // a hole (no data) is skipped
            pa_stream_drop(s);
        }
    }

    static void on_state(pa_stream* s, void* self) {
        auto* me = static_cast<CaptureSession*>(self);
        if (me->started_ && pa_stream_get_state(s) == PA_STREAM_FAILED)
            log::error("audio", "audio stream error: {}", pulse_error(me->context_));
    }

    void append(const void* data, size_t bytes) {
        // The other branch can assume 16-bit samples, since run_capture_stream() refuses every
        // format but these two.
        if (format_ == PA_SAMPLE_FLOAT32NE) {
            append_mono_samples(*buffer_, {static_cast<const float*>(data), bytes / sizeof(float)}, channels_);
        } else {
            auto floats = i16_to_float({static_cast<const std::int16_t*>(data), bytes / sizeof(std::int16_t)});
            append_mono_samples(*buffer_, floats, channels_);
        }
    }

    std::shared_ptr<StopSignal> stop_;
    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    std::shared_ptr<SampleBuffer> buffer_;
    unsigned channels_ = 1;
    pa_sample_format_t format_ = PA_SAMPLE_S16NE;
    bool started_ = false;
};

Result<SourceInfo> CaptureSession::default_source() {
    // Filled by the callbacks below, which run on this thread while run_until() iterates.
    struct Query {
        bool done = false;
        std::string name;
        std::optional<SourceInfo> info;
    } q;
    pa_operation* op = pa_context_get_server_info(
        context_,
        [](pa_context*, const pa_server_info* i, void* u) {
            auto* q = static_cast<Query*>(u);
            // Copied, as the server's structure is valid only during the callback.
            if (i && i->default_source_name) q->name = i->default_source_name;
            q->done = true;
        },
        &q);
    if (!op) return fail(kNoMicrophone);
    bool ok = run_until([&] { return q.done; });
    pa_operation_unref(op);
    if (!ok || q.name.empty()) return fail(kNoMicrophone);
    // The same flag serves the second query, which would otherwise count as finished at once.
    q.done = false;
    op = pa_context_get_source_info_by_name(
        context_, q.name.c_str(),
        [](pa_context*, const pa_source_info* i, int eol, void* u) {
            auto* q = static_cast<Query*>(u);
            // The callback comes once for the source and again with a non-zero eol, for the end of
            // the list or for an error. An unknown source thus finishes with info still empty.
            if (eol) {
                q->done = true;
                return;
            }
            if (i && !q->info) q->info = SourceInfo{i->name, i->sample_spec, i->channel_map};
        },
        &q);
    if (!op) return fail(kNoMicrophone);
    ok = run_until([&] { return q.done; });
    pa_operation_unref(op);
    if (!ok || !q.info) return fail(kNoMicrophone);
    return *q.info;
}

Result<CapturedAudio> run_capture_stream(std::shared_ptr<StopSignal> stop, std::promise<Result<ReadyReport>>& ready) {
    // Gives the same error to the waiting start_microphone() and to the thread's result. The ready
    // promise may be set only once, so every path either fails through here or reports success
    // below.
    auto failed = [&](Error e) -> Result<CapturedAudio> {
        ready.set_value(std::unexpected(e));
        return std::unexpected(e);
    };
    auto buffer = std::make_shared<SampleBuffer>();
    std::uint32_t rate = 0;
    {
        // The inner scope destroys the session before the samples are taken, so no callback can
        // append any more.
        CaptureSession session(stop);
        if (auto r = session.connect(); !r) return failed(r.error());
        auto source = session.default_source();
        if (!source) return failed(source.error());
        pa_sample_spec spec = source->spec;
        if (spec.format != PA_SAMPLE_FLOAT32NE && spec.format != PA_SAMPLE_S16NE)
            return failed(Error{std::string("unsupported sample format ") + pa_sample_format_to_string(spec.format)});
        rate = spec.rate;
        if (auto r = session.open_stream(source->name, spec, source->map, buffer); !r) return failed(r.error());
        ready.set_value(ReadyReport{rate, buffer});
        session.run_until_stopped();
    }
    CapturedAudio out;
    out.sample_rate = rate;
    // The recording shares this buffer, and its level or length may be read at this moment. After
    // the exchange the buffer is empty.
    std::lock_guard lock(buffer->mutex);
    out.samples = std::exchange(buffer->samples, {});
    return out;
}

struct PulseRecording final : MicRecording {
    std::shared_ptr<StopSignal> stop_signal;
    std::optional<std::thread> thread;
    std::future<Result<CapturedAudio>> result;

    // Detaches instead of joining, so dropping a recording does not wait. The thread holds its own
    // references to the signal and the buffer and can finish alone. After stop() there is no
    // thread left to detach.
    ~PulseRecording() override {
        if (stop_signal) stop_signal->fire();
        if (thread && thread->joinable()) thread->detach();
    }

    Result<CapturedAudio> stop() override {
        // Fired before the join, which would otherwise wait for a loop that has no reason to end.
        stop_signal->fire();
        if (thread && thread->joinable()) thread->join();
        thread.reset();
        try {
            return result.get();
        } catch (...) {
            return fail("recorder thread panicked");
        }
    }
};

}  // namespace

Result<std::shared_ptr<MicRecording>> start_microphone() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(6);
    auto stop = std::make_shared<StopSignal>();
    auto ready = std::make_shared<std::promise<Result<ReadyReport>>>();
    auto ready_future = ready->get_future();
    std::promise<Result<CapturedAudio>> result;
    auto result_future = result.get_future();
    // The thread owns the result promise and shares the signal, so both outlive this call if it
    // gives up. A std::thread must not be destroyed while joinable: each way out detaches it or
    // moves it into the recording.
    std::thread thread([stop, ready, result = std::move(result)]() mutable {
        try {
            result.set_value(run_capture_stream(stop, *ready));
        } catch (...) {
            result.set_value(fail("recorder thread panicked"));
        }
    });
    auto give_up = [&](Error e) -> Result<std::shared_ptr<MicRecording>> {
        // A stream that opens later finds its stop already fired and ends at once.
        stop->fire();
        thread.detach();
        return std::unexpected(std::move(e));
    };
    // One fixed deadline covers connecting, the source lookup and opening the stream together.
    if (ready_future.wait_until(deadline) != std::future_status::ready) return give_up(Error{"microphone did not start in time"});
    Result<ReadyReport> report = fail("microphone did not start in time");
    try {
        report = ready_future.get();
    } catch (const std::future_error&) {  // the thread ended without a report
    }
    if (!report) return give_up(report.error());
    auto rec = std::make_shared<PulseRecording>();
    rec->stop_signal = stop;
    rec->buffer = report->buffer;
    rec->thread = std::move(thread);
    rec->result = std::move(result_future);
    rec->sample_rate = report->sample_rate;
    // Counting starts at 1, so the default serial 0 never belongs to a started recording.
    rec->serial = g_next_serial++;
    return rec;
}

}  // namespace harlum
