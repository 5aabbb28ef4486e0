#pragma once
// Live captions: the helper's live-captions run as a child process, its lines turned into
// events for the pages, finals translated by a language model, and the floating captions window.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/slot.hpp"
#include "base/result.hpp"

namespace harlum {

class App;
class Process;

struct LiveOptions {
    std::string source = "mic";
    std::optional<std::string> locale;
    std::optional<std::string> translate_to;
    std::optional<std::string> model;
};

// The application's captions: the running helper and its stop file, and the number of the
// latest run. The mutex guards the number together with the two slots, so that a reader that
// finds itself current empties the slots of its own run and never those of a run started
// meanwhile.
struct LiveState {
    std::mutex mutex;
    std::uint64_t generation = 0;
    Slot<std::shared_ptr<Process>> process;
    Slot<std::optional<std::filesystem::path>> stop_file;
};
LiveState& live_state(App& app);

// The captions window is shown by a start and hidden when the run ends, by a stop or by itself.
Result<void> start_live_captions(App& app, const LiveOptions& options);
void stop_live_captions(App& app);

// Reads a captions helper's output until it ends and sends the events. `generation` is the run
// it belongs to: once a newer run started, it sends nothing more.
void caption_task(App& app, std::shared_ptr<Process> helper, std::uint64_t generation,
                  std::optional<std::string> translate_to, std::optional<std::string> model);
// Marks the start of a new run; the value to hand to caption_task.
std::uint64_t next_caption_generation(App& app);

// The captions window's place: centred on the monitor, 150 high, its bottom 60 above the
// monitor's bottom; without a monitor, a 1440-wide one with the window's top at 690.
struct CaptionsPlacement {
    int x, y, width, height;
};
CaptionsPlacement captions_placement(std::optional<int> left, std::optional<int> top, std::optional<int> width,
                                     std::optional<int> height);

}  // namespace harlum
