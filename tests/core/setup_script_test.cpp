// The setup scripts on a scratch cache: what counts as a complete llama-server build, files put
// in place whole with their mode, and one run at a time per cache.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/process.hpp"
#include "support/support.hpp"

using namespace harlum;
using namespace harlum::test;
using namespace std::chrono_literals;

namespace {

// Runs a line of bash with the setup library loaded; its exit code.
int with_setup_lib(const std::string& script) {
    auto lib = (source_dir() / "scripts/setup_lib.sh").string();
    return run_program({"/bin/bash", "-c", ". '" + lib + "'; " + script}).exit_code;
}

void make_program(const fs::path& path, const std::string& content, fs::perms perms) {
    write_text(path, content);
    fs::permissions(path, perms);
}

// A llama folder as a finished build leaves it.
void lay_out_llama(const fs::path& dest) {
    make_program(dest / "bin/llama-server", "#!/bin/sh\n", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    write_text(dest / "vocab/ggml-vocab-llama-spm.gguf", "GGUF");
    write_text(dest / "gguf-py/gguf/__init__.py", "# gguf\n");
    write_text(dest / ".built-3.22.3", "");
}

}  // namespace

TEST(SetupScripts, OnlyACompleteRunnableLlamaBuildCounts) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> spoil;
        bool complete;
    };
    const std::vector<Case> cases = {
        {"finished", [](const fs::path&) {}, true},
        {"empty program copied over, stamp written",
         [](const fs::path& d) { make_program(d / "bin/llama-server", "", fs::perms::owner_read | fs::perms::owner_write); }, false},
        {"program not executable", [](const fs::path& d) { fs::permissions(d / "bin/llama-server", fs::perms::owner_read); }, false},
        {"program missing", [](const fs::path& d) { fs::remove(d / "bin/llama-server"); }, false},
        {"no stamp", [](const fs::path& d) { fs::remove(d / ".built-3.22.3"); }, false},
        {"stamp of another version", [](const fs::path& d) { fs::rename(d / ".built-3.22.3", d / ".built-3.0.0"); }, false},
        {"vocabulary missing", [](const fs::path& d) { fs::remove(d / "vocab/ggml-vocab-llama-spm.gguf"); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir cache;
        lay_out_llama(cache / "llama");
        c.spoil(cache / "llama");
        EXPECT_EQ(with_setup_lib("llama_complete '" + (cache / "llama").string() + "' 3.22.3"), c.complete ? 0 : 1);
    }
}

TEST(SetupScripts, AFileIsPutInPlaceWithItsModeOverWhateverWasThere) {
    TempDir dir;
    make_program(dir / "built", "ELF...", fs::perms::owner_read | fs::perms::owner_write);
    // What an interrupted copy leaves: an empty file that is not executable.
    make_program(dir / "bin/llama-server", "", fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_EQ(with_setup_lib("install_file '" + (dir / "built").string() + "' '" + (dir / "bin/llama-server").string() + "' 0755"), 0);
    EXPECT_EQ(read_text(dir / "bin/llama-server"), "ELF...");
    EXPECT_EQ(fs::status(dir / "bin/llama-server").permissions(), static_cast<fs::perms>(0755));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "bin"), fs::directory_iterator()), 1) << "a temporary file was left";

    write_text(dir / "tree/a.txt", "new");
    write_text(dir / "old/stale.txt", "old");
    ASSERT_EQ(with_setup_lib("install_tree '" + (dir / "tree").string() + "' '" + (dir / "old").string() + "'"), 0);
    EXPECT_EQ(read_text(dir / "old/a.txt"), "new");
    EXPECT_FALSE(fs::exists(dir / "old/stale.txt"));
}

// While one run holds the cache, a second (here the tokenizer step, which has nothing to do)
// waits, and goes on once the first lets go.
TEST(SetupScripts, OneRunAtATimePerCache) {
    TempDir cache;
    const fs::path dest = cache / "tokenizers-npm";
    write_text(dest / ".ready-0.6.0", "");
    write_text(dest / "node_modules/@anush008/tokenizers-linux-x64-gnu/tokenizers.linux-x64-gnu.node", "binding");
    int fd = ::open((cache / ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);

    ProcessOptions opts;
    opts.argv = {"/bin/bash", (source_dir() / "scripts/setup.d/tokenizers.sh").string(), cache.path().string()};
    opts.env_unset = {"HARLUM_SETUP_LOCKED"};
    auto run = Process::spawn(opts);
    ASSERT_TRUE(run) << run.error().message;
    EXPECT_FALSE((*run)->wait(2s)) << "the second run did not wait for the first";
    ::close(fd);
    auto code = (*run)->wait(60s);
    ASSERT_TRUE(code) << "the second run did not go on once the cache was free";
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(read_text(dest / "node_modules/@anush008/tokenizers-linux-x64-gnu/tokenizers.linux-x64-gnu.node"), "binding")
        << "a complete result was fetched again";
}
