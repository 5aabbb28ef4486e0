// Outputs that appear only when whole: the modes, and what an ended writer leaves for whatever
// ends it or starts next to clear away.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "base/output_file.hpp"
#include "base/temp_files.hpp"
#include "support/support.hpp"

using namespace harlum;
using namespace harlum::test;

namespace {

// A process id that no process has any more.
pid_t ended_pid() {
    pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

// In a child about to write: every rename stops the process before it happens (the parent then
// kills it there), and, with `no_unnamed_files`, the system refuses unnamed files as a file
// system without them does. False when the system takes no such filter.
bool stop_at_rename(bool no_unnamed_files) {
    struct sigaction sa {};
    sa.sa_handler = [](int) { ::raise(SIGSTOP); };
    ::sigaction(SIGSYS, &sa, nullptr);
    constexpr unsigned kTrap = 9, kRefuse = 10, kAllow = 8;
    constexpr auto kUnnamed = static_cast<std::uint32_t>(O_TMPFILE);
    std::vector<sock_filter> program = {
        /* 0 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
#ifdef __NR_rename
        /* 1 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_rename, kTrap - 2, 0),
#else
        /* 1 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat, kTrap - 2, 0),
#endif
        /* 2 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat, kTrap - 3, 0),
        /* 3 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, kTrap - 4, 0),
        /* 4 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, kAllow - 5),
        /* 5 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args) + 2 * sizeof(std::uint64_t)),
        /* 6 */ BPF_STMT(BPF_ALU | BPF_AND | BPF_K, no_unnamed_files ? kUnnamed : 0u),
        /* 7 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kUnnamed, kRefuse - 8, 0),
        /* 8 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        /* 9 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
        /* 10 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
    };
    sock_fprog fprog{static_cast<unsigned short>(program.size()), program.data()};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog) == 0;
}

}  // namespace

TEST(OutputFile, EachModeNamesTheFileOnlyWhenWhole) {
    TempDir dir;
    write_text(dir / "taken.txt", "mine");
    ::chmod((dir / "taken.txt").c_str(), 0600);
    struct Case {
        std::string path;
        files::OutputMode mode;
        std::string written;  // empty: refused
        std::string error;
    };
    const Case cases[] = {
        {"taken.txt", files::OutputMode::replace, "taken.txt", ""},
        {"taken.txt", files::OutputMode::new_only, "", (dir / "taken.txt").string() + " already exists"},
        {"taken.txt", files::OutputMode::numbered, "taken 2.txt", ""},
        {"taken.txt", files::OutputMode::numbered, "taken 3.txt", ""},
        {"fresh.txt", files::OutputMode::new_only, "fresh.txt", ""},
        {"missing/x.txt", files::OutputMode::numbered, "", "cannot write into " + (dir / "missing").string() + ": No such file or directory"},
        {"missing/x.txt", files::OutputMode::replace, "", "cannot write " + (dir / "missing/x.txt").string() + ": No such file or directory"},
    };
    for (const auto& c : cases) {
        auto out = files::Output::open(dir / c.path, c.mode);
        if (!out) {
            EXPECT_EQ(out.error().message, c.error) << c.path;
            continue;
        }
        auto before = sorted_names(dir.path());
        ASSERT_TRUE(out->write("new " + c.path));
        EXPECT_EQ(sorted_names(dir.path()), before) << "nothing is named before the commit";
        auto named = out->commit();
        if (c.written.empty()) {
            ASSERT_FALSE(named) << c.path;
            EXPECT_EQ(named.error().message, c.error);
            continue;
        }
        ASSERT_TRUE(named) << named.error().message;
        EXPECT_EQ(*named, dir / c.written);
        EXPECT_EQ(read_text(dir / c.written), "new " + c.path);
    }
    // A replaced file keeps its mode; nothing else is in the folder.
    EXPECT_EQ(fs::status(dir / "taken.txt").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(sorted_names(dir.path()), (std::vector<std::string>{"fresh.txt", "taken 2.txt", "taken 3.txt", "taken.txt"}));
    {
        auto dropped = files::Output::open(dir / "dropped.txt", files::OutputMode::numbered);
        ASSERT_TRUE(dropped);
        ASSERT_TRUE(dropped->write("never whole"));
    }
    EXPECT_EQ(sorted_names(dir.path()).size(), 4u) << "an output never committed leaves nothing";
}

// A set is all or none: one that fails, or is dropped half way, leaves nothing, and one whose
// process was killed while it named its files is undone by the sweep of its note.
TEST(OutputFile, ASetLeavesAllOfItsFilesOrNone) {
    TempHome home;
    TempDir dir;
    write_text(dir / "page.txt", "there before");
    auto fill = [](std::string text) {
        return [text](const std::string& path) -> Result<void> {
            std::ofstream out(path, std::ios::binary);
            out << text;
            return {};
        };
    };
    {
        auto set = files::OutputSet::open(dir.path());
        ASSERT_TRUE(set) << set.error().message;
        ASSERT_TRUE(set->add("page", "txt", fill("one")));
        ASSERT_TRUE(set->add("page", ".txt", fill("two")));
        auto placed = set->place_all();
        ASSERT_TRUE(placed) << placed.error().message;
        EXPECT_EQ(*placed, (std::vector<fs::path>{dir / "page 2.txt", dir / "page 3.txt"}));
    }
    EXPECT_EQ(read_text(dir / "page 3.txt"), "two");
    {
        auto set = files::OutputSet::open(dir.path());
        ASSERT_TRUE(set);
        ASSERT_TRUE(set->add("more", "txt", fill("a")));
        auto failed = set->add("more", "txt", [](const std::string&) -> Result<void> { return fail("the picture could not be encoded"); });
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().message, "the picture could not be encoded");
    }
    EXPECT_EQ(sorted_names(dir.path()), (std::vector<std::string>{"page 2.txt", "page 3.txt", "page.txt"}));

    // Killed after naming one file of three: the sweep by its process removes that one too.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto set = files::OutputSet::open(dir.path());
        if (!set) _exit(2);
        for (int i = 0; i < 3; ++i)
            if (!set->add("killed", "txt", fill("k"))) _exit(3);
        // What place_all does first, then the end comes.
        for (const auto& e : fs::directory_iterator(dir.path()))
            if (e.path().filename().string().starts_with(".outputs.partial-")) fs::create_hard_link(e.path() / "1.txt", dir / "killed.txt");
        ::raise(SIGKILL);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(sorted_names(dir.path()).size(), 5u) << "one page named and the staging folder";
    EXPECT_EQ(files::sweep_unfinished_outputs(child), 1u);
    EXPECT_EQ(sorted_names(dir.path()), (std::vector<std::string>{"page 2.txt", "page 3.txt", "page.txt"}));
}

// The hidden file of an output where the file system has no unnamed files goes with its note
// when the next program starts.
TEST(OutputFile, ThePartialFileOfAnEndedWriterGoesAtTheNextStart) {
    TempHome home;
    TempDir dir;
    pid_t gone = ended_pid();
    auto partial = dir / (partial_name_start("report.pdf", gone) + "Ab3xYz");
    write_text(partial, "half");
    auto scratch = scratch_dir();
    ASSERT_TRUE(scratch);
    write_text(*scratch / (std::string(files::kUnfinishedNotePrefix) + "-101010101-" + std::to_string(gone) + ".txt"),
               "partial\t" + partial.string() + "\n");
    // A note may only ever remove hidden names of the form it makes.
    write_text(dir / "report.pdf", "the user's");
    write_text(*scratch / (std::string(files::kUnfinishedNotePrefix) + "-101010102-" + std::to_string(gone) + ".txt"),
               "partial\t" + (dir / "report.pdf").string() + "\n");
    remove_abandoned_scratch_files();
    EXPECT_EQ(sorted_names(dir.path()), std::vector<std::string>{"report.pdf"});
    EXPECT_TRUE(sorted_names(*scratch).empty());
}

// A replacing write killed at its last step, the rename over the old file: the old file is left
// as it was, and the sweep leaves nothing else, whether the new file was unnamed until then or
// hidden under a partial name from the start.
TEST(OutputFile, AReplaceKilledBeforeItsRenameLeavesNothingAfterTheSweep) {
    TempHome home;
    for (bool no_unnamed_files : {false, true}) {
        SCOPED_TRACE(no_unnamed_files ? "no unnamed files" : "unnamed files");
        TempDir dir;
        write_text(dir / "report.txt", "the old report");
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            char filtered = stop_at_rename(no_unnamed_files) ? 'y' : 'n';
            (void)!::write(ready[1], &filtered, 1);
            if (filtered != 'y') _exit(2);
            (void)files::write_output(dir / "report.txt", files::OutputMode::replace, "the new report");
            _exit(3);
        }
        ::close(ready[1]);
        char filtered = 0;
        (void)!::read(ready[0], &filtered, 1);
        ::close(ready[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
        if (filtered != 'y') GTEST_SKIP() << "this system takes no system-call filter";
        ASSERT_TRUE(WIFSTOPPED(status)) << "the write ended before its rename: " << status;
        // Stopped at the rename: the new file is there under its hidden name.
        auto names = sorted_names(dir.path());
        ASSERT_EQ(names.size(), 2u);
        EXPECT_TRUE(names[0].starts_with(".report.txt.partial-" + std::to_string(child) + "-")) << names[0];
        ::kill(child, SIGKILL);
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));

        EXPECT_EQ(files::sweep_unfinished_outputs(), 1u);
        EXPECT_EQ(sorted_names(dir.path()), std::vector<std::string>{"report.txt"});
        EXPECT_EQ(read_text(dir / "report.txt"), "the old report");
        EXPECT_TRUE(sorted_names(*scratch_dir()).empty());
    }
}
