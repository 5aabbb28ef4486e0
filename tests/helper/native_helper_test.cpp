// The main program's side: the helper runner, the machine record and get_caps.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "app/caps.hpp"
#include "app/native_helper.hpp"
#include "app/settings.hpp"
#include "helper_fixtures.hpp"
#include "support/pdf_fixtures.hpp"
#include "support/support.hpp"

using namespace harlum;
using namespace harlum::test;

// Each case feeds raw stdout and stderr text straight to helper_answer, so no process is started.
// Errors are compared by message, kind and missing part one at a time, and success by the whole
// object.
TEST(NativeHelperAnswer, TheLastObjectLineDecides) {
    struct Case {
        std::string out;
        std::string err;
        Result<Json> expected;
    };
    // The answer is taken from the last line that holds an object: in the fourth case "progress
    // text" after it is skipped, as are the leading blanks and the carriage return. A line is a
    // failure when its "error" is a string, so null or an object under that key comes back as an
    // ordinary answer. With no object line at all, trimmed stderr completes the message. A stray
    // 0xC3 byte becomes U+FFFD instead of failing the parse.
    const Case cases[] = {
        {"{\"partial\":\"He\"}\n{\"text\":\"Hello\",\"done\":true}\n", "", Json{{"text", "Hello"}, {"done", true}}},
        {"{\"error\":\"speech recognition not authorized (status 1)\"}\n", "", fail("speech recognition not authorized (status 1)")},
        {"{\"ok\":1}\n\n   \n", "", Json{{"ok", 1}}},
        {" \t{\"ok\":2}\r\nprogress text\n", "", Json{{"ok", 2}}},
        {"{\"error\":null,\"x\":1}\n", "", Json{{"error", nullptr}, {"x", 1}}},
        {"{\"error\":{\"code\":3}}", "", Json{{"error", {{"code", 3}}}}},
        {"", "  dyld: missing symbol\n", fail("trellick produced no output: dyld: missing symbol")},
        {"plain words\n", "", fail("trellick produced no output: ")},
        {"{\"t\":\"caf\xC3\"}\n", "", Json{{"t", "caf\xEF\xBF\xBD"}}},
        // the kind and what is missing come through; a kind this program does not know is a failure
        {"{\"error\":\"no sound server answered\",\"kind\":\"unavailable\",\"missing\":\"sound_server\"}\n", "",
         fail_missing(ErrorKind::unavailable, "sound_server", "no sound server answered")},
        {"{\"error\":\"gone\",\"kind\":\"expired\"}\n", "", fail("gone")},
    };
    for (const auto& c : cases) {
        auto got = helper_answer(c.out, c.err);
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.out;
        // The assertion above has made both sides agree on success or failure, so reading
        // *c.expected here, or its error below, matches what it holds.
        if (got) {
            EXPECT_EQ(*got, *c.expected) << c.out;
        }
        else {
            EXPECT_EQ(got.error().message, c.expected.error().message) << c.out;
            EXPECT_EQ(got.error().kind, c.expected.error().kind) << c.out;
            EXPECT_EQ(got.error().missing, c.expected.error().missing) << c.out;
        }
    }
    // A cut-off last line is a parser error; the complete line before it is not used instead.
    auto cut = helper_answer("{\"ok\":1}\n{\"text\":\"Hel", "");
    // The cut line opens an object, so it is chosen as the last one before it is known to parse.
    ASSERT_FALSE(cut);
    EXPECT_NE(cut.error().message.find("parse error"), std::string::npos) << cut.error().message;
}

TEST(NativeHelperAnswer, LinesAreSplitAcrossChunks) {
    LineSplitter s;
    // push returns the lines that its chunk completed and keeps the rest. Here nothing ends yet;
    // the next chunk completes {"a":1}, drops its carriage return and leaves {"b" waiting for :2}
    // and the newline.
    EXPECT_EQ(s.push("{\"a\":"), std::vector<std::string>{});
    EXPECT_EQ(s.push("1}\r\n{\"b\""), std::vector<std::string>{"{\"a\":1}"});
    EXPECT_EQ(s.push(":2}\n"), std::vector<std::string>{"{\"b\":2}"});
    // The last chunk ended in a newline, so nothing is left over. An unterminated tail, as pushed
    // next, is handed out by finish instead.
    EXPECT_EQ(s.finish(), std::nullopt);
    s.push("tail");
    EXPECT_EQ(s.finish(), "tail");
}

TEST(NativeHelperText, LongTextTravelsInAFile) {
    TempHome home;
    auto short_text = HelperText::make("--- a rule");
    ASSERT_TRUE(short_text);
    // The "--" ends the options, so a text that itself begins with dashes is not read as one.
    EXPECT_EQ(short_text->after({"--out", "x.wav"}), (std::vector<std::string>{"--out", "x.wav", "--", "--- a rule"}));

    // 200 * 1024 is 204800 bytes, above the 131072 that Linux allows for a single argument, so
    // args() must name a file instead of holding the text.
    std::string long_text(200 * 1024, 'a');
    fs::path file;
    {
        auto text = HelperText::make(long_text);
        ASSERT_TRUE(text);
        ASSERT_EQ(text->args().size(), 2u);
        EXPECT_EQ(text->args()[0], "--file");
        file = text->args()[1];
        EXPECT_EQ(read_text(file), long_text);
    }
    // The file belongs to the HelperText: it is there while the object lives and goes with it at
    // the end of the inner block. A caller must therefore keep the object until the helper has
    // finished reading.
    EXPECT_FALSE(fs::exists(file));
}

TEST(NativeHelperRun, RealHelperThroughTheRunner) {
    TempHome home;
    TestApp t;
    TempDir dir;
    auto speech = spoken_wav(dir.path(), "open the pod bay doors", "run.wav");

    auto stt = run_native_helper(t.app(), "stt", {speech.string(), "--locale", "en-US"});
    ASSERT_TRUE(stt) << stt.error().message;
    // One word is looked for rather than the whole sentence, so a recogniser's slip elsewhere in
    // the phrase does not fail the runner's test.
    EXPECT_NE((*stt)["text"].get<std::string>().find("doors"), std::string::npos) << stt->dump();

    // A failure's text arrives unchanged, whatever the exit code.
    auto llm = run_native_helper(t.app(), "llm", {"--", "hello"});
    ASSERT_FALSE(llm);
    EXPECT_EQ(llm.error().message, "no system language model is available on Linux");

    // Text over 128 KiB cannot be one argument; through a file it is spoken.
    std::string long_text;
    while (long_text.size() < 140 * 1024) long_text += "-- ";
    // The loop adds three bytes at a time and stops at 143361, the first multiple of three not
    // below 143360. Nearly all of the text is dashes, which leaves a single short word to speak
    // and keeps the synthesis brief.
    long_text += "yes";
    auto text = HelperText::make(long_text);
    ASSERT_TRUE(text);
    auto tts = run_native_helper(t.app(), "tts", text->after({"--out", (dir / "long.wav").string()}));
    ASSERT_TRUE(tts) << tts.error().message;
    EXPECT_GT((*tts)["frames"].get<std::int64_t>(), 0);

    std::vector<Json> lines;
    auto voices = run_native_helper_streaming(t.app(), "voices", {}, [&](const Json& line) { lines.push_back(line); });
    ASSERT_TRUE(voices);
    // The streaming run hands each line to the callback and also returns the final answer. This
    // subcommand prints one line, so that line must be both.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], *voices);
}

namespace {
// Our child processes that run the helper.
std::vector<std::string> helper_children() {
    // The kernel lists a child under the thread that started it, so every thread of this process
    // is walked. A killed child stays listed until it is reaped, so an empty result means reaped
    // as well as dead.
    std::vector<std::string> found;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::istringstream children(read_text(task.path() / "children"));
        for (std::string pid; children >> pid;)
            if (read_text(fs::path("/proc") / pid / "comm").starts_with("trellick")) found.push_back(pid);
    }
    return found;
}
}  // namespace

TEST(NativeHelperRun, DeadlineStopsTheHelper) {
    TempHome home;
    TestApp t;
    TempDir dir;
    auto speech = spoken_wav(dir.path(), "open the pod bay doors", "slow.wav");
    auto r = run_native_helper(t.app(), "stt", {speech.string(), "--locale", "en-US"}, std::chrono::milliseconds(20));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "trellick stt did not finish within 20 milliseconds and was stopped");
    // Killed, it is reaped at once; left alone, it would need most of a second to finish.
    auto children = helper_children();
    // Thirty waits of 10 ms give about 300 ms, less than the helper needs to finish by itself, so
    // an empty list points to the kill and not to a normal end.
    for (int i = 0; i < 30 && !children.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        children = helper_children();
    }
    EXPECT_TRUE(children.empty()) << "the helper still runs";
}

TEST(NativeHelperRun, AHelperEndedByASignalSaysWhatCrashed) {
    // A real helper ended by the system: past the file-size limit, which it inherits, its first
    // write ends it with SIGXFSZ before it answers. The run names the work and the input; it was
    // "trellick produced no output: " with nothing after it.
    TempHome home;
    TestApp t;
    TempDir dir;
    auto photo = dir / "photo.pdf";
    write_photo_pdf(photo);
    const std::string out = (dir / "out.pdf").string();
    struct Case {
        std::string subcommand;
        std::vector<std::string> args;
        std::string message;
    };
    // The first input is named and the others are counted: the merge gets the same photo twice,
    // which reads as "photo.pdf and 1 other file".
    const Case cases[] = {
        {"pdf-pages", {photo.string(), "--out", out, "--rotate", "90"}, "the PDF helper crashed on photo.pdf"},
        {"pdf-merge", {"--inputs", photo.string() + "," + photo.string(), "--out", out},
         "the PDF helper crashed on photo.pdf and 1 other file"},
    };
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subcommand);
        rlimit small = before;
        // Half the photo's size is too little for an output that carries the photo. Lowering just
        // the soft limit lets this process raise it again; the limit also binds the test itself,
        // so it is restored before an assertion can leave the loop.
        small.rlim_cur = fs::file_size(photo) / 2;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        auto run = run_native_helper(t.app(), c.subcommand, c.args);
        ::setrlimit(RLIMIT_FSIZE, &before);
        ASSERT_FALSE(run) << run->dump();
        EXPECT_EQ(run.error().message, c.message);
        EXPECT_TRUE(run.error().is(ErrorKind::failed));
        // Its unfinished output went with it.
        std::vector<std::string> left;
        // The whole directory is compared, so a leftover under a temporary name fails as much as a
        // partial out.pdf would.
        for (const auto& entry : fs::directory_iterator(dir.path())) left.push_back(entry.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{"photo.pdf"});
    }
}

TEST(NativeHelperRun, AHelperStoppedAtQuitDidNotCrash) {
    // kill_running_helpers (quit, or harlum-call told to stop) ends a run with the kind cancelled.
    TempHome home;
    TestApp t;
    TempDir dir;
    std::vector<FixturePage> pages;
    for (int i = 1; i <= 8; ++i) pages.push_back(words_page(i));
    auto scan = dir / "scan.pdf";
    write_scan_pdf(scan, pages);
    // run_native_helper blocks until the helper ends, so the stop has to come from a second
    // thread. Both of its loops are bounded, at about 20 seconds each, so the join below cannot
    // hang on them.
    std::thread stopper([] {
        for (int i = 0; i < 2000 && helper_children().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The child shows before its run lists it: stop until it is gone.
        for (int i = 0; i < 400 && !helper_children().empty(); ++i) {
            kill_running_helpers();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    auto run = run_native_helper(t.app(), "pdf-ocr", {scan.string(), "--out", (dir / "out.pdf").string()});
    // The join comes before the assertions: a failed ASSERT returns from the test, and destroying
    // a thread that is still joinable would terminate the program.
    stopper.join();
    ASSERT_FALSE(run);
    EXPECT_TRUE(run.error().is(ErrorKind::cancelled)) << run.error().message;
    EXPECT_EQ(run.error().message, "trellick pdf-ocr was stopped: the program is quitting");
}

TEST(Hardware, TierAndMemory) {
    constexpr std::uint64_t GiB = 1ull << 30;
    struct Case {
        std::string arch;
        std::optional<std::uint64_t> bytes;
        std::uint64_t gb;
        std::string tier;
    };
    // Memory is rounded down to whole GiB and tier C starts at 12: one byte less than 12 GiB gives
    // 11 and tier B. An unknown size counts as 8, tier B.
    const Case cases[] = {
        {"aarch64", 17179869184ull, 16, "C"}, {"aarch64", 8589934592ull, 8, "B"}, {"aarch64", 12 * GiB, 12, "C"},
        {"aarch64", 12 * GiB - 1, 11, "B"},   {"aarch64", std::nullopt, 8, "B"},  {"x86_64", 64 * GiB, 64, "C"},
        {"x86_64", std::nullopt, 8, "B"},     {"x86_64", 12 * GiB - 1, 11, "B"},
    };
    for (const auto& c : cases) {
        auto h = hardware_record(c.arch, c.bytes);
        EXPECT_EQ(h.memory_gb, c.gb);
        EXPECT_EQ(h.tier, c.tier);
    }
    EXPECT_EQ(meminfo_total_bytes("MemTotal:       16384000 kB\nMemFree: 1 kB\n"), 16384000ull * 1024);
    EXPECT_EQ(meminfo_total_bytes("MemFree: 1 kB\n"), std::nullopt);
    EXPECT_EQ(meminfo_total_bytes("MemTotal: lots kB\n"), std::nullopt);
    auto here = detect_hardware();
    EXPECT_EQ(here.to_json().dump(),
              Json({{"arch", "x86_64"}, {"memory_gb", here.memory_gb}, {"tier", here.memory_gb >= 12 ? "C" : "B"}}).dump());
    EXPECT_GT(here.memory_gb, 0u);
}

TEST(GetCaps, AnswersThroughTheDispatcher) {
    TempHome home;
    TestApp t;
    auto store = settings_store(t.app());
    ASSERT_TRUE(store);
    (*store)->set("hotkey", "");
    auto caps = t.call("get_caps");
    ASSERT_TRUE(caps) << caps.error().message;
    std::vector<std::string> keys;
    for (auto it = caps->begin(); it != caps->end(); ++it) keys.push_back(it.key());
    // The keys are compared in the order they come out, which is not alphabetical, so the order in
    // which get_caps adds them matters here.
    EXPECT_EQ(keys, (std::vector<std::string>{"app_version", "hardware", "native", "vault", "hotkey"}));
    EXPECT_EQ((*caps)["app_version"], HARLUM_VERSION);
    EXPECT_EQ((*caps)["hardware"]["tier"], (*caps)["hardware"]["memory_gb"].get<int>() >= 12 ? "C" : "B");
    EXPECT_EQ((*caps)["native"]["sttLocaleIds"], Json::array({"en-US"}));
    EXPECT_EQ((*caps)["hotkey"], "Ctrl+Alt+Space");
    fs::path vault = (*caps)["vault"].get<std::string>();
    EXPECT_TRUE(vault.string().starts_with(home.home().string()));
    for (const char* folder : {"Inbox", "Daily", "Meetings", "Attachments", "Templates"})
        EXPECT_TRUE(fs::is_directory(vault / folder)) << folder;
}

TEST(GetCaps, WithoutTheHelperBesideIt) {
    TempHome home;
    TempDir lone;
    // The helper is looked for beside the running executable, so a copy alone in an empty
    // directory finds none.
    fs::copy_file(build_dir() / "harlum-call", lone / "harlum-call");
    auto run = run_program({(lone / "harlum-call").string(), "get_caps", "{}"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    auto answer = parse_json(run.out.substr(0, run.out.find('\n')));
    ASSERT_TRUE(answer) << run.out;
    const Json& caps = (*answer)["ok"];
    ASSERT_TRUE(caps["native"].is_object());
    // A helper that cannot start does not fail the call: the exit code stays 0, the cause sits
    // under "native", and the remaining fields are still filled in.
    EXPECT_EQ(caps["native"].size(), 1u);
    EXPECT_EQ(caps["native"]["error"], "could not start " + (lone / "trellick").string() + ": No such file or directory");
    EXPECT_EQ(caps["hardware"]["arch"], "x86_64");
    EXPECT_TRUE(caps["vault"].is_string());
    EXPECT_EQ(caps["hotkey"], "Ctrl+Alt+Space");
}

namespace {

// Whether the process is gone (or only a zombie waiting for a parent to reap it).
bool gone(pid_t pid) {
    // Signal 0 delivers nothing and just tests whether the process can be signalled.
    if (::kill(pid, 0) != 0) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The name in parentheses may itself hold blanks or brackets, so the last ")" is the one to
    // search from. In "412 (sleep) Z 1" it is at index 10 and the state at 12. An empty line, from
    // a process that went in between, counts as gone.
    auto close = line.rfind(')');
    return close == std::string::npos || line.substr(close + 2, 1) == "Z";
}

bool gone_within(pid_t pid, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!gone(pid)) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Polls for up to 20 seconds. The shell creates the file before echo writes to it, so a missing or
// still empty file means trying again. 0 means timed out, and callers must check for it, since
// kill would take 0 as the whole process group.
pid_t pid_in(const fs::path& file) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        std::ifstream in(file);
        pid_t pid = 0;
        if (in >> pid && pid > 0) return pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}

}  // namespace

// A helper that never answers, beside a copy of harlum-call: stopping harlum-call (politely or
// not) leaves neither the helper nor what the helper started.
TEST(NativeHelper, NoHelperOutlivesHarlumCall) {
    struct Case {
        int signal;
        bool polite;  // the helper's own child goes too (a killed program cannot clean up after it)
    };
    TempHome home;
    TempDir lone;
    std::error_code linked;
    // A hard link cannot cross file systems, so a failure falls back to a copy.
    fs::create_hard_link(build_dir() / "harlum-call", lone / "harlum-call", linked);
    if (linked) fs::copy_file(build_dir() / "harlum-call", lone / "harlum-call");
    {
        std::ofstream script(lone / "trellick");
        // The script starts a long sleep, records that child's pid and then its own, and waits
        // without printing an answer, so harlum-call is still busy when the signal comes.
        script << "#!/bin/sh\nsleep 300 &\necho $! > '" << (lone / "child").string() << "'\necho $$ > '"
               << (lone / "helper").string() << "'\nwait\n";
    }
    // The block above has closed the stream: the script is fully written and no longer open for
    // writing, which running it requires.
    fs::permissions(lone / "trellick", fs::perms::owner_all);
    for (auto [sig, polite] : {Case{SIGTERM, true}, Case{SIGINT, true}, Case{SIGKILL, false}}) {
        SCOPED_TRACE(sig);
        // Pid files from the previous round would otherwise be read at once and name processes
        // that have already ended.
        fs::remove(lone / "helper");
        fs::remove(lone / "child");
        ProcessOptions options;
        options.argv = {(lone / "harlum-call").string(), "get_caps", "{}"};
        auto call = Process::spawn(options);
        ASSERT_TRUE(call) << call.error().message;
        // Waiting for both files also makes sure that the helper and its child are running before
        // the signal is sent.
        pid_t helper = pid_in(lone / "helper"), child = pid_in(lone / "child");
        ASSERT_GT(helper, 0);
        ASSERT_GT(child, 0);
        auto start = std::chrono::steady_clock::now();
        (*call)->kill(sig);
        auto status = (*call)->wait(std::chrono::seconds(20));
        ASSERT_TRUE(status.has_value()) << "harlum-call did not end";
        EXPECT_NE(*status, 0);
        // Ten seconds is far below the script's 300-second sleep, so harlum-call cannot have ended
        // because the helper did.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        EXPECT_TRUE(gone_within(helper, std::chrono::seconds(5)));
        // After SIGKILL the sleep may live on, so the test ends it itself instead of leaving it
        // for up to five minutes.
        if (polite) {
            EXPECT_TRUE(gone_within(child, std::chrono::seconds(5)));
        }
        else ::kill(child, SIGKILL);
    }
}
