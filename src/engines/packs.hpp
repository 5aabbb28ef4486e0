#pragma once
// Pack folders and install state.
//
// Layout on disk ($XDG_DATA_HOME defaults to ~/.local/share):
//
//   $XDG_DATA_HOME/Harlum/packs/<pack id>/          the pack folder
//       .installed                                  marker: install finished (RFC 3339 UTC time)
//       <download>.part                             a download in progress or interrupted
//       <top folder>/...                            an unpacked archive (the content folder when
//                                                   it is the only sub-folder), or
//       <file>                                      a single file / the files of a file list
//
// Models of "mlx" packs live in the model-hub cache instead: <hub>/models--<org>--<name>/snapshots.
//
// A test lays out an installed pack by creating the pack folder under packs_root() (with HOME
// and XDG_DATA_HOME moved, see TempHome), putting the files its `args` name in it, and writing
// any text into ".installed" (write_install_marker does that).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace harlum {

namespace fs = std::filesystem;

struct Pack;

inline constexpr const char* kInstallMarker = ".installed";

// $XDG_DATA_HOME/Harlum/packs. Not created here. Without a home folder there is none (kind
// unavailable): packs are never kept, nor their programs run, in a folder other users may write to.
Result<fs::path> packs_root();
// packs_root() / id, joined unchanged; the empty path when there is no packs folder, in which
// nothing is found and no pack counts as installed.
fs::path pack_dir(std::string_view id);
// The only sub-folder of the pack folder when it holds exactly one (files do not count), else
// the pack folder itself: what "{dir}" stands for.
fs::path pack_content_dir(std::string_view id);
// <model-hub cache>/models--<org>--<name>; refused like packs_root() without a home folder.
Result<fs::path> model_hub_cache_dir(std::string_view repo);

// Whether the pack counts as installed: the marker exists and every file its arguments name
// under "{dir}/" exists in the content folder; for "mlx" packs, a non-empty model-hub snapshot.
bool pack_installed(std::string_view id);
// The ids of the listed packs that pack_installed counts as installed, asked together: what a
// model list or the pack list needs at each request, without a look at each pack folder.
std::set<std::string, std::less<>> installed_packs(const std::vector<Pack>& packs);
// A number that changes whenever an answer of pack_installed may have changed since it was read:
// a watched folder changed, or the packs folder is another one. Nullopt while the packs folder
// cannot be watched (it does not exist yet, or the system refuses): then nothing read from it may
// be kept. Asking costs one system call and does not block.
std::optional<std::uint64_t> installed_generation();
// installed_generation() as whoever asked last read it, from one atomic load: no look at the
// watch nor at where the packs folder is. Current only while an event loop waits on
// installed_changes_descriptor() and asks installed_generation() whenever it is readable; a change
// then shows once the loop has woken.
std::optional<std::uint64_t> installed_generation_seen();
// A new descriptor (the caller closes it) that becomes readable when a folder behind
// installed_generation() changes; -1 when folders cannot be watched. Reads the generation first,
// so the packs folder in use is the one watched from then on.
int installed_changes_descriptor();
// Writes the marker with the current UTC time in RFC 3339 form.
Result<void> write_install_marker(const fs::path& pack_folder);

// Depth-first search for a file (not a folder) named `name`, at most seven folder levels deep,
// entering folders (symbolic links followed) as they are met. Callers pass depth 0.
std::optional<fs::path> find_file_in_dir(const fs::path& dir, std::string_view name, int depth = 0);
// The same search with a test on the file name.
std::optional<fs::path> find_file_where(const fs::path& dir, const std::function<bool(const std::string&)>& match);
// The preferred "*.onnx" file under the folder: names with "int8" first, then "quant" or
// "optimized", then the rest; listing order among equals.
std::optional<fs::path> best_onnx_file(const fs::path& dir);

// A file of an installed pack, searched from its pack folder.
// Fails with "the engine pack '<id>' is not installed yet" or "<name> not found in pack <id>".
Result<fs::path> engine_file(std::string_view id, std::string_view name);

// Replaces "{dir}" with the folder and then "{onnx}" with best_onnx_file (or the empty text).
std::vector<std::string> expand_pack_args(const std::vector<std::string>& args, const fs::path& dir);

}  // namespace harlum
