/*
 * Mounts a tmpfs for as long as the object lives, and uses up its space or its files on request.
 * An empty `why_not` means that the mount succeeded, and the destructor goes by it. Tests must
 * check it before filling, or the writes land on the disk that holds `dir`.
 */
#include "support/small_disk.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace harlum::test {

SmallDisk::SmallDisk(fs::path at, const std::string& options) : dir(std::move(at)) {
    fs::create_directories(dir);
    if (::geteuid() != 0) why_not = "mounting a small tmpfs needs superuser rights";
    else if (::mount("harlum-test", dir.c_str(), "tmpfs", 0, options.c_str()) != 0)
        why_not = "this machine mounts no tmpfs here: " + std::string(strerror(errno));
}

SmallDisk::~SmallDisk() {
    // A lazy unmount succeeds even while files on the disk are still open.
    if (why_not.empty()) ::umount2(dir.c_str(), MNT_DETACH);
}

void SmallDisk::fill_until(std::uint64_t left) {
    struct statvfs st {};
    ASSERT_EQ(::statvfs(dir.c_str(), &st), 0);
    // Free blocks are counted in units of `f_frsize`: 64 of 4,096 bytes are 262,144.
    std::uint64_t free = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
    if (free <= left) return;
    // Written in pieces: a full disk may take less than asked of one write.
    int fd = ::open((dir / ".filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    std::string chunk(64 << 10, 'f');
    for (std::uint64_t need = free - left; need > 0;) {
        auto n = ::write(fd, chunk.data(), std::min<std::uint64_t>(need, chunk.size()));
        if (n <= 0) break;
        need -= static_cast<std::uint64_t>(n);
    }
    ::close(fd);
}

void SmallDisk::use_up_files() {
    fs::create_directories(dir / ".used");
    // Has no limit of its own: it runs until a file cannot be created.
    for (int i = 0;; ++i) {
        int fd = ::open((dir / ".used" / std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) break;
        ::close(fd);
    }
}

}  // namespace harlum::test
