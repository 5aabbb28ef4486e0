#pragma once
// A lock for a read-modify-write of one file. Threads of this process wait on a mutex kept for the
// file's path; other processes wait on flock() of a lock file. The lock file is a separate file on
// purpose: write_atomic renames a new file over the old one, so a lock on the written file itself
// would be left behind on the old inode.
#include <filesystem>
#include <memory>
#include <string>

#include "base/result.hpp"

namespace harlum::files {

namespace fs = std::filesystem;

class FileLock {
public:
    FileLock(FileLock&&) noexcept;
    FileLock& operator=(FileLock&&) noexcept;
    ~FileLock();

    struct Held;

private:
    explicit FileLock(std::unique_ptr<Held> held);
    friend Result<FileLock> lock_file_for_update_at(const fs::path&, int, const std::string&, const fs::path&);
    std::unique_ptr<Held> held_;
};

// Blocks until this thread alone may change `path`. `lock_file` (created when missing) is the
// file flock()ed for other processes; many paths may share one lock file. A thread must not hold
// two locks that share a lock file: flock() between two open files of one process excludes too.
Result<FileLock> lock_file_for_update(const fs::path& path, const fs::path& lock_file);
// The same with the lock file `lock_name` in a folder held open as `lock_dir`, shown as `shown`.
Result<FileLock> lock_file_for_update_at(const fs::path& path, int lock_dir, const std::string& lock_name,
                                         const fs::path& shown);

}  // namespace harlum::files
