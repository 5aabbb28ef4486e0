// record-system-audio: records what this computer plays (the monitor of the default output) into
// a 16-bit stereo WAV at 48 kHz until its stop file appears, its time limit passes or the capture
// fails. The microphone is not part of it.
#include <fcntl.h>
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/files.hpp"
#include "commands.hpp"
#include "output_file.hpp"

namespace trellick {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::uint32_t kRate = 48000;
constexpr std::uint16_t kChannels = 2;
constexpr std::uint32_t kFrameBytes = kChannels * 2;
constexpr std::uint32_t kHeaderBytes = 44;
// A recording longer than this is cut there: far beyond any meeting, and it keeps the deadline
// arithmetic finite.
constexpr double kLongestSeconds = 30.0 * 24 * 3600;
constexpr double kFirstSoundWait = 3;

void put_u16(unsigned char* at, std::uint16_t v) {
    at[0] = v & 0xff;
    at[1] = v >> 8;
}
void put_u32(unsigned char* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = (v >> (8 * i)) & 0xff;
}

std::array<unsigned char, kHeaderBytes> wav_header(std::uint64_t data_bytes) {
    // The sizes saturate rather than wrap: a reader then takes the file to its end.
    auto data = static_cast<std::uint32_t>(std::min<std::uint64_t>(data_bytes, 0xffffffffu - 36));
    std::array<unsigned char, kHeaderBytes> h{};
    std::memcpy(h.data(), "RIFF", 4);
    put_u32(h.data() + 4, 36 + data);
    std::memcpy(h.data() + 8, "WAVEfmt ", 8);
    put_u32(h.data() + 16, 16);
    put_u16(h.data() + 20, 1);
    put_u16(h.data() + 22, kChannels);
    put_u32(h.data() + 24, kRate);
    put_u32(h.data() + 28, kRate * kFrameBytes);
    put_u16(h.data() + 32, kFrameBytes);
    put_u16(h.data() + 34, 16);
    std::memcpy(h.data() + 36, "data", 4);
    put_u32(h.data() + 40, data);
    return h;
}

// The output file and what was written to it. Touched only on the sound server's loop thread
// while recording, and on the main thread once that thread has been joined.
struct Sink {
    std::string path;
    int fd = -1;
    bool closed = false;
    std::uint64_t data_bytes = 0;
    std::uint64_t header_bytes = 0;  // the data size the header on disk names
    Clock::time_point header_written{};
    std::atomic<std::int64_t> frames{0};
    std::atomic<bool> failed{false};
    std::atomic<bool> begun{false};  // the sound server has delivered its first audio
    std::mutex error_mutex;
    std::string error;

    void set_error(std::string text) {
        {
            std::lock_guard lock(error_mutex);
            error = std::move(text);
        }
        failed = true;
    }
    std::string error_text() {
        std::lock_guard lock(error_mutex);
        return error;
    }

    // The header is brought up to date about once a second, so that a recorder killed without
    // warning still leaves a file whose sizes cover nearly everything written.
    void update_header(bool force) {
        if (fd < 0 || (!force && header_bytes == data_bytes)) return;
        auto now = Clock::now();
        if (!force && now - header_written < 1s) return;
        auto h = wav_header(data_bytes);
        if (::pwrite(fd, h.data(), h.size(), 0) == static_cast<ssize_t>(h.size())) header_bytes = data_bytes;
        header_written = now;
    }

    void write(const void* data, size_t bytes) {
        if (closed || failed) return;
        if (fd < 0) {
            fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0) {
                set_error(std::string("cannot create file: ") + harlum::files::errno_text(errno));
                return;
            }
            auto h = wav_header(0);
            if (::write(fd, h.data(), h.size()) != static_cast<ssize_t>(h.size())) {
                set_error(std::string("write failed: ") + harlum::files::errno_text(errno));
                return;
            }
            header_written = Clock::now();
        }
        // Whole frames only: a partial frame would shift every later sample between channels.
        bytes -= bytes % kFrameBytes;
        const auto* p = static_cast<const unsigned char*>(data);
        size_t left = bytes;
        while (left > 0) {
            ssize_t n = ::write(fd, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                set_error(std::string("write failed: ") + harlum::files::errno_text(n < 0 ? errno : ENOSPC));
                // What reached the file counts; the header follows it.
                data_bytes += (bytes - left) - (bytes - left) % kFrameBytes;
                frames = static_cast<std::int64_t>(data_bytes / kFrameBytes);
                return;
            }
            p += n;
            left -= static_cast<size_t>(n);
        }
        data_bytes += bytes;
        frames = static_cast<std::int64_t>(data_bytes / kFrameBytes);
        update_header(false);
    }

    void close() {
        closed = true;
        if (fd < 0) return;
        update_header(true);
        ::close(fd);
        fd = -1;
    }
};

struct Capture {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    Sink sink;
};

void on_context_state(pa_context* c, void* user) {
    auto* cap = static_cast<Capture*>(user);
    auto state = pa_context_get_state(c);
    if (state == PA_CONTEXT_FAILED && cap->stream)
        cap->sink.set_error(std::string("the sound server went away: ") + pa_strerror(pa_context_errno(c)));
    pa_threaded_mainloop_signal(cap->loop, 0);
}

void on_stream_state(pa_stream* s, void* user) {
    auto* cap = static_cast<Capture*>(user);
    if (pa_stream_get_state(s) == PA_STREAM_FAILED && !cap->sink.closed)
        cap->sink.set_error(std::string("the sound stream stopped: ") + pa_strerror(pa_context_errno(cap->context)));
    pa_threaded_mainloop_signal(cap->loop, 0);
}

void on_read(pa_stream* s, size_t, void* user) {
    auto* cap = static_cast<Capture*>(user);
    const void* data = nullptr;
    size_t bytes = 0;
    while (pa_stream_readable_size(s) > 0) {
        if (pa_stream_peek(s, &data, &bytes) < 0) {
            cap->sink.set_error(std::string("the sound stream stopped: ") + pa_strerror(pa_context_errno(cap->context)));
            return;
        }
        if (bytes == 0) return;
        cap->sink.begun = true;
        // A hole (no data for a stretch) is skipped: there is nothing to write for it.
        if (data) cap->sink.write(data, bytes);
        pa_stream_drop(s);
    }
}

[[noreturn]] void unavailable(Capture& cap, const std::string& reason) {
    pa_threaded_mainloop_unlock(cap.loop);
    pa_threaded_mainloop_stop(cap.loop);
    fail_with_code("system audio unavailable: " + reason, kExitCaptureRefused);
}

// Connects to the sound server and starts recording the default output's monitor; any failure
// ends the process with exit status 6.
void start_capture(Capture& cap) {
    cap.loop = pa_threaded_mainloop_new();
    if (!cap.loop) fail_with_code("system audio unavailable: cannot create the sound loop", kExitCaptureRefused);
    cap.context = pa_context_new(pa_threaded_mainloop_get_api(cap.loop), "trellick");
    if (!cap.context) fail_with_code("system audio unavailable: cannot create a sound context", kExitCaptureRefused);
    pa_context_set_state_callback(cap.context, on_context_state, &cap);
    if (pa_threaded_mainloop_start(cap.loop) < 0)
        fail_with_code("system audio unavailable: cannot start the sound loop", kExitCaptureRefused);
    pa_threaded_mainloop_lock(cap.loop);
    if (pa_context_connect(cap.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        unavailable(cap, pa_strerror(pa_context_errno(cap.context)));
    auto give_up = Clock::now() + 10s;
    for (;;) {
        auto state = pa_context_get_state(cap.context);
        if (state == PA_CONTEXT_READY) break;
        if (!PA_CONTEXT_IS_GOOD(state)) unavailable(cap, pa_strerror(pa_context_errno(cap.context)));
        if (Clock::now() > give_up) unavailable(cap, "the sound server does not answer");
        pa_threaded_mainloop_wait(cap.loop);
    }
    pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, kChannels};
    cap.stream = pa_stream_new(cap.context, "system audio", &spec, nullptr);
    if (!cap.stream) unavailable(cap, pa_strerror(pa_context_errno(cap.context)));
    pa_stream_set_state_callback(cap.stream, on_stream_state, &cap);
    pa_stream_set_read_callback(cap.stream, on_read, &cap);
    // Short fragments: the server then keeps the output's latency short too. With a long one an
    // idle output renders far ahead, its monitor delivers nothing for a second or two, and the
    // start of a sound that begins meanwhile is lost when the output rewinds.
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.fragsize = kRate / 50 * kFrameBytes;
    if (pa_stream_connect_record(cap.stream, "@DEFAULT_MONITOR@", &attr, PA_STREAM_ADJUST_LATENCY) < 0)
        unavailable(cap, pa_strerror(pa_context_errno(cap.context)));
    for (;;) {
        auto state = pa_stream_get_state(cap.stream);
        if (state == PA_STREAM_READY) break;
        if (!PA_STREAM_IS_GOOD(state)) unavailable(cap, pa_strerror(pa_context_errno(cap.context)));
        if (Clock::now() > give_up) unavailable(cap, "the sound server does not answer");
        pa_threaded_mainloop_wait(cap.loop);
    }
    pa_threaded_mainloop_unlock(cap.loop);
}

// Stops the stream, joins the loop thread, and only then closes the file.
void stop_capture(Capture& cap) {
    pa_threaded_mainloop_lock(cap.loop);
    cap.sink.closed = true;
    if (cap.stream) pa_stream_disconnect(cap.stream);
    pa_threaded_mainloop_unlock(cap.loop);
    pa_threaded_mainloop_stop(cap.loop);
    cap.sink.close();
    if (cap.stream) pa_stream_unref(cap.stream);
    pa_context_disconnect(cap.context);
    pa_context_unref(cap.context);
    pa_threaded_mainloop_free(cap.loop);
}

}  // namespace

Json cmd_record_system_audio() {
    auto out = option_value("--out");
    if (!out) fail_with_code("usage: record-system-audio --out file.wav [--stop-file path] [--max-seconds 3600]");
    auto stop_file = option_value("--stop-file");
    double max_seconds = std::clamp(decimal_option("--max-seconds", 3600), 0.0, kLongestSeconds);

    // The file is opened (through a link, if it is one) and emptied only when the first sound
    // arrives: a recorder that cannot start leaves whatever is there as it was.
    if (auto ok = refuse_non_regular(*out); !ok) fail_with_code(ok.error().message);
    Capture cap;
    cap.sink.path = *out;
    start_capture(cap);
    // "recording" is announced once sound is really arriving, so what plays from then on is in
    // the file. A server that delivers nothing for a while (an output that sleeps) is taken as
    // recording all the same.
    wait_until([&] { return cap.sink.begun.load() || cap.sink.failed.load(); }, kFirstSoundWait);
    emit_json_line(Json{{"event", "recording"}, {"path", *out}});

    auto started = Clock::now();
    auto deadline = started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(max_seconds));
    // Looked at ten times a second: a stop is noticed at once, and the recorder stays idle
    // between the sound server's deliveries.
    auto give_up = deadline + 5s;
    while (!(Clock::now() > deadline || stop_file_present(stop_file) || cap.sink.failed) && Clock::now() < give_up)
        std::this_thread::sleep_for(100ms);
    stop_capture(cap);
    remove_stop_file(stop_file);

    std::int64_t frames = cap.sink.frames;
    if (cap.sink.failed && frames == 0) fail_with_code("capture error: " + cap.sink.error_text());
    Json answer{{"path", *out}, {"duration", static_cast<double>(frames) / kRate}, {"frames", frames}};
    // The frames written are kept, but a recording cut short by a failure must not pass as whole.
    if (cap.sink.failed) answer["error"] = cap.sink.error_text();
    return answer;
}

}  // namespace trellick
