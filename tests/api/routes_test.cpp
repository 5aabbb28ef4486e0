// Chat through the interface against a stand-in llama-server (tests/support/chat_fixture.hpp):
// the reply passed through byte for byte, an upstream failure passed on, a client that leaves
// ending the upstream request, idle keep-alive clients that cost nothing; and a real upload
// transcribed by the system engine.
#include <gtest/gtest.h>

#include <thread>

#include "app/app.hpp"
#include "base/temp_files.hpp"
#include "engines/llama_server.hpp"
#include "support/audio_fixtures.hpp"
#include "support/chat_fixture.hpp"
#include "support/support.hpp"
#include "api/raw_http.hpp"

using namespace harlum;
using namespace harlum::test;
using namespace std::chrono_literals;

namespace {

// Runs real HTTP requests over loopback against an application whose interface is switched on,
// with a scripted server standing in for the language engine. SetUp turns the interface on and
// records its port and token; post builds authorized requests from them, and RawConnection or
// raw_request carries them and reads the replies. The chat tests queue scripted answers upstream
// before sending the requests that use them up, then compare what the client received. streams
// reads the engine's shared counter under its lock, to tell whether a request still holds the
// engine. The upload tests send audio as multipart forms and check the scratch folder afterwards.
struct ApiRoutesTest : ::testing::Test {
    TempHome home;
    TestApp t;
    std::uint16_t port = 0;
    std::string token;

    // The request passes port 0, so the number to connect to is read back from the status's
    // "running" member. A failed assertion here makes gtest skip the test body, so no test runs
    // with port 0 or without a token.
    void SetUp() override {
        auto status = t.call("api_apply", Json{{"enabled", true}, {"port", 0}, {"regenerate", false}});
        ASSERT_TRUE(status);
        port = (*status)["running"].get<std::uint16_t>();
        token = (*status)["token"].get<std::string>();
    }
    // Content-Length counts bytes, and the body is joined as a std::string, so audio with zero
    // bytes or line breaks in it goes through whole. No Connection header is sent: HTTP/1.1 then
    // keeps the connection open, which the chat test needs for its second request.
    std::string post(const std::string& path, const std::string& type, const std::string& body) const {
        return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token + "\r\nContent-Type: " + type +
               "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    // Gives -1 when the slot holds no engine, so a result of 0 shows an engine that is present and
    // idle. The lock is held until the count has been read.
    int streams() {
        std::lock_guard lock(llama_engine_slot(t.app()).lock());
        auto& engine = llama_engine_slot(t.app()).value();
        return engine ? engine->streams : -1;
    }
};

// The fixture server is set up under this constant while the request bodies spell the id out, so
// both have to change together.
const std::string kModel = "model.lfm25-1.2b";

}  // namespace

TEST_F(ApiRoutesTest, ChatRepliesPassThroughUnchanged) {
    ChatFixtureServer upstream;
    use_fixture_server(t.app(), kModel, upstream.port());
    auto answer = sse_answer({"Hel", "lo ", "there"});
    // Both answers are queued before the first request and are used in order: the event stream
    // first, then the 500.
    upstream.push(answer);
    upstream.push(ScriptedAnswer{500, {}});

    RawConnection c(port);
    ASSERT_TRUE(c.send(post("/v1/chat/completions", "application/json",
                            R"({"model":"model.lfm25-1.2b","stream":true,"messages":[{"role":"user","content":"hi"}],"temperature":0.2})")));
    // read_reply takes exactly one reply out of the buffer and strips any chunk framing, so the
    // comparison below is of the payload, and the next reply on this connection starts at a clean
    // boundary.
    auto r = c.read_reply();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_NE(r->head.find("Content-Type: text/event-stream"), std::string::npos) << r->head;
    std::string expected;
    for (const auto& chunk : answer.chunks) expected += chunk;
    EXPECT_EQ(r->body, expected);

    // The same connection carries the next request; the upstream's failure comes back as it was.
    ASSERT_TRUE(c.send(post("/v1/chat/completions", "application/json", R"({"model":"model.lfm25-1.2b","messages":[]})")));
    r = c.read_reply();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 500);
    EXPECT_EQ(r->body, R"({"error":"scripted failure"})");
    EXPECT_NE(r->head.find("Content-Type: application/json"), std::string::npos) << r->head;

    // The bodies are in request order, so index 0 is the streaming request. Its model, temperature
    // and stream flag arrive as the client sent them, while chat_template_kwargs, which the client
    // did not send, has been added on the way.
    auto bodies = upstream.bodies();
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0]["model"], kModel);
    EXPECT_EQ(bodies[0]["temperature"], 0.2);
    EXPECT_EQ(bodies[0]["stream"], true);
    EXPECT_EQ(bodies[0]["chat_template_kwargs"], (Json{{"enable_thinking", false}}));
    // The handler lets go of its stream just after the last byte of the reply is written.
    for (auto until = std::chrono::steady_clock::now() + 5s; streams() != 0 && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(10ms);
    // The wait above gives up after 5 s without reporting anything; this check is what fails if
    // the stream is still held, or if the engine is gone and the count is -1.
    EXPECT_EQ(streams(), 0);

    // Client model names never reach pack folders; "apple" has no engine on this system.
    for (auto [body, status, message] : {std::tuple{R"({"model":"../../x"})", 502, "unknown model ../../x"},
                                         std::tuple{R"({"model":"apple","messages":"hi"})", 502, ""}}) {
        auto reply = raw_request(port, post("/v1/chat/completions", "application/json", body));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, status) << reply->body;
        if (*message) { EXPECT_NE(reply->body.find(message), std::string::npos) << reply->body; }
    }
}

TEST_F(ApiRoutesTest, AnAnswerCutShortNeverEndsAsASuccess) {
    ChatFixtureServer upstream;
    use_fixture_server(t.app(), kModel, upstream.port());
    // The blank line at the end closes the event, so a client reading the stream sees the error as
    // an event of its own.
    const std::string error_event =
        "data: {\"error\":{\"message\":\"The language engine stopped answering.\",\"type\":\"server_error\"}}\n\n";
    auto piece = sse_piece("Once");
    struct Case {
        const char* what;
        ScriptedAnswer answer;
        std::optional<std::string> body;  // none: the transfer is broken off, without its last chunk
        // Only the row in which nothing had been sent yet names another status. Once a 200 has
        // gone out it cannot be taken back, so later failures have to show in the body or in a
        // broken transfer.
        int status = 200;
    };
    // The trailing true is what sets these answers apart from the last row, whose transfer ends
    // well but whose stream lacks its end.
    auto broken = [](std::vector<std::string> chunks, std::string type = "text/event-stream") {
        return ScriptedAnswer{200, std::move(chunks), std::move(type), true};
    };
    // What the client gets depends on where the cut falls. After "data: {}\n" the line is whole
    // but its event is open, so one more "\n" closes it before the error event. Inside a line, or
    // inside a JSON body, an added event would run into the half-sent text, so the transfer is
    // broken off instead.
    const Case cases[] = {
        {"between events", broken({piece, piece}), piece + piece + error_event},
        {"before the reply began", broken({}), R"({"error":{"message":"The language engine stopped answering.","type":"invalid_request_error"}})", 502},
        {"after a line, inside its event", broken({piece, "data: {}\n"}), piece + "data: {}\n\n" + error_event},
        {"inside a line", broken({piece, "data: {\"choi"}), std::nullopt},
        {"a whole reply that is not an event stream", broken({"{\"choices\":"}, "application/json"), std::nullopt},
        {"a transfer that ends well without the end of the stream", ScriptedAnswer{200, {piece}}, piece + error_event},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        upstream.push(c.answer);
        RawConnection conn(port);
        ASSERT_TRUE(conn.send(post("/v1/chat/completions", "application/json", R"({"model":"model.lfm25-1.2b","stream":true})")));
        auto r = conn.read_reply();
        // read_reply gives none for a timeout as well as for a closed connection; closed_by_server
        // is what proves that the server ended it.
        if (!c.body) {
            EXPECT_FALSE(r) << r->body;
            EXPECT_TRUE(conn.closed_by_server());
            continue;
        }
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status);
        EXPECT_EQ(r->body, *c.body);
    }
}

TEST_F(ApiRoutesTest, AClientThatLeavesEndsTheUpstreamRequest) {
    ChatFixtureServer upstream;
    use_fixture_server(t.app(), kModel, upstream.port());
    upstream.push(sse_answer(std::vector<std::string>(400, "word ")));  // about 6 s of pieces

    // Idle keep-alive clients hold no thread: the model list answers at once beside them.
    std::vector<std::unique_ptr<RawConnection>> idle;
    // Each client finishes one exchange first, so it is idle between requests and not halfway
    // through one. The vector keeps all 40 connections open until the test ends; it holds pointers
    // because RawConnection can be neither copied nor moved.
    for (int i = 0; i < 40; ++i) {
        idle.push_back(std::make_unique<RawConnection>(port));
        ASSERT_TRUE(idle.back()->send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        ASSERT_TRUE(idle.back()->read_reply());
    }
    {
        RawConnection c(port);
        ASSERT_TRUE(c.send(post("/v1/chat/completions", "application/json", R"({"model":"model.lfm25-1.2b","stream":true})")));
        // Returns once the headers are in and leaves the body unread, so the upstream is still
        // sending when the count is checked. Closing the socket at the end of this block is how
        // the client leaves.
        ASSERT_TRUE(c.read_reply(true));
        EXPECT_EQ(streams(), 1);
        auto started = std::chrono::steady_clock::now();
        auto models = raw_request(port, "GET /v1/models HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token + "\r\n\r\n");
        ASSERT_TRUE(models);
        EXPECT_EQ(models->status, 200);
        // The limit is well below the length of the scripted answer, so a model list that had to
        // wait for the chat to finish would fail here.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    }
    // The stream is released well before the upstream would have finished.
    auto left = std::chrono::steady_clock::now();
    while (streams() != 0 && std::chrono::steady_clock::now() - left < 4s) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(streams(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - left, 3s);
}

TEST_F(ApiRoutesTest, UploadsAreTranscribedAndLeaveNoScratchFile) {
    TempDir dir;
    auto wav = dir / "hello.wav";
    auto made = run_program({"flite", "-t", "hello world", "-o", wav.string()});
    ASSERT_EQ(made.exit_code, 0);
    auto audio = read_text(wav);
    // The boundary is the single letter b and must match the one in the Content-Type passed to
    // post. The audio goes in raw, without any transfer encoding.
    auto form = [&](const std::string& filename, const std::string& format) {
        return "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + filename + "\"\r\n\r\n" + audio +
               "\r\n--b\r\nContent-Disposition: form-data; name=\"response_format\"\r\n\r\n" + format + "\r\n--b--\r\n";
    };
    // A file name that climbs out of the scratch folder keeps only a plain extension.
    auto outside = home.home() / "x";
    // Joined to a folder, a.b/../../x leads to x in that folder's parent, because a.b and the
    // first .. cancel out.
    auto r = raw_request(port, post("/v1/audio/transcriptions", "multipart/form-data; boundary=b", form("a.b/../../x", "verbose_json")));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    auto verbose = parse_json(r->body);
    ASSERT_TRUE(verbose);
    EXPECT_EQ((*verbose)["task"], "transcribe");
    // Looks for one word only, so the test does not hang on the exact wording or punctuation of
    // the transcript.
    EXPECT_NE((*verbose)["text"].get<std::string>().find("hello"), std::string::npos) << r->body;
    EXPECT_FALSE((*verbose)["segments"].empty());
    EXPECT_FALSE(fs::exists(outside));

    r = raw_request(port, post("/v1/audio/transcriptions", "multipart/form-data; boundary=b", form("memo.wav", "vtt")));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    // rfind with position 0 can match only at the very start, so a result of 0 means that the body
    // begins with this text.
    EXPECT_EQ(r->body.rfind("WEBVTT\n\n00:00:", 0), 0u) << r->body;
    EXPECT_NE(r->head.find("text/plain; charset=utf-8"), std::string::npos);
    // There is no waiting here, unlike with streams: the scratch files must be gone by the time
    // the reply has been read.
    EXPECT_TRUE(fs::is_empty(*scratch_dir()));
}

// Uploads whose headers say what the file cannot hold are answered within a minute, with the
// sentence every reader of sound gives or a whole transcript, and leave no scratch audio.
TEST_F(ApiRoutesTest, HostileUploadsAreAnsweredAtOnce) {
    TempDir dir;
    for (const auto& [name, file] : hostile_audio(dir.path())) {
        auto body = "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + file.filename().string() +
                    "\"\r\n\r\n" + read_text(file) + "\r\n--b--\r\n";
        auto started = std::chrono::steady_clock::now();
        auto r = raw_request(port, post("/v1/audio/transcriptions", "multipart/form-data; boundary=b", body));
        // read_reply waits up to 120 s for each piece of data, so an answer that takes a little
        // over a minute is reported as late and not as missing.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::minutes(1)) << name;
        ASSERT_TRUE(r) << name;
        EXPECT_EQ(r->body.find("bad_alloc"), std::string::npos) << name << ": " << r->body;
        // Files named "lying..." may be refused or transcribed, so for them only the time, the
        // absence of an allocation error in the text and the empty scratch folder are checked.
        if (!name.starts_with("lying")) {
            EXPECT_EQ(r->status, 502) << name;
            EXPECT_NE(r->body.find("this file has no audio track we can read"), std::string::npos) << name << ": " << r->body;
        }
        EXPECT_TRUE(fs::is_empty(*scratch_dir())) << name;
    }
}
