#pragma once
// The inputs of a document job as they were when it began. A file that is cut short, replaced or
// removed while the helper reads it gives a half-read document that can look whole (pages that
// no longer read are skipped, or drawn blank), so a job whose input changed under it fails
// instead of answering with what it made.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace harlum {

class InputWatch {
public:
    explicit InputWatch(const std::vector<std::filesystem::path>& inputs);
    explicit InputWatch(const std::filesystem::path& input) : InputWatch(std::vector<std::filesystem::path>{input}) {}

    // Fails with "<path> changed while it was being read, …" (or "… was removed …", kind
    // not_found) when an input is not the file it was at the start; the files in `made` (what the
    // job wrote from it) are removed then.
    Result<void> unchanged(const std::vector<std::string>& made = {}) const;

private:
    struct State {
        std::filesystem::path path;
        bool there = false;
        std::uint64_t device = 0, inode = 0;
        std::int64_t size = 0, modified_ns = 0;
    };
    static State state_of(const std::filesystem::path& path);
    std::vector<State> states_;
};

// Runs a job that answers a ConvertResult and holds it to InputWatch::unchanged: on success the files it names
// are removed when an input changed meanwhile; on failure the change, being the likelier cause,
// is what the failure says.
template <class Job>
auto watching_inputs(const InputWatch& watch, Job&& job) -> decltype(job()) {
    auto result = job();
    if (result) {
        if (auto ok = watch.unchanged(result->files); !ok) return std::unexpected(ok.error());
    } else if (auto ok = watch.unchanged(); !ok) {
        return std::unexpected(ok.error());
    }
    return result;
}

}  // namespace harlum
