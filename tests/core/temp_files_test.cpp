#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "base/process.hpp"
#include "base/temp_files.hpp"
#include "support/support.hpp"

using namespace harlum;
using namespace harlum::test;

TEST(TempFiles, PrivateFolderAndNameShape) {
    TempHome home;
    auto p = new_scratch_file("screen", "png");
    ASSERT_TRUE(p) << p.error().message;
    EXPECT_EQ(p->path().parent_path(), home / "run" / "harlum");
    EXPECT_TRUE(std::regex_match(p->path().filename().string(),
                                 std::regex(R"(screen-\d{9}-)" + std::to_string(::getpid()) + R"(\.png)")))
        << p->path();
    EXPECT_TRUE(std::filesystem::exists(p->path())) << "the file is created exclusively";
    struct stat st{};
    ASSERT_EQ(::stat(p->path().parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700);
}

TEST(TempFiles, FallsBackToTheCacheFolderWithoutARuntimeDir) {
    TempHome home;
    home.env().unset("XDG_RUNTIME_DIR");
    auto p = new_scratch_file("x", "wav");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->path().parent_path(), home / ".cache" / "harlum" / "scratch");
}

TEST(TempFiles, RefusesAFolderThatIsNotADirectory) {
    TempHome home;
    write_text(home / "run" / "harlum", "not a folder");
    EXPECT_FALSE(new_scratch_file("x", "wav"));
}

TEST(TempFiles, NamesStayUniqueAcrossThreads) {
    TempHome home;
    std::mutex m;
    std::set<std::string> names;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                auto p = new_scratch_file("piece", "wav");
                ASSERT_TRUE(p);
                auto kept = p->keep();
                std::lock_guard lock(m);
                EXPECT_TRUE(names.insert(kept.string()).second) << "duplicate " << kept;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(names.size(), 1600u);
}

// A scratch file lives as long as its owner: moved on, it stays; kept, it is the caller's.
TEST(TempFiles, AScratchFileGoesWithItsOwner) {
    TempHome home;
    fs::path first, second;
    {
        auto a = new_scratch_file("audio16k", "wav");
        ASSERT_TRUE(a) << a.error().message;
        first = a->path();
        ScratchFile moved = std::move(*a);
        EXPECT_TRUE(std::filesystem::exists(first));
        auto b = new_scratch_file("track", "m4a");
        ASSERT_TRUE(b);
        second = b->path();
        moved = std::move(*b);  // the first goes, the second is owned now
        EXPECT_FALSE(std::filesystem::exists(first));
        EXPECT_TRUE(std::filesystem::exists(second));
    }
    EXPECT_FALSE(std::filesystem::exists(second));
    auto c = new_scratch_file("speech", "wav");
    ASSERT_TRUE(c);
    fs::path kept = c->keep();
    *c = {};
    EXPECT_TRUE(std::filesystem::exists(kept));
}

namespace {

// The pid of a process that has ended (and been reaped).
pid_t ended_pid() {
    auto p = Process::spawn(ProcessOptions{.argv = {"true"}});
    EXPECT_TRUE(p);
    if (!p) return 0;
    (*p)->wait();
    return (*p)->pid();
}

}  // namespace

// The sweep at start: a file goes when the process its name carries has ended, and only then.
// A running process's files stay (another Harlum, a helper at work), and names the sweep cannot
// tell the owner of are left alone.
TEST(TempFiles, TheSweepTakesOnlyWhatEndedProcessesLeft) {
    TempHome home;
    auto dir = *scratch_dir();
    const auto dead = std::to_string(ended_pid());
    auto sleeper = Process::spawn(ProcessOptions{.argv = {"sleep", "30"}});
    ASSERT_TRUE(sleeper);
    const auto live = std::to_string((*sleeper)->pid());
    const auto self = std::to_string(::getpid());
    // Ended but not yet reaped: a helper killed with its program, before anyone adopts it.
    const pid_t zombie = ::fork();
    if (zombie == 0) ::_exit(0);
    ASSERT_GT(zombie, 0);
    for (int i = 0; i < 500 && read_text("/proc/" + std::to_string(zombie) + "/stat").find(") Z") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    struct Case {
        std::string name;
        bool swept;
    };
    const std::vector<Case> cases{
        {"audio16k-101010101-" + dead + ".wav", true},
        {"piece-101010101-" + dead + "-7.wav", true},
        {"read-job-1-3-101010101-" + dead + ".part.wav", true},
        {"api-speech-101010101-" + std::to_string(zombie) + ".wav", true},
        {"audio16k-101010101-" + live + ".wav", false},
        {"piece-101010101-" + live + "-7.wav", false},
        {"screen-101010101-" + self + ".png", false},
        {".x-101010101-" + dead + ".wav.partial-" + dead + "-aB3xYz", false},  // hidden: nobody's known
        {"dictation-101010101.wav", false},                                    // an older name: no owner known
        {"audio16k-1010-" + dead + ".wav", false},
        {"notes.txt", false},
        {"101010101-" + dead + ".wav", false},
    };
    for (const auto& c : cases) write_text(dir / c.name, "x");
    fs::create_directory(dir / ("icons-101010101-" + dead + ".d"));

    EXPECT_EQ(remove_abandoned_scratch_files(), 4u);
    ::waitpid(zombie, nullptr, 0);
    for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.name), !c.swept) << c.name;
    EXPECT_TRUE(fs::is_directory(dir / ("icons-101010101-" + dead + ".d")));
    (*sleeper)->kill();
    (*sleeper)->wait();
}

