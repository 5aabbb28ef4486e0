#pragma once
// Whether anything changed in a set of folders since it was last asked: entries made, removed,
// renamed or written directly inside a watched folder, or the folder itself removed or moved.
// Asking costs one system call and does not block. Used to keep answers read from the disk until
// the folders they were read from change.
#include <filesystem>
#include <memory>

namespace harlum {

class FolderChanges {
public:
    virtual ~FolderChanges() = default;
    // Starts watching the folder (not its sub-folders). False when it cannot be watched (it does
    // not exist, or the system refuses): the caller must then not rely on changed().
    virtual bool watch(const std::filesystem::path& folder) = 0;
    // Whether a watched folder changed since the last call (or since it was watched), or the
    // system dropped changes it could not queue. Clears what it read.
    virtual bool changed() = 0;
    // Stops watching every folder.
    virtual void clear() = 0;
    // Readable while changed() has something to read: for an event loop to wait on. Owned here.
    virtual int descriptor() const = 0;
};

// Null when the system cannot watch folders at all.
std::unique_ptr<FolderChanges> make_folder_changes();

}  // namespace harlum
