#pragma once
// The MLX sidecars: long-lived engine programs ("stt" or "tts") that take one JSON request per
// line on standard input and answer with JSON lines (events, then the answer). At most one runs;
// asking the other kind replaces it. MLX does not exist on Linux, so a sidecar comes only from
// an installed sidecar pack or a development checkout named by HARLUM_REPO.
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_fwd.hpp"
#include "app/native_helper.hpp"
#include "app/slot.hpp"
#include "base/result.hpp"

namespace harlum {

class App;
class Process;
struct Pack;

// What MLX engines answer when no sidecar can be found.
inline constexpr const char* kMlxUnavailable = "MLX needs Apple silicon and is not available on this computer.";

struct MlxSidecar {
    std::shared_ptr<Process> child;
    std::string kind;     // "stt" or "tts"
    LineSplitter output;
    std::deque<std::string> lines;  // read but not yet looked at
    std::chrono::steady_clock::time_point last_use;

    MlxSidecar() = default;
    MlxSidecar(const MlxSidecar&) = delete;
    MlxSidecar& operator=(const MlxSidecar&) = delete;
    // The process goes with its record.
    ~MlxSidecar();
};

// How long a request may take, start included: an hour to fetch and load a model or to
// transcribe a long recording, half an hour to speak, five minutes for anything else.
std::chrono::milliseconds sidecar_deadline(const Json& request);

// The application's MLX sidecar, behind the engine slot's lock.
EngineSlot<MlxSidecar>& mlx_sidecar_slot(App& app);

// Whether a sidecar of the kind can be started; fails with kMlxUnavailable when none is found.
Result<void> sidecar_available(std::string_view kind);
// The sidecar kind that runs a pack's model: "tts" for voices, else "stt".
std::string_view sidecar_kind(const Pack& pack);

// Sends one request to the sidecar of that kind (starting it when needed) and answers its
// answer; requests are served one at a time, in order of arrival. Event lines are forwarded as
// "sidecar-event"; an answer {"error": "<text>"} fails with that text. A sidecar that has not
// answered by the deadline (sidecar_deadline unless the caller names one) is killed and the
// request fails with "the MLX <kind> runtime did not answer within <time> and was stopped".
Result<Json> sidecar_request(App& app, std::string_view kind, const Json& request,
                             std::optional<std::chrono::milliseconds> deadline = std::nullopt);

}  // namespace harlum
