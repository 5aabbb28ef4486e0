/*
 * Asks the PulseAudio server whether playback has somewhere to go. sound_output_ready makes a
 * Probe for one call; run() connects, waits for the context to be ready, asks for the default
 * sink's name and then looks that sink up, each step needing the one before. The answers arrive in
 * callbacks that fire while run_until turns the main loop, so they run on the calling thread and
 * need no lock.
 */
#include "platform/sound_output.hpp"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <string>

#include "base/locale.hpp"
#include "base/sound_words.hpp"

namespace harlum {

namespace {

class Probe {
public:
    Probe() : loop_(pa_mainloop_new()) {}
    ~Probe() {
        // The context goes before the loop because it uses the loop's API. Either pointer is null
        // when it could not be created or run() stopped earlier.
        if (context_) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        if (loop_) pa_mainloop_free(loop_);
    }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    Result<void> run() {
        if (!loop_) return none(sound_words::no_output("the sound system could not be started"));
        context_ = pa_context_new(pa_mainloop_get_api(loop_), "Harlum");
        if (!context_) return none(sound_words::no_output("the sound system could not be started"));
        // never start a sound server of our own: without one nothing would be heard anyway
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return none_from_server();
        // Ends on a failed or terminated state too, so a refused connection is reported without
        // waiting for the deadline; the state is read again below to tell the cases apart.
        if (!run_until([&] {
                auto s = pa_context_get_state(context_);
                return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
            }))
            return no_server();
        if (pa_context_get_state(context_) != PA_CONTEXT_READY) return none_from_server();
        struct Query {
            bool done = false;
            std::string sink;
            bool found = false;
        } q;
        pa_operation* op = pa_context_get_server_info(
            context_,
            [](pa_context*, const pa_server_info* i, void* u) {
                auto* q = static_cast<Query*>(u);
                // The string belongs to the library and lasts only for the callback, so it is
                // copied. A null reply leaves sink empty, which reads as no device.
                if (i && i->default_sink_name) q->sink = i->default_sink_name;
                q->done = true;
            },
            &q);
        if (!op) return none_from_server();
        bool answered = run_until([&] { return q.done; });
        pa_operation_unref(op);
        if (!answered) return no_server();
        if (q.sink.empty()) return none(sound_words::kNoDevice);
        // Without this reset the next wait would end at once on the first query's answer.
        q.done = false;
        op = pa_context_get_sink_info_by_name(
            context_, q.sink.c_str(),
            [](pa_context*, const pa_sink_info* i, int eol, void* u) {
                auto* q = static_cast<Query*>(u);
                // The end of the list comes as a separate call with eol set. A failed lookup also
                // sets eol, without a sink, so found stays false.
                if (eol) q->done = true;
                else if (i) q->found = true;
            },
            &q);
        if (!op) return none_from_server();
        answered = run_until([&] { return q.done; });
        pa_operation_unref(op);
        if (!answered) return no_server();
        if (!q.found) return none(sound_words::kNoDevice);
        return {};
    }

private:
    static Result<void> none(std::string_view sentence) { return fail(ErrorKind::unavailable, std::string(sentence)); }
    static Result<void> no_server() {
        return fail_missing(ErrorKind::unavailable, std::string(lacks::kSoundServer), std::string(sound_words::kNoServer));
    }
    // A server that refused, never answered or went away is no server; anything else keeps
    // the sound system's words.
    Result<void> none_from_server() const {
        int err = pa_context_errno(context_);
        if (err == PA_ERR_CONNECTIONREFUSED || err == PA_ERR_TIMEOUT || err == PA_ERR_CONNECTIONTERMINATED)
            return no_server();
        EnglishMessages english;
        return none(sound_words::no_output(pa_strerror(err)));
    }

    // Checks the condition before each turn of the loop, so one already met returns without
    // waiting. False means that the time ran out or the loop failed.
    bool run_until(const auto& done) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            // wake at least every 100 ms to look at the clock
            if (pa_mainloop_prepare(loop_, 100'000) < 0 || pa_mainloop_poll(loop_) < 0 || pa_mainloop_dispatch(loop_) < 0)
                return false;
        }
        return true;
    }

    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
};

}  // namespace

Result<void> sound_output_ready() {
    Probe probe;
    return probe.run();
}

}  // namespace harlum
