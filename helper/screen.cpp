// record-screen: records one monitor of the X display, or a rectangle of it, with the cursor and
// what the computer plays (and the microphone with --mic) into a fragmented MP4 (H.264 + AAC),
// until the stop file appears, the time limit passes, SIGTERM arrives, the parent goes away or
// the recorder fails. Every fragment is complete on disk, so a killed recorder leaves a playable
// file up to its last second.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/time.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "commands.hpp"
#include "output_file.hpp"

namespace trellick {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kUsage =
    "record-screen --out file.mp4 [--stop-file path] [--max-seconds 7200] [--mic] [--display 0] [--region x,y,w,h]";
constexpr int kFps = 30;
// The picture's timestamps are in milliseconds: each frame keeps the moment it was grabbed
// instead of being rounded to a slot of the frame rate.
constexpr int kVideoTicks = 1000;
constexpr int kSampleRate = 48000;
constexpr double kLongestSide = 2560;
constexpr const char* kNoSound = "no sound server is running: the recording has no sound";

volatile sig_atomic_t g_signalled = 0;
pid_t g_parent = 0;

void on_terminate(int) { g_signalled = 1; }
// PR_SET_PDEATHSIG fires when the thread that started us ends, not only the process: only a
// parent that is really gone ends the recording.
void on_parent_death(int) {
    if (getppid() != g_parent) g_signalled = 1;
}

std::string av_text(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, buf, sizeof buf);
    return buf;
}

struct Rect {
    double x = 0, y = 0, w = 0, h = 0;
};

// Four numbers with a width and height above 8, else none (the whole monitor is recorded).
std::optional<Rect> parse_region(const std::string& text) {
    std::vector<double> numbers;
    for (const auto& piece : comma_list(text, true)) {
        auto n = parse_decimal(piece);
        if (n && std::isfinite(*n)) numbers.push_back(*n);
    }
    if (numbers.size() != 4 || !(numbers[2] > 8) || !(numbers[3] > 8)) return std::nullopt;
    return Rect{numbers[0], numbers[1], numbers[2], numbers[3]};
}

// The region clipped to a monitor of the given size; none when too little of it is on the monitor.
std::optional<Rect> clip_region(const Rect& r, double width, double height) {
    double x0 = std::max(0.0, r.x), y0 = std::max(0.0, r.y);
    double x1 = std::min(width, r.x + r.w), y1 = std::min(height, r.y + r.h);
    if (x1 - x0 < 2 || y1 - y0 < 2) return std::nullopt;
    return Rect{x0, y0, x1 - x0, y1 - y0};
}

int even_side(double v) {
    int s = static_cast<int>(v);
    if (s < 3) s = 2;
    return s & ~1;
}

struct Monitor {
    int x = 0, y = 0, width = 0, height = 0;
};

// The XRandR monitors of the display (the root window when it lists none).
std::vector<Monitor> list_monitors(Display* dpy) {
    std::vector<Monitor> out;
    int event_base = 0, error_base = 0, count = 0;
    if (XRRQueryExtension(dpy, &event_base, &error_base)) {
        if (XRRMonitorInfo* info = XRRGetMonitors(dpy, DefaultRootWindow(dpy), True, &count)) {
            for (int i = 0; i < count; ++i) out.push_back({info[i].x, info[i].y, info[i].width, info[i].height});
            XRRFreeMonitors(info);
        }
    }
    if (out.empty()) {
        int screen = DefaultScreen(dpy);
        out.push_back({0, 0, DisplayWidth(dpy, screen), DisplayHeight(dpy, screen)});
    }
    return out;
}

// The packets of every encoder go into one muxer; writes take turns.
struct Muxer {
    AVFormatContext* fmt = nullptr;
    std::mutex mutex;
    std::string error;

    Muxer() = default;
    Muxer(const Muxer&) = delete;
    Muxer& operator=(const Muxer&) = delete;
    ~Muxer() {
        if (!fmt) return;
        avio_closep(&fmt->pb);
        avformat_free_context(fmt);
    }

    void write(AVPacket* pkt, AVCodecContext* enc, AVStream* st) {
        av_packet_rescale_ts(pkt, enc->time_base, st->time_base);
        pkt->stream_index = st->index;
        std::lock_guard lock(mutex);
        if (int r = av_interleaved_write_frame(fmt, pkt); r < 0 && error.empty()) error = "cannot write the movie: " + av_text(r);
    }
};

// Sends a frame (nullptr drains) and writes every packet the encoder gives back.
void encode(AVCodecContext* enc, AVFrame* frame, Muxer& mux, AVStream* st) {
    if (avcodec_send_frame(enc, frame) < 0) return;
    AVPacket* pkt = av_packet_alloc();
    while (avcodec_receive_packet(enc, pkt) >= 0) {
        // The encoder leaves a frame's length open when its clock is finer than the frame rate.
        if (pkt->duration <= 0 && enc->codec_type == AVMEDIA_TYPE_VIDEO)
            pkt->duration = av_rescale_q(1, AVRational{1, kFps}, enc->time_base);
        mux.write(pkt, enc, st);
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
}

// Picture and sound are placed on one timeline: the steady clock, from the moment the first
// frame was grabbed. Their own timestamps only say when a packet was captured; counting frames or
// samples instead would let a source that starts late or drops data drift away from the other.
std::int64_t now_ns() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

// When the grabber took a frame, on the steady clock: it stamps frames with the monotonic clock
// (the steady clock's own) when it took them; another stamp counts as taken now.
std::int64_t grabbed_ns(const AVPacket* pkt, AVRational time_base) {
    std::int64_t now = now_ns();
    if (pkt->pts == AV_NOPTS_VALUE) return now;
    std::int64_t age_us = av_gettime_relative() - av_rescale_q(pkt->pts, time_base, AV_TIME_BASE_Q);
    if (age_us < 0 || age_us > 5'000'000) return now;
    return now - age_us * 1000;
}

struct Shared {
    std::atomic<bool> stopping{false};
    // The picture has ended: the sound goes on no further than video_end.
    std::atomic<bool> video_done{false};
    std::atomic<bool> started{false};
    std::atomic<long> frames{0};
    std::atomic<std::int64_t> origin_ns{-1};  // when the first frame was grabbed
    std::atomic<std::int64_t> video_end{0};   // the end of the last frame, in ticks
    // When the recording was told to end, in ticks (-1 until then): both streams end there, however
    // far behind a busy machine left the picture.
    std::atomic<std::int64_t> end_ticks{-1};
    std::mutex error_mutex;
    std::string error;

    void fail(std::string text) {
        std::lock_guard lock(error_mutex);
        if (error.empty()) error = std::move(text);
    }
    std::string failure() {
        std::lock_guard lock(error_mutex);
        return error;
    }
};

struct Video {
    AVFormatContext* in = nullptr;
    AVPacket* first = nullptr;  // grabbed before the output was opened
    AVCodecContext* enc = nullptr;
    AVStream* st = nullptr;  // the muxer's
    int in_w = 0, in_h = 0;

    Video() = default;
    Video(const Video&) = delete;
    Video& operator=(const Video&) = delete;
    ~Video() {
        av_packet_free(&first);
        avcodec_free_context(&enc);
        avformat_close_input(&in);
    }
};

void video_loop(Video& v, Muxer& mux, Shared& shared) {
    AVStream* src = v.in->streams[0];
    auto in_fmt = static_cast<AVPixelFormat>(src->codecpar->format);
    SwsContext* sws = sws_getContext(v.in_w, v.in_h, in_fmt, v.enc->width, v.enc->height, AV_PIX_FMT_YUV420P,
                                     SWS_BILINEAR, nullptr, nullptr, nullptr);
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = v.enc->width;
    frame->height = v.enc->height;
    if (!sws || av_frame_get_buffer(frame, 0) < 0) {
        shared.fail("cannot convert the screen's pixels");
        shared.stopping = true;
    }
    AVPacket* pkt = v.first;
    v.first = nullptr;
    if (!pkt) pkt = av_packet_alloc();
    int64_t last = -1;
    std::int64_t last_at = -1;
    constexpr std::int64_t kFrameNs = 1'000'000'000 / kFps;
    for (bool primed = pkt->data != nullptr; !shared.stopping; primed = false) {
        int r = primed ? 0 : av_read_frame(v.in, pkt);
        if (r == AVERROR(EAGAIN)) continue;
        if (r < 0) {
            shared.fail("the screen capture stopped: " + av_text(r));
            break;
        }
        const uint8_t* planes[4] = {};
        int lines[4] = {};
        if (av_image_fill_arrays(const_cast<uint8_t**>(planes), lines, pkt->data, in_fmt, v.in_w, v.in_h, 1) >= 0 &&
            av_frame_make_writable(frame) >= 0) {
            std::int64_t at = grabbed_ns(pkt, src->time_base);
            std::int64_t origin = shared.origin_ns.load();
            if (origin < 0) {
                origin = at;
                shared.origin_ns = at;
            }
            // The grabber hands over the frames it owes in a burst after a stall (its schedule
            // starts when it is opened, well before this loop): such frames are the same picture
            // and are dropped rather than spread over the time that follows, which would set the
            // picture behind the sound for good.
            if (last_at >= 0 && at - last_at < kFrameNs / 2) {
                av_packet_unref(pkt);
                continue;
            }
            last_at = at;
            frame->pts = std::max(av_rescale(at - origin, kVideoTicks, 1'000'000'000), last + 1);
            last = frame->pts;
            shared.video_end = last + kVideoTicks / kFps;
            sws_scale(sws, planes, lines, 0, v.in_h, frame->data, frame->linesize);
            encode(v.enc, frame, mux, v.st);
            ++shared.frames;
            shared.started = true;
        }
        av_packet_unref(pkt);
    }
    // Frames the grabber could not deliver before the end (a busy machine drops them) are the
    // last picture held: it is given again at the end, so that the picture lasts as long as the
    // sound recorded meanwhile.
    constexpr std::int64_t kFrameTicks = kVideoTicks / kFps;
    if (std::int64_t end = shared.end_ticks.load(); last >= 0 && end - kFrameTicks > last) {
        frame->pts = end - kFrameTicks;
        encode(v.enc, frame, mux, v.st);
        shared.video_end = end;
    }
    encode(v.enc, nullptr, mux, v.st);
    av_packet_free(&pkt);
    av_frame_free(&frame);
    sws_freeContext(sws);
}

// The sound: one or two PulseAudio sources through a filter graph (amix for two) into AAC.
struct Audio {
    std::vector<AVFormatContext*> inputs;
    std::vector<AVFilterContext*> sources;
    AVFilterGraph* graph = nullptr;
    AVFilterContext* sink = nullptr;
    AVCodecContext* enc = nullptr;
    AVStream* st = nullptr;  // the muxer's
    std::mutex mutex;  // the graph and the encoder

    Audio() = default;
    Audio(const Audio&) = delete;
    Audio& operator=(const Audio&) = delete;
    ~Audio() {
        avfilter_graph_free(&graph);
        avcodec_free_context(&enc);
        for (auto*& in : inputs) avformat_close_input(&in);
    }
};

void drain_audio(Audio& a, Muxer& mux) {
    AVFrame* out = av_frame_alloc();
    while (av_buffersink_get_frame(a.sink, out) >= 0) {
        encode(a.enc, out, mux, a.st);
        av_frame_unref(out);
    }
    av_frame_free(&out);
}

// One sound input's place on the recording's timeline: the position of its next sample.
// A read that took this long waited for the sound server rather than finding a packet buffered.
constexpr std::int64_t kFreshReadNs = 4'000'000;

struct AudioTrack {
    std::int64_t next = 0;
    int rate = kSampleRate;
    int channels = 2;
};

// Hands samples (nullptr: silence) at the track's position to the filter graph; a graph that
// refuses them ends the recording with its reason.
bool add_samples(Audio& a, size_t index, AudioTrack& track, const uint8_t* data, std::int64_t count, Muxer& mux,
                 Shared& shared) {
    // Past the end nothing is taken: sound read while the picture finishes would outlast it.
    if (std::int64_t end = shared.end_ticks.load(); end >= 0)
        count = std::min(count, av_rescale(end, track.rate, kVideoTicks) - track.next);
    if (shared.video_done) count = std::min(count, av_rescale(shared.video_end.load(), track.rate, kVideoTicks) - track.next);
    AVFrame* frame = av_frame_alloc();
    bool ok = frame != nullptr;
    // Silence goes in pieces of a second at most.
    for (std::int64_t done = 0; ok && done < count;) {
        std::int64_t n = data ? count : std::min<std::int64_t>(count - done, track.rate);
        frame->format = AV_SAMPLE_FMT_S16;
        frame->sample_rate = track.rate;
        av_channel_layout_default(&frame->ch_layout, track.channels);
        frame->nb_samples = static_cast<int>(n);
        if (av_frame_get_buffer(frame, 0) < 0) {
            ok = false;
            break;
        }
        size_t bytes = static_cast<size_t>(n) * 2 * track.channels;
        if (data) std::memcpy(frame->data[0], data, bytes);
        else std::memset(frame->data[0], 0, bytes);
        frame->pts = track.next;
        std::lock_guard lock(a.mutex);
        if (int r = av_buffersrc_add_frame(a.sources[index], frame); r < 0) {
            shared.fail("the sound could not be mixed: " + av_text(r));
            ok = false;
        } else {
            drain_audio(a, mux);
        }
        av_frame_unref(frame);
        track.next += n;
        done += n;
    }
    av_frame_free(&frame);
    return ok;
}

void audio_loop(Audio& a, size_t index, AudioTrack& track, Muxer& mux, Shared& shared) {
    AVFormatContext* in = a.inputs[index];
    AVPacket* pkt = av_packet_alloc();
    const int frame_bytes = 2 * track.channels;
    // Smaller differences between when a packet was read and its place are the reads' own jitter;
    // the first packet is placed exactly.
    const std::int64_t slack = track.rate * 80 / 1000;
    bool placed = false;
    while (!shared.video_done) {
        std::int64_t asked = now_ns();
        int r = av_read_frame(in, pkt);
        if (r == AVERROR(EAGAIN)) continue;
        if (r < 0) {
            shared.fail("the sound capture stopped: " + av_text(r));
            break;
        }
        // The sound input's own stamps follow the sound server's latency reports, which a monitor of
        // an output that renders ahead gets wrong by a good part of a second. A packet the read had
        // to wait for ends when it arrives (the input asks for short fragments); one that was
        // waiting in the buffer follows the one before it and says nothing about the time.
        std::int64_t arrived = now_ns();
        bool fresh = arrived - asked >= kFreshReadNs;
        std::int64_t count = pkt->size / frame_bytes;
        std::int64_t at = arrived - count * 1'000'000'000 / track.rate;
        std::int64_t origin = shared.origin_ns.load();
        const uint8_t* data = pkt->data;
        // Sound from before the first frame is not part of the recording, nor is what waited in
        // the buffer before the first packet whose time is known.
        if (!fresh && placed) {
            if (!add_samples(a, index, track, data, count, mux, shared)) break;
        } else if (fresh && origin >= 0 && count > 0) {
            std::int64_t place = av_rescale(at - origin, track.rate, 1'000'000'000);
            std::int64_t skip = 0;
            std::int64_t allowed = placed ? slack : 0;
            placed = true;
            if (place > track.next + allowed) {
                // The input delivered nothing for a while (an idle output does): silence fills it.
                if (!add_samples(a, index, track, nullptr, place - track.next, mux, shared)) break;
            } else if (place < track.next - allowed) {
                skip = std::min(count, track.next - place);
            }
            if (count > skip && !add_samples(a, index, track, data + skip * frame_bytes, count - skip, mux, shared)) break;
        }
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
}

AVFormatContext* open_pulse(const char* source, std::string& why) {
    const AVInputFormat* pulse = av_find_input_format("pulse");
    if (!pulse) {
        why = "this build has no PulseAudio input";
        return nullptr;
    }
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "sample_rate", "48000", 0);
    av_dict_set(&opts, "channels", "2", 0);
    av_dict_set(&opts, "fragment_size", "9600", 0);  // 50 ms: short waits at the stop
    AVFormatContext* in = nullptr;
    int r = avformat_open_input(&in, source, pulse, &opts);
    av_dict_free(&opts);
    if (r < 0) {
        why = av_text(r);
        return nullptr;
    }
    return in;
}

bool build_audio_graph(Audio& a) {
    a.graph = avfilter_graph_alloc();
    const AVFilter* abuffer = avfilter_get_by_name("abuffer");
    AVFilterInOut* outputs = nullptr;
    for (size_t i = 0; i < a.inputs.size(); ++i) {
        AVCodecParameters* par = a.inputs[i]->streams[0]->codecpar;
        int channels = par->ch_layout.nb_channels > 0 ? par->ch_layout.nb_channels : 2;
        std::string args = "time_base=1/" + std::to_string(par->sample_rate) + ":sample_rate=" + std::to_string(par->sample_rate) +
                           ":sample_fmt=s16:channel_layout=" + (channels == 1 ? "mono" : "stereo");
        AVFilterContext* src = nullptr;
        std::string name = "in" + std::to_string(i);
        if (avfilter_graph_create_filter(&src, abuffer, name.c_str(), args.c_str(), nullptr, a.graph) < 0) return false;
        a.sources.push_back(src);
        AVFilterInOut* io = avfilter_inout_alloc();
        io->name = av_strdup(name.c_str());
        io->filter_ctx = src;
        io->pad_idx = 0;
        io->next = outputs;
        outputs = io;
    }
    if (avfilter_graph_create_filter(&a.sink, avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr, a.graph) < 0)
        return false;
    AVFilterInOut* inputs = avfilter_inout_alloc();
    inputs->name = av_strdup("out");
    inputs->filter_ctx = a.sink;
    inputs->pad_idx = 0;
    inputs->next = nullptr;
    std::string format = "aformat=sample_fmts=fltp:sample_rates=48000:channel_layouts=stereo[out]";
    std::string desc = a.inputs.size() == 2 ? "[in0][in1]amix=inputs=2:duration=longest:dropout_transition=0," + format
                                            : "[in0]" + format;
    int r = avfilter_graph_parse_ptr(a.graph, desc.c_str(), &inputs, &outputs, nullptr);
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    if (r < 0 || avfilter_graph_config(a.graph, nullptr) < 0) return false;
    av_buffersink_set_frame_size(a.sink, a.enc->frame_size);
    return true;
}

AVCodecContext* open_video_encoder(int width, int height, bool global_header) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) return nullptr;
    AVCodecContext* enc = avcodec_alloc_context3(codec);
    enc->width = width;
    enc->height = height;
    enc->pix_fmt = AV_PIX_FMT_YUV420P;
    enc->time_base = AVRational{1, kVideoTicks};
    enc->framerate = AVRational{kFps, 1};
    // A key frame each second: each one closes a fragment, so at most a second is lost on a kill.
    enc->gop_size = kFps;
    if (global_header) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(enc->priv_data, "preset", "veryfast", 0);
    if (avcodec_open2(enc, codec, nullptr) < 0) avcodec_free_context(&enc);
    return enc;
}

AVCodecContext* open_audio_encoder(bool global_header) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec) return nullptr;
    AVCodecContext* enc = avcodec_alloc_context3(codec);
    enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
    enc->sample_rate = kSampleRate;
    av_channel_layout_default(&enc->ch_layout, 2);
    enc->bit_rate = 128000;
    enc->time_base = AVRational{1, kSampleRate};
    if (global_header) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(enc, codec, nullptr) < 0) avcodec_free_context(&enc);
    return enc;
}

std::int64_t file_size(const std::string& path) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    return ec ? 0 : static_cast<std::int64_t>(size);
}

void install_signals() {
    g_parent = getppid();
    struct sigaction sa {};
    sa.sa_handler = on_terminate;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sa.sa_handler = on_parent_death;
    sigaction(SIGUSR1, &sa, nullptr);
    prctl(PR_SET_PDEATHSIG, SIGUSR1);
    if (getppid() != g_parent) g_signalled = 1;  // the parent went before the line above
    signal(SIGPIPE, SIG_IGN);
}

}  // namespace

void cmd_record_screen() {
    auto out = option_value("--out");
    if (!out) fail_with_code(kUsage);
    if (auto ok = refuse_non_regular(*out); !ok) fail_with_code(ok.error().message);
    auto stop_file = option_value("--stop-file");
    double max_seconds = decimal_option("--max-seconds", 7200);
    bool mic = has_flag("--mic");
    std::int64_t display_index = integer_option("--display", 0);
    install_signals();

    const char* session = std::getenv("XDG_SESSION_TYPE");
    if (session && std::string_view(session) == "wayland") fail_with_code("Screen capture needs an X11 session.", kExitCaptureRefused);
    const char* display_name = std::getenv("DISPLAY");
    if (!display_name || !*display_name)
        fail_with_code("screen capture unavailable: no X display (DISPLAY is not set)", kExitCaptureRefused);

    // The output is opened (through a link, if it is one) only once the screen has given a
    // picture: a recorder that cannot start leaves whatever is at the path as it was.
    std::error_code ec;
    if (auto parent = fs::path(*out).parent_path(); !parent.empty()) fs::create_directories(parent, ec);

    Display* dpy = XOpenDisplay(display_name);
    if (!dpy) fail_with_code(std::string("screen capture unavailable: cannot open the X display ") + display_name, kExitCaptureRefused);
    auto monitors = list_monitors(dpy);
    auto index = static_cast<size_t>(std::clamp<std::int64_t>(display_index, 0, static_cast<std::int64_t>(monitors.size()) - 1));
    const Monitor& monitor = monitors[index];

    Rect rect{0, 0, static_cast<double>(monitor.width), static_cast<double>(monitor.height)};
    if (auto region = option_value("--region")) {
        if (auto parsed = parse_region(*region)) {
            auto clipped = clip_region(*parsed, monitor.width, monitor.height);
            if (!clipped) fail_with_code("The chosen region lies outside the screen; choose a region on the screen.");
            rect = *clipped;
        }
    }
    int grab_x = monitor.x + static_cast<int>(rect.x), grab_y = monitor.y + static_cast<int>(rect.y);
    int grab_w = std::max(1, static_cast<int>(rect.w)), grab_h = std::max(1, static_cast<int>(rect.h));
    double factor = std::min(1.0, kLongestSide / std::max(rect.w, rect.h));
    int width = even_side(rect.w * factor), height = even_side(rect.h * factor);

    avdevice_register_all();
    av_log_set_level(AV_LOG_QUIET);
    Video video;
    video.in_w = grab_w;
    video.in_h = grab_h;
    {
        AVDictionary* opts = nullptr;
        av_dict_set(&opts, "framerate", std::to_string(kFps).c_str(), 0);
        av_dict_set(&opts, "video_size", (std::to_string(grab_w) + "x" + std::to_string(grab_h)).c_str(), 0);
        av_dict_set(&opts, "grab_x", std::to_string(grab_x).c_str(), 0);
        av_dict_set(&opts, "grab_y", std::to_string(grab_y).c_str(), 0);
        av_dict_set(&opts, "draw_mouse", "1", 0);
        const AVInputFormat* x11grab = av_find_input_format("x11grab");
        int r = x11grab ? avformat_open_input(&video.in, display_name, x11grab, &opts) : AVERROR_DEMUXER_NOT_FOUND;
        av_dict_free(&opts);
        if (r < 0) fail_with_code("screen capture unavailable: the X display refused the capture: " + av_text(r), kExitCaptureRefused);
        if (avformat_find_stream_info(video.in, nullptr) < 0 || video.in->nb_streams < 1)
            fail_with_code("screen capture unavailable: the X display sent no picture", kExitCaptureRefused);
        video.first = av_packet_alloc();
        auto give_up = Clock::now() + std::chrono::seconds(15);
        do r = av_read_frame(video.in, video.first);
        while (r == AVERROR(EAGAIN) && Clock::now() < give_up && !g_signalled);
        if (r < 0) fail_with_code("recorder error: the screen capture stopped: " + av_text(r), kExitCaptureRefused);
    }
    // Closed only now: a server whose last client leaves resets itself (Xvfb does), and the
    // grabber's connection would fail while it does.
    XCloseDisplay(dpy);

    Audio audio;
    std::string warning;
    {
        std::string why;
        if (AVFormatContext* monitor_in = open_pulse("@DEFAULT_MONITOR@", why)) {
            audio.inputs.push_back(monitor_in);
            if (mic) {
                if (AVFormatContext* mic_in = open_pulse("@DEFAULT_SOURCE@", why)) audio.inputs.push_back(mic_in);
                else warning = "the microphone could not be opened (" + why + "): the recording has only the computer's sound";
            }
        } else {
            warning = kNoSound;
        }
    }

    Muxer mux;
    if (avformat_alloc_output_context2(&mux.fmt, nullptr, "mp4", out->c_str()) < 0 || !mux.fmt)
        fail_with_code("cannot attach the recorder: the MP4 writer is missing");
    bool global_header = mux.fmt->oformat->flags & AVFMT_GLOBALHEADER;
    video.enc = open_video_encoder(width, height, global_header);
    if (!video.enc) fail_with_code("cannot attach the recorder: the H.264 encoder could not be opened");
    video.st = avformat_new_stream(mux.fmt, nullptr);
    avcodec_parameters_from_context(video.st->codecpar, video.enc);
    video.st->time_base = video.enc->time_base;
    if (!audio.inputs.empty()) {
        audio.enc = open_audio_encoder(global_header);
        if (!audio.enc || !build_audio_graph(audio)) {
            for (auto*& in : audio.inputs) avformat_close_input(&in);
            audio.inputs.clear();
            warning = "the sound could not be prepared: the recording has no sound";
        } else {
            audio.st = avformat_new_stream(mux.fmt, nullptr);
            avcodec_parameters_from_context(audio.st->codecpar, audio.enc);
            audio.st->time_base = audio.enc->time_base;
        }
    }
    bool has_audio = !audio.inputs.empty();
    if (int r = avio_open(&mux.fmt->pb, out->c_str(), AVIO_FLAG_WRITE); r < 0)
        fail_with_code("cannot attach the recorder: " + av_text(r));
    mux.fmt->flags |= AVFMT_FLAG_FLUSH_PACKETS;
    {
        AVDictionary* opts = nullptr;
        av_dict_set(&opts, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
        av_dict_set(&opts, "flush_packets", "1", 0);
        int r = avformat_write_header(mux.fmt, &opts);
        av_dict_free(&opts);
        if (r < 0) fail_with_code("cannot attach the recorder: " + av_text(r));
    }

    Shared shared;
    std::thread video_thread([&] { video_loop(video, mux, shared); });
    std::vector<AudioTrack> tracks(audio.inputs.size());
    for (size_t i = 0; i < tracks.size(); ++i) {
        AVCodecParameters* par = audio.inputs[i]->streams[0]->codecpar;
        tracks[i].rate = par->sample_rate > 0 ? par->sample_rate : kSampleRate;
        tracks[i].channels = par->ch_layout.nb_channels > 0 ? par->ch_layout.nb_channels : 2;
    }
    std::vector<std::thread> audio_threads;
    for (size_t i = 0; i < audio.inputs.size(); ++i)
        audio_threads.emplace_back([&, i] { audio_loop(audio, i, tracks[i], mux, shared); });
    // The sound is read until the picture has ended, so that both end together.
    auto stop_threads = [&] {
        if (std::int64_t origin = shared.origin_ns.load(); origin >= 0)
            shared.end_ticks = av_rescale(now_ns() - origin, kVideoTicks, 1'000'000'000);
        shared.stopping = true;
        video_thread.join();
        shared.video_done = true;
        for (auto& t : audio_threads) t.join();
    };

    wait_until([&] { return shared.started.load() || !shared.failure().empty() || g_signalled; }, 15);
    if (!shared.started && !shared.failure().empty()) {
        std::string failure = shared.failure();
        stop_threads();
        avio_closep(&mux.fmt->pb);
        // What was written is no movie; a link stays, the file it names goes.
        if (auto target = resolve_output(*out)) fs::remove(*target, ec);
        fail_with_code("recorder error: " + failure, kExitCaptureRefused);
    }

    auto start = Clock::now();
    Json event{{"event", "recording"}, {"path", *out}, {"width", width}, {"height", height}, {"mic", mic}, {"audio", has_audio}};
    if (!warning.empty()) event["warning"] = warning;
    emit_json_line(event);

    auto deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(max_seconds));
    wait_until(
        [&] {
            return Clock::now() > deadline || stop_file_present(stop_file) || !shared.failure().empty() || g_signalled ||
                   getppid() != g_parent;
        },
        max_seconds + 5);

    stop_threads();
    if (has_audio) {
        // The sound ends with the picture: an input that went quiet before the end is filled up.
        std::int64_t video_end = shared.video_end.load();
        for (size_t i = 0; i < tracks.size(); ++i) {
            std::int64_t end = av_rescale(video_end, tracks[i].rate, kVideoTicks);
            if (tracks[i].next < end) (void)add_samples(audio, i, tracks[i], nullptr, end - tracks[i].next, mux, shared);
        }
        std::lock_guard lock(audio.mutex);
        for (auto* src : audio.sources)
            if (int r = av_buffersrc_add_frame(src, nullptr); r < 0) shared.fail("the sound could not be finished: " + av_text(r));
        drain_audio(audio, mux);
        encode(audio.enc, nullptr, mux, audio.st);
    }
    av_write_trailer(mux.fmt);
    avio_closep(&mux.fmt->pb);
    avformat_close_input(&video.in);
    for (auto*& in : audio.inputs) avformat_close_input(&in);
    remove_stop_file(stop_file);

    std::string failure = shared.failure();
    if (failure.empty()) failure = mux.error;
    auto bytes = file_size(*out);
    if (bytes <= 0) {
        if (!failure.empty()) fail_with_code("recording error: " + failure);
        fail_with_code("nothing was recorded");
    }
    Json answer{{"path", *out},
                {"duration", std::chrono::duration<double>(Clock::now() - start).count()},
                {"bytes", bytes},
                {"width", width},
                {"height", height},
                {"mic", mic},
                {"audio", has_audio},
                {"frames", shared.frames.load()}};
    if (!warning.empty()) answer["warning"] = warning;
    if (!failure.empty()) answer["error"] = failure;
    emit_json_line(answer);
}

}  // namespace trellick
