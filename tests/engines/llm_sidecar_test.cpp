// The sidecar protocol with a stand-in sidecar program (MLX itself does not exist on Linux):
// one JSON line in; events, noise and the answer out; kind switches, errors and exits.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "engines/install.hpp"
#include <thread>

#include "engines/llama_server.hpp"
#include "engines/packs.hpp"
#include "engines/sidecar.hpp"
#include "engines/watchdog.hpp"
#include "base/temp_files.hpp"
#include "engines/catalogue.hpp"
#include "support/audio_fixtures.hpp"
#include "support/support.hpp"

using namespace harlum;
using namespace harlum::test;
using namespace std::chrono_literals;

namespace {

// Stand-in for a development checkout's sidecar: answers by the request's "cmd" and keeps
// every request line, after its module, in "requests" beside itself.
constexpr const char* kStandInSidecar = R"(#!/bin/sh
echo "loading models for $2"
while IFS= read -r line; do
  printf '%s %s\n' "$2" "$line" >> "$(dirname "$0")/requests"
  case "$line" in
    *'"cmd":"load"'*Kokoro*) echo '{"event":"progress","pct":10}'; echo '{"loaded":true}' ;;
    *'"cmd":"load"'*) echo '{"error":"no such model"}' ;;
    *'"cmd":"echo"'*)
      echo '{"event":"progress","pct":50}'
      echo 'plain noise'
      echo
      printf '{"module":"%s","pid":%s,"pythonpath":"%s"}\n' "$2" $$ "$PYTHONPATH" ;;
    *'"cmd":"fail"'*) echo '{"error":"model missing"}' ;;
    *'"cmd":"numeric"'*) echo '{"error":5}' ;;
    *'"cmd":"die"'*) echo '{"event":"progress"}'; exit 3 ;;
    *'"cmd":"answer-then-exit"'*) echo '{"ok":true}'; exit 0 ;;
    *'"cmd":"hang"'*) echo '{"event":"hanging"}'; sleep 600 ;;
  esac
done
)";

// The temporary home is declared before the application, so it is in place when the application is
// built. Each test gets a new set, and so a sidecar slot that starts empty.
struct SidecarTest : ::testing::Test {
    TempHome home;
    TestApp t;
    TempDir repo;

    void SetUp() override {
        // The script takes the place of the checkout's Python interpreter. Its second argument is
        // therefore the module name, which it writes into "requests" and returns as "module".
        auto python = repo / "sidecar/.venv/bin/python";
        write_text(python, kStandInSidecar);
        ::chmod(python.c_str(), 0755);
        home.env().set("HARLUM_REPO", repo.path().string());
    }
    // Only "cmd" varies: it selects the branch of the script's case statement. No deadline is
    // passed, so the default of sidecar_request applies.
    Result<Json> ask(const std::string& kind, const std::string& cmd) {
        return sidecar_request(t.app(), kind, Json{{"cmd", cmd}});
    }
    std::string requests() { return read_text(repo / "sidecar/.venv/bin/requests"); }
    // Keeps the order in which the events were recorded. Comparing the whole list therefore also
    // shows that nothing was sent twice or in between.
    std::vector<Json> events(const std::string& name) {
        std::vector<Json> out;
        for (const auto& e : t.events())
            if (e.name == name) out.push_back(e.payload);
        return out;
    }
};

}  // namespace

TEST_F(SidecarTest, AnswersAfterEventsAndNoise) {
    // The reader has to get past the greeting printed at start, a progress event, a line that is
    // not JSON and an empty line before it reaches the answer.
    auto r = ask("stt", "echo");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ((*r)["module"], "stt_sidecar");
    EXPECT_EQ((*r)["pythonpath"], (repo / "sidecar").string());
    // One event exactly: neither the noise nor the answer itself is passed on as an event.
    EXPECT_EQ(events("sidecar-event"), (std::vector<Json>{Json{{"event", "progress"}, {"pct", 50}}}));

    // The same process serves the next request; error texts fail, other "error" values do not.
    auto again = ask("stt", "echo");
    ASSERT_TRUE(again);
    // The script reports its own process id, so an equal number proves that the process was reused
    // and not restarted.
    EXPECT_EQ((*again)["pid"], (*r)["pid"]);
    EXPECT_EQ(ask("stt", "fail").error().message, "model missing");
    // Only a string under "error" turns the answer into a failure; with the number 5 the whole
    // object comes back as a normal answer.
    EXPECT_EQ(*ask("stt", "numeric"), (Json{{"error", 5}}));
    // An error answer ends the request but not the process, which still has the pid of the first
    // call.
    EXPECT_EQ((*ask("stt", "echo"))["pid"], (*r)["pid"]);

    // The other kind replaces it: only the new one's start is announced.
    auto tts = ask("tts", "echo");
    ASSERT_TRUE(tts);
    EXPECT_EQ((*tts)["module"], "tts_sidecar");
    EXPECT_NE((*tts)["pid"], (*r)["pid"]);
    // A "running": false between the two entries would break this comparison, so replacing one
    // kind by the other must stay silent about the stop.
    EXPECT_EQ(events("engine-state"), (std::vector<Json>{Json{{"engine", "mlx"}, {"running", true}, {"kind", "stt"}},
                                                         Json{{"engine", "mlx"}, {"running", true}, {"kind", "tts"}}}));
}

TEST_F(SidecarTest, ExitDuringARequestEmptiesTheSlot) {
    // This branch prints an event and then exits with code 3. The wait has to end with the closed
    // output, because no answer ever follows.
    auto died = ask("stt", "die");
    ASSERT_FALSE(died);
    EXPECT_EQ(died.error().message, "the MLX stt runtime exited unexpectedly");
    EXPECT_FALSE(mlx_sidecar_slot(t.app()).value());
    EXPECT_TRUE(ask("stt", "echo"));
}

TEST_F(SidecarTest, DeadSidecarIsReplacedAtTheNextRequest) {
    ASSERT_TRUE(ask("stt", "answer-then-exit"));
    auto child = mlx_sidecar_slot(t.app()).value()->child;
    // The answer came before the exit, so the record is still in the slot. Waiting here makes sure
    // the process is gone before the next write; otherwise that request might still reach it.
    ASSERT_TRUE(child->wait(5s));
    // Writing to it fails once, and the record goes with that failure.
    auto failed = ask("stt", "echo");
    // The request that finds the process dead is reported as failed, not repeated behind the
    // caller's back. Only the one after it starts a new process.
    ASSERT_FALSE(failed);
    EXPECT_FALSE(mlx_sidecar_slot(t.app()).value());
    auto next = ask("stt", "echo");
    ASSERT_TRUE(next) << next.error().message;
}

TEST_F(SidecarTest, HungSidecarIsStoppedAtItsDeadline) {
    auto first = ask("stt", "echo");
    ASSERT_TRUE(first);
    pid_t pid = (*first)["pid"].get<pid_t>();
    // The script prints an event and then sleeps for 600 seconds. The event does not count as an
    // answer, so the 300 ms run out.
    auto hung = sidecar_request(t.app(), "stt", Json{{"cmd", "hang"}}, 300ms);
    ASSERT_FALSE(hung);
    EXPECT_EQ(hung.error().message, "the MLX stt runtime did not answer within 300 milliseconds and was stopped");
    // A late answer must not be taken for the next request's: the process is gone.
    EXPECT_FALSE(mlx_sidecar_slot(t.app()).value());
    // A killed process keeps its /proc entry until its parent has waited for it, so this checks
    // that it was both ended and reaped.
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid)));
    // Unlike a change of kind, a stop at the deadline is announced, and without a "kind".
    EXPECT_EQ(events("engine-state").back(), (Json{{"engine", "mlx"}, {"running", false}}));
    auto next = ask("stt", "echo");
    ASSERT_TRUE(next) << next.error().message;
    EXPECT_NE((*next)["pid"], pid);
}

TEST_F(SidecarTest, HungSidecarDoesNotHoldUpTheWatchdog) {
    // A language-model server that streams an answer, so the first passes leave it alone.
    auto llama = std::make_shared<LlamaEngine>();
    // Any long-lived process will do here, since the test only looks at whether the watchdog stops
    // it.
    llama->child = *Process::spawn({.argv = {"sleep", "600"}, .capture_stdout = false, .capture_stderr = false});
    llama->model = "model.lfm25-1.2b";
    llama->streams = 1;
    llama_engine_slot(t.app()).value() = llama;

    // The short times must be set before the request below, because that request starts the
    // watchdog.
    set_engine_idle_timing(50ms, 200ms);
    Result<Json> hung;
    // The call blocks, so it needs its own thread. Its 60 s deadline is far beyond the 5 s wait
    // below, so the request cannot time out and free the sidecar in the meantime.
    std::thread request([&] { hung = sidecar_request(t.app(), "stt", Json{{"cmd", "hang"}}, 60s); });
    // The outcome is only stored here and checked later: a fatal assertion would leave the
    // function with the thread still joinable, and destroying such a std::thread terminates the
    // program.
    bool started = t.wait_event("engine-state", 5s).has_value();  // the sidecar runs and the watchdog with it
    set_engine_idle_timing(30s, 120s);
    std::this_thread::sleep_for(200ms);  // passes run while the request holds the sidecar

    {
        // The watchdog looks at this record from another thread. Both fields change under the
        // slot's lock, so no pass sees the stream ended with the old time of last use.
        std::lock_guard lock(llama_engine_slot(t.app()).lock());
        llama->streams = 0;
        llama->last_use = std::chrono::steady_clock::now() - 1h;
    }
    bool stopped = false;
    for (auto until = std::chrono::steady_clock::now() + 5s; !stopped && std::chrono::steady_clock::now() < until;) {
        // The wait only paces the loop. The full list is searched on each turn, so a stop recorded
        // before the wait began is found too.
        t.wait_event("engine-state", 50ms);
        for (const auto& e : events("engine-state")) stopped |= e == Json{{"engine", "llama"}, {"running", false}};
    }
    EXPECT_TRUE(started);
    EXPECT_TRUE(stopped) << "the watchdog waited behind the hung sidecar";

    // This must come before the join, which would otherwise sit out the request's 60 s deadline.
    // "hung" is written by the thread and may be read only after the join.
    t.app().shutdown();  // kills the engine processes, which ends the request
    request.join();
    EXPECT_FALSE(hung);
}

TEST_F(SidecarTest, QuitDuringACallEndsItAndStartsNoOther) {
    std::optional<Result<Json>> answer;
    // Running the call as one of the application's tasks is what obliges shutdown to wait for it.
    ASSERT_TRUE(t.app().tasks().spawn("sidecar call", [&](std::stop_token) { answer = ask("stt", "hang"); }));
    // The "hanging" event proves that the script has read the request. Without this wait, shutdown
    // could win the race and the test would cover a call that never started.
    ASSERT_TRUE(t.wait_event("sidecar-event", 10s)) << "the sidecar never got the request";

    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(t.app().shutdown());
    EXPECT_LT(std::chrono::steady_clock::now() - start, App::kQuitDeadline);
    // The optional is filled only once the call has returned, so an empty one means that shutdown
    // did not wait for the task.
    ASSERT_TRUE(answer.has_value()) << "shutdown returned while the call still ran";
    ASSERT_FALSE(*answer);
    EXPECT_EQ(answer->error().message, "the MLX stt runtime exited unexpectedly");
    // A request after the quit is refused before any process is started, which the empty slot
    // confirms.
    EXPECT_EQ(ask("stt", "echo").error().message, "the application is quitting");
    EXPECT_FALSE(mlx_sidecar_slot(t.app()).value());
}

TEST_F(SidecarTest, InstalledPackComesBeforeTheCheckout) {
    auto dir = pack_dir("sidecar.tts-mlx");
    write_text(dir / "bin/harlum-tts-sidecar", kStandInSidecar);
    ::chmod((dir / "bin/harlum-tts-sidecar").c_str(), 0755);
    // The checkout from SetUp is still there and usable, so the empty module name below can only
    // come from the pack's program.
    ASSERT_TRUE(write_install_marker(dir));
    auto r = ask("tts", "echo");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ((*r)["module"], "");  // started without arguments
}

namespace {

// Which packs list_packs marks unavailable, by id, with their reasons.
std::map<std::string, std::string> unavailable_packs(TestApp& t) {
    std::map<std::string, std::string> out;
    auto listed = t.call("list_packs");
    EXPECT_TRUE(listed) << listed.error().message;
    for (const auto& item : *listed) {
        if (item["available"].get<bool>()) {
            EXPECT_FALSE(item.contains("unavailable_reason")) << item["id"];
        }
        else out[item["id"].get<std::string>()] = item["unavailable_reason"].get<std::string>();
    }
    return out;
}

}  // namespace

TEST(Sidecar, WithoutPackOrCheckoutMlxIsUnavailable) {
    TempHome home;
    TestApp t;
    home.env().unset("HARLUM_REPO");
    EXPECT_EQ(sidecar_request(t.app(), "stt", Json{{"cmd", "x"}}).error().message, kMlxUnavailable);
    // Choosing the MLX recogniser for a file.
    auto wav = tone_wav(home / "tone.wav", 1.0, 16000, 1);
    auto transcribed = t.call("transcribe_file", {{"path", wav.string()}, {"engine", "py-stt"}});
    ASSERT_FALSE(transcribed);
    EXPECT_EQ(transcribed.error().message, kMlxUnavailable);
    // The decoded copy of the file goes with the failed run.
    for (const auto& entry : fs::directory_iterator(*scratch_dir()))
        EXPECT_NE(entry.path().extension(), ".wav") << entry.path();

    std::map<std::string, std::string> expected;
    auto packs = load_catalog();
    for (const auto& p : *packs)
        if (p.kind == "mlx" || p.kind == "sidecar") expected[p.id] = kMlxUnavailable;
    // Guards the comparison below: without a fixed count, two empty maps would also be equal.
    // Adding or removing a pack of these kinds means changing this number.
    EXPECT_EQ(expected.size(), 10u);
    EXPECT_EQ(unavailable_packs(t), expected);

    // A checkout without its sidecar counts as none.
    TempDir empty;
    home.env().set("HARLUM_REPO", empty.path().string());
    EXPECT_EQ(sidecar_request(t.app(), "tts", Json{{"cmd", "x"}}).error().message, kMlxUnavailable);
    EXPECT_EQ(unavailable_packs(t), expected);
}

TEST_F(SidecarTest, PacksAreAvailableWithACheckout) { EXPECT_EQ(unavailable_packs(t), (std::map<std::string, std::string>{})); }

TEST_F(SidecarTest, ModelPacksInstallByHavingTheSidecarLoadThem) {
    struct Case {
        const char* id;
        const char* request;  // as the sidecar receives it, after its module
        const char* error;    // nullptr: installed
    };
    const Case cases[] = {
        {"mlx.kokoro", R"(tts_sidecar {"cmd":"load","model":"mlx-community/Kokoro-82M-bf16"})", nullptr},
        {"mlx.whisper-turbo", R"(stt_sidecar {"cmd":"load","model":"mlx-community/whisper-large-v3-turbo"})", "no such model"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // The script appends, so the previous case's line has to go before this case's requests
        // can be compared as a whole.
        fs::remove(repo / "sidecar/.venv/bin/requests");
        ASSERT_TRUE(t.call("install_pack", {{"id", c.id}}));
        // The install_pack call does not bring the outcome; that arrives as a "pack-progress"
        // event. Other phases are passed over until "installed" or "error" appears for this id.
        auto ended = [&]() -> std::optional<Json> {
            for (const auto& p : events("pack-progress"))
                if (p["id"] == c.id && (p["phase"] == "installed" || p["phase"] == "error")) return p;
            return std::nullopt;
        };
        t.shell().run_until([&] { return ended().has_value(); }, std::chrono::steady_clock::now() + 10s);
        auto last = ended();
        ASSERT_TRUE(last);
        // Equality with a single line shows that the load was requested once and that no other
        // command was sent.
        EXPECT_EQ(requests(), std::string(c.request) + "\n");
        if (c.error) {
            EXPECT_EQ(*last, pack_progress_json({c.id, 0, 0, "error", c.error}));
        }
        else EXPECT_EQ((*last)["phase"], "installed");
    }
    // Only the Kokoro branch prints an event, so both cases together leave just one.
    EXPECT_EQ(events("sidecar-event"), (std::vector<Json>{Json{{"event", "progress"}, {"pct", 10}}}));
}
