#pragma once
// A scratch HOME with the application and its vault, and helpers to lay notes out in it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <map>
#include <optional>
#include <string>

#include "app/vault.hpp"
#include "support/support.hpp"

namespace harlum::test {

// Everything below `dir` (links not followed) with its content, to show that nothing there changed.
inline std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        const auto& p = it->path();
        if (it->is_symlink()) out[p.string()] = "<link " + fs::read_symlink(p).string() + ">";
        else out[p.string()] = it->is_regular_file() ? read_text(p) : "<folder>";
    }
    return out;
}

class VaultFixture {
public:
    VaultFixture() : root(*harlum::ensure_vault()) {}

    // Writes a note (creating folders); `mtime` sets its modification time.
    fs::path note(const std::string& rel, const std::string& content, std::optional<std::time_t> mtime = std::nullopt) {
        auto path = root / rel;
        write_text(path, content);
        if (mtime) {
            struct timespec times[2] = {{*mtime, 0}, {*mtime, 0}};
            ::utimensat(AT_FDCWD, path.c_str(), times, 0);
        }
        return path;
    }
    std::string text(const std::string& rel) { return read_text(root / rel); }
    Json ok(const std::string& command, Json args = Json::object()) {
        auto r = t.call(command, std::move(args));
        if (!r) ADD_FAILURE() << command << ": " << r.error().message;
        return r ? *r : Json();
    }
    std::string error(const std::string& command, Json args) {
        auto r = t.call(command, std::move(args));
        if (r) ADD_FAILURE() << command << " succeeded: " << r->dump();
        return r ? "" : r.error().message;
    }

    TempHome home;  // first: everything below lives in it
    TestApp t;
    fs::path root;
};

}  // namespace harlum::test
