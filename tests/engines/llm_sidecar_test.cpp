// The sidecar protocol with a stand-in sidecar program (MLX itself does not exist on Linux):
// one JSON line in; events, noise and the answer out; kind switches, errors and exits.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "engines/packs.hpp"
#include "engines/sidecar.hpp"
#include "support/support.hpp"

using namespace harlum;
using namespace harlum::test;
using namespace std::chrono_literals;

namespace {

// Stand-in for a development checkout's sidecar: answers by the request's "cmd".
constexpr const char* kStandInSidecar = R"(#!/bin/sh
echo "loading models for $2"
while IFS= read -r line; do
  case "$line" in
    *'"cmd":"echo"'*)
      echo '{"event":"progress","pct":50}'
      echo 'plain noise'
      echo
      printf '{"module":"%s","pid":%s,"pythonpath":"%s"}\n' "$2" $$ "$PYTHONPATH" ;;
    *'"cmd":"fail"'*) echo '{"error":"model missing"}' ;;
    *'"cmd":"numeric"'*) echo '{"error":5}' ;;
    *'"cmd":"die"'*) echo '{"event":"progress"}'; exit 3 ;;
    *'"cmd":"answer-then-exit"'*) echo '{"ok":true}'; exit 0 ;;
    *'"cmd":"hang"'*) echo '{"event":"hanging"}'; sleep 60 ;;
  esac
done
)";

struct SidecarTest : ::testing::Test {
    TempHome home;
    TestApp t;
    TempDir repo;

    void SetUp() override {
        auto python = repo / "sidecar/.venv/bin/python";
        write_text(python, kStandInSidecar);
        ::chmod(python.c_str(), 0755);
        home.env().set("HARLUM_REPO", repo.path().string());
    }
    Result<Json> ask(const std::string& kind, const std::string& cmd) {
        return sidecar_request(t.app(), kind, Json{{"cmd", cmd}});
    }
    std::vector<Json> events(const std::string& name) {
        std::vector<Json> out;
        for (const auto& e : t.events())
            if (e.name == name) out.push_back(e.payload);
        return out;
    }
};

}  // namespace

TEST_F(SidecarTest, AnswersAfterEventsAndNoise) {
    auto r = ask("stt", "echo");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ((*r)["module"], "stt_sidecar");
    EXPECT_EQ((*r)["pythonpath"], (repo / "sidecar").string());
    EXPECT_EQ(events("sidecar-event"), (std::vector<Json>{Json{{"event", "progress"}, {"pct", 50}}}));

    // The same process serves the next request; error texts fail, other "error" values do not.
    auto again = ask("stt", "echo");
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)["pid"], (*r)["pid"]);
    EXPECT_EQ(ask("stt", "fail").error().message, "model missing");
    EXPECT_EQ(*ask("stt", "numeric"), (Json{{"error", 5}}));
    EXPECT_EQ((*ask("stt", "echo"))["pid"], (*r)["pid"]);

    // The other kind replaces it: only the new one's start is announced.
    auto tts = ask("tts", "echo");
    ASSERT_TRUE(tts);
    EXPECT_EQ((*tts)["module"], "tts_sidecar");
    EXPECT_NE((*tts)["pid"], (*r)["pid"]);
    EXPECT_EQ(events("engine-state"), (std::vector<Json>{Json{{"engine", "mlx"}, {"running", true}, {"kind", "stt"}},
                                                         Json{{"engine", "mlx"}, {"running", true}, {"kind", "tts"}}}));
}

TEST_F(SidecarTest, ExitDuringARequestEmptiesTheSlot) {
    auto died = ask("stt", "die");
    ASSERT_FALSE(died);
    EXPECT_EQ(died.error().message, "the MLX stt runtime exited unexpectedly");
    EXPECT_FALSE(t.app().state().mlx_sidecar.value());
    EXPECT_TRUE(ask("stt", "echo"));
}

TEST_F(SidecarTest, DeadSidecarIsReplacedAtTheNextRequest) {
    ASSERT_TRUE(ask("stt", "answer-then-exit"));
    auto child = t.app().state().mlx_sidecar.value()->child;
    ASSERT_TRUE(child->wait(5s));
    // Writing to it fails once, and the record goes with that failure.
    auto failed = ask("stt", "echo");
    ASSERT_FALSE(failed);
    EXPECT_FALSE(t.app().state().mlx_sidecar.value());
    auto next = ask("stt", "echo");
    ASSERT_TRUE(next) << next.error().message;
}

TEST_F(SidecarTest, QuitDuringACallEndsItAndStartsNoOther) {
    std::optional<Result<Json>> answer;
    ASSERT_TRUE(t.app().tasks().spawn("sidecar call", [&](std::stop_token) { answer = ask("stt", "hang"); }));
    ASSERT_TRUE(t.wait_event("sidecar-event", 10s)) << "the sidecar never got the request";

    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(t.app().shutdown());
    EXPECT_LT(std::chrono::steady_clock::now() - start, App::kQuitDeadline);
    ASSERT_TRUE(answer.has_value()) << "shutdown returned while the call still ran";
    ASSERT_FALSE(*answer);
    EXPECT_EQ(answer->error().message, "the MLX stt runtime exited unexpectedly");
    EXPECT_EQ(ask("stt", "echo").error().message, "the application is quitting");
    EXPECT_FALSE(t.app().state().mlx_sidecar.value());
}

TEST_F(SidecarTest, InstalledPackComesBeforeTheCheckout) {
    auto dir = pack_dir("sidecar.tts-mlx");
    write_text(dir / "bin/harlum-tts-sidecar", kStandInSidecar);
    ::chmod((dir / "bin/harlum-tts-sidecar").c_str(), 0755);
    ASSERT_TRUE(write_install_marker(dir));
    auto r = ask("tts", "echo");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ((*r)["module"], "");  // started without arguments
}

TEST(Sidecar, NotInstalledWithoutPackOrCheckout) {
    TempHome home;
    TestApp t;
    home.env().unset("HARLUM_REPO");
    EXPECT_EQ(sidecar_request(t.app(), "stt", Json{{"cmd", "x"}}).error().message,
              "the MLX stt runtime is not installed. Download it from the Toolkit.");
    TempDir empty;
    home.env().set("HARLUM_REPO", empty.path().string());
    EXPECT_EQ(sidecar_request(t.app(), "tts", Json{{"cmd", "x"}}).error().message,
              "the MLX tts runtime is not installed. Download it from the Toolkit.");
}
