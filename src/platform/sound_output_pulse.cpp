#include "platform/sound_output.hpp"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <string>


#include "base/locale.hpp"
namespace harlum {

namespace {

class Probe {
public:
    Probe() : loop_(pa_mainloop_new()) {}
    ~Probe() {
        if (context_) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        if (loop_) pa_mainloop_free(loop_);
    }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    Result<void> run() {
        if (!loop_) return none("the sound system could not be started");
        context_ = pa_context_new(pa_mainloop_get_api(loop_), "Harlum");
        if (!context_) return none("the sound system could not be started");
        // never start a sound server of our own: without one nothing would be heard anyway
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return none(error_text());
        if (!run_until([&] {
                auto s = pa_context_get_state(context_);
                return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
            }))
            return none("the sound server did not answer");
        if (pa_context_get_state(context_) != PA_CONTEXT_READY) return none(error_text());
        struct Query {
            bool done = false;
            std::string sink;
            bool found = false;
        } q;
        pa_operation* op = pa_context_get_server_info(
            context_,
            [](pa_context*, const pa_server_info* i, void* u) {
                auto* q = static_cast<Query*>(u);
                if (i && i->default_sink_name) q->sink = i->default_sink_name;
                q->done = true;
            },
            &q);
        if (!op) return none(error_text());
        bool answered = run_until([&] { return q.done; });
        pa_operation_unref(op);
        if (!answered) return none("the sound server did not answer");
        if (q.sink.empty()) return none("the sound server has no output device");
        q.done = false;
        op = pa_context_get_sink_info_by_name(
            context_, q.sink.c_str(),
            [](pa_context*, const pa_sink_info* i, int eol, void* u) {
                auto* q = static_cast<Query*>(u);
                if (eol) q->done = true;
                else if (i) q->found = true;
            },
            &q);
        if (!op) return none(error_text());
        answered = run_until([&] { return q.done; });
        pa_operation_unref(op);
        if (!answered) return none("the sound server did not answer");
        if (!q.found) return none("the sound server has no output device");
        return {};
    }

private:
    static Result<void> none(const std::string& why) {
        return fail(ErrorKind::unavailable, "no sound output is available: " + why);
    }
    std::string error_text() const {
        EnglishMessages english;
        return pa_strerror(pa_context_errno(context_));
    }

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
