#pragma once
// A small file system of its own for a test: a full disk, or one with no files left, made at run time.
#include <cstdint>
#include <filesystem>
#include <string>

namespace harlum::test {

namespace fs = std::filesystem;

// A tmpfs mounted at `dir` with the mount options `options` ("size=256k", "nr_inodes=8") while this
// lives. Mounting takes superuser rights: `why_not` says why there is none, for the test to skip.
struct SmallDisk {
    fs::path dir;
    std::string why_not;
    SmallDisk(fs::path at, const std::string& options);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    // Fills the disk until about `left` bytes are free.
    void fill_until(std::uint64_t left);
    // Uses up every file the disk can hold.
    void use_up_files();
};

}  // namespace harlum::test
