#pragma once
// Pack installation: one task per pack downloads its files into the pack folder, verifies and
// unpacks them and writes the install marker, reporting "pack-progress" along the way. An "mlx"
// pack is installed by having the MLX sidecar of its kind load its model instead.
#include <cstdint>
#include <optional>
#include <functional>
#include <set>
#include <string>

#include "app/slot.hpp"
#include "base/json_fwd.hpp"
#include "base/result.hpp"

namespace harlum {

class App;
struct Pack;

struct PackProgress {
    std::string id;
    std::uint64_t downloaded = 0;
    std::uint64_t total = 0;
    std::string phase;  // starting, downloading, verifying, extracting, installed, error, cancelled
    std::optional<std::string> error;
};

Json pack_progress_json(const PackProgress& p);
void emit_pack_progress(App& app, const PackProgress& p);

// The application's pack installs: the ids installing, and those asked to stop.
struct InstallState {
    Slot<std::set<std::string>> installing;
    Slot<std::set<std::string>> cancelled;
};
InstallState& install_state(App& app);

// Registers the install and spawns its task. Fails with "unknown pack <id>" or
// "<label> is not published yet"; a second call while the pack installs does nothing.
Result<void> start_pack_install(App& app, const std::string& id);
bool is_install_cancelled(App& app, const std::string& id);
// When the pack is installing: asks its install to stop and, but for an "mlx" pack, waits
// until it has ended. Fails with "unknown pack <id>", or when the application quits meanwhile.
Result<void> cancel_and_wait_install(App& app, const std::string& id);
// Deletes a pack's files (an "mlx" pack's model-hub folder). Fails with "unknown pack <id>".
Result<void> remove_pack(const std::string& id);
// Called after remove_pack has deleted a pack's files, with its id: features that keep a pack's
// files open (loaded sessions) let go of them here.
void on_pack_removed(std::function<void(const std::string&)> listener);

// Bytes available to an unprivileged user on the volume of the packs; 0 when unknown.
std::uint64_t free_disk_bytes();
// The free-space failure for a pack of `size_mb` with `free_bytes` available (0: unknown).
std::optional<std::string> space_shortfall(const Pack& pack, std::uint64_t free_bytes);

// The mirror selector value the page stores in `download_mirror`, and the address prefixes
// it swaps for a pack's file list.
inline constexpr const char* kMirrorSelector = "hf-mirror";
inline constexpr const char* kModelHubPrefix = "https://huggingface.co/";
inline constexpr const char* kMirrorPrefix = "https://hf-mirror.com/";
std::string mirror_address(const std::string& url, const std::string& mirror_setting);

}  // namespace harlum
