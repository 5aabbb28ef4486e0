#include <gtest/gtest.h>
#include <sys/stat.h>

#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "base/temp_files.hpp"
#include "support/support.hpp"

using namespace harlum;
using namespace harlum::test;

TEST(TempFiles, PrivateFolderAndNameShape) {
    TempHome home;
    auto p = temp_file_path("screen", "png");
    ASSERT_TRUE(p) << p.error().message;
    EXPECT_EQ(p->parent_path(), home / "run" / "harlum");
    EXPECT_TRUE(std::regex_match(p->filename().string(), std::regex(R"(screen-\d{9}\.png)"))) << *p;
    EXPECT_TRUE(std::filesystem::exists(*p)) << "the file is created exclusively";
    struct stat st{};
    ASSERT_EQ(::stat(p->parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700);
}

TEST(TempFiles, FallsBackToTheCacheFolderWithoutARuntimeDir) {
    TempHome home;
    home.env().unset("XDG_RUNTIME_DIR");
    auto p = temp_file_path("x", "wav");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->parent_path(), home / ".cache" / "harlum" / "scratch");
}

TEST(TempFiles, RefusesAFolderThatIsNotADirectory) {
    TempHome home;
    write_text(home / "run" / "harlum", "not a folder");
    EXPECT_FALSE(temp_file_path("x", "wav"));
}

TEST(TempFiles, NamesStayUniqueAcrossThreads) {
    TempHome home;
    std::mutex m;
    std::set<std::string> names;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                auto p = temp_file_path("piece", "wav");
                ASSERT_TRUE(p);
                std::lock_guard lock(m);
                EXPECT_TRUE(names.insert(p->string()).second) << "duplicate " << *p;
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
