/*
 * Records the device, inode, size and modification time of each input when the watch is built, and
 * compares them with fresh values when the job is done. state_of fills both sides, so a difference
 * comes from the file and not from how it was looked up. The first input that differs ends the
 * check, after the files the job made are deleted.
 */
#include "documents/input_watch.hpp"

#include <sys/stat.h>

#include "base/utf8.hpp"

namespace harlum {
namespace fs = std::filesystem;

InputWatch::InputWatch(const std::vector<fs::path>& inputs) {
    states_.reserve(inputs.size());
    for (const auto& input : inputs) states_.push_back(state_of(input));
}

InputWatch::State InputWatch::state_of(const fs::path& path) {
    State state{path};
    struct stat st {};
    // A failed stat leaves `there` false and the numbers at 0, which unchanged() reads as "not
    // there".
    if (::stat(path.c_str(), &st) != 0) return state;
    state.there = true;
    state.device = st.st_dev;
    state.inode = st.st_ino;
    state.size = st.st_size;
    state.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    return state;
}

Result<void> InputWatch::unchanged(const std::vector<std::string>& made) const {
    for (const auto& before : states_) {
        // An input that was not there at the start is the job's own concern ("does not exist").
        if (!before.there) continue;
        State now = state_of(before.path);
        bool same = now.there && now.device == before.device && now.inode == before.inode && now.size == before.size &&
                    now.modified_ns == before.modified_ns;
        if (same) continue;
        // Removal errors are dropped, since the changed input is the answer either way.
        for (const auto& file : made) {
            std::error_code ec;
            fs::remove(file, ec);
        }
        std::string name = to_valid_utf8(before.path.string());
        if (!now.there)
            return fail(ErrorKind::not_found, name + " was removed while it was being read, so nothing was made from it");
        return fail(name + " changed while it was being read, so nothing was made from it; try again once it is complete");
    }
    return {};
}

}  // namespace harlum
