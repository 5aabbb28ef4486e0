// The real server on a loopback port: guards and routing before any body is read, body limits,
// restarts and tokens, the chat pass-through against a stand-in llama-server, and uploads.
#include <gtest/gtest.h>

#include <thread>

#include "api/local_api.hpp"
#include "app/app.hpp"
#include "app/settings.hpp"
#include "base/process.hpp"
#include "base/temp_files.hpp"
#include "engines/llama_server.hpp"
#include "engines/packs.hpp"
#include "support/chat_fixture.hpp"
#include "support/locales.hpp"
#include "support/support.hpp"
#include "api/raw_http.hpp"

using namespace harlum;
using namespace harlum::test;
using namespace std::chrono_literals;

namespace {

// Members are constructed in the order declared and destroyed in reverse, so the temporary home
// exists before the application starts and outlives it. port and token mirror the last successful
// apply; request() and send() read them when called, so a request string built before a restart
// still carries the former values.
struct ApiServerTest : ::testing::Test {
    TempHome home;
    TestApp t;
    std::uint16_t port = 0;
    std::string token;

    // Port 0 lets the system choose a free port, so a test does not depend on a fixed one; apply
    // then learns the real number from the status.
    void SetUp() override { apply(true, 0, false); }

    // Calls the application's own "api_apply" and copies the outcome into port and token. A
    // failure is recorded, both members keep their former values and the caller gets a null Json.
    // The returned status is what the tests inspect further.
    Json apply(bool enabled, std::uint16_t p, bool regenerate) {
        auto status = t.call("api_apply", Json{{"enabled", enabled}, {"port", p}, {"regenerate", regenerate}});
        EXPECT_TRUE(status) << (status ? "" : status.error().message);
        // EXPECT_TRUE does not end the function, so this return is what keeps the failed result
        // from being dereferenced below.
        if (!status) return nullptr;
        // "running" is null while no server runs. port then keeps the last number, while token is
        // overwritten even with an empty string.
        if ((*status)["running"].is_number()) port = (*status)["running"].get<std::uint16_t>();
        token = (*status)["token"].get<std::string>();
        return *status;
    }

    // Builds the raw bytes of a request, so that tests control the header lines exactly.
    // extra_headers is pasted in as it stands, so each line in it must end with CRLF; without that
    // it would merge with the Content-Length line or the blank line that ends the head.
    std::string request(const std::string& method, const std::string& path, const std::string& extra_headers = "",
                        const std::string& body = "", bool with_token = true) const {
        std::string r = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
        if (with_token) r += "Authorization: Bearer " + token + "\r\n";
        r += extra_headers;
        // A POST states its length even when it is zero, so the server need not guess whether a
        // body follows. A GET with an empty body gets no such line.
        if (!body.empty() || method == "POST") r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        return r + "\r\n" + body;
    }
    // Sends to the current port and returns the reply. If there is no reply the failure is
    // recorded and a default RawReply comes back, so the caller's comparisons still run. The
    // printed request is cut to 200 characters because some uploads here are megabytes long.
    RawReply send(const std::string& raw, bool head_only = false) const {
        auto r = raw_request(port, raw, head_only);
        EXPECT_TRUE(r) << raw.substr(0, 200);
        return r.value_or(RawReply{});
    }
    std::string json_header() const { return "Content-Type: application/json\r\n"; }
};

// The exact text of an error reply, compared as a string, so key order and spacing count. The
// message goes in without JSON escaping: one with a quote or backslash would not give valid JSON.
std::string error_body(const std::string& message) {
    return R"({"error":{"message":")" + message + R"(","type":"invalid_request_error"}})";
}

// Builds a form body from (name, filename, content) triples. A part without a filename is a plain
// field, one with it is a file. Contents are not scanned, so they must not contain the boundary
// line. The boundary has to stay the same as the one in kFormType.
std::string multipart(const std::vector<std::tuple<std::string, std::optional<std::string>, std::string>>& parts) {
    std::string out;
    for (const auto& [name, filename, body] : parts) {
        out += "--B0undary\r\nContent-Disposition: form-data; name=\"" + name + "\"";
        // The test is for presence, not for text: an empty string would still write filename="",
        // while nullopt leaves the attribute out.
        if (filename) out += "; filename=\"" + *filename + "\"";
        out += "\r\n\r\n" + body + "\r\n";
    }
    // The two trailing dashes mark the end of the form. The "unclosed form" case writes its body
    // by hand because this helper always adds them.
    return out + "--B0undary--\r\n";
}
const std::string kFormType = "Content-Type: multipart/form-data; boundary=B0undary\r\n";

}  // namespace

// The table pairs requests that differ in one point to pin the order of checks. "/nope" without a
// token gives 401 and with one 404; POST to "/v1/models" gives 401 and then 405. So a caller
// without a token cannot learn from the status which paths or methods exist.
TEST_F(ApiServerTest, GuardsComeBeforeRoutingAndRoutesAnswerInTheirForms) {
    ASSERT_NE(port, 0);
    ASSERT_EQ(token.size(), 35u);
    const std::string p = std::to_string(port);
    // An empty body means "not compared", except for status 404 and 405, where the reply's body
    // must really be empty.
    struct Case { std::string name; std::string raw; int status; std::string body; };
    // The strings are built here with the present port and token, and nothing before the loop's
    // end restarts the server, so they stay valid. Some heads are written by hand because
    // request() would add its own Host line and the word Bearer.
    std::vector<Case> cases{
        {"public root", request("GET", "/", "", "", false), 200, ""},
        {"no token", request("GET", "/v1/models", "", "", false), 401, error_body("invalid or missing bearer token")},
        {"foreign host", "GET /v1/models HTTP/1.1\r\nHost: evil.example\r\nAuthorization: Bearer " + token + "\r\n\r\n", 403,
         error_body("host not allowed")},
        {"other port", "GET / HTTP/1.1\r\nHost: localhost:1\r\n\r\n", 403, error_body("host not allowed")},
        {"no host", "GET / HTTP/1.1\r\n\r\n", 403, error_body("host not allowed")},
        {"localhost name", "GET /v1/models HTTP/1.1\r\nHost: localhost:" + p + "\r\nAuthorization: " + token + "\r\n\r\n", 200, ""},
        {"scheme in lower case", "GET /v1/models HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: bearer " + token + "\r\n\r\n", 200, ""},
        {"foreign origin", request("GET", "/", "Origin: http://evil.example\r\n"), 403, error_body("origin not allowed")},
        {"loopback origin", request("GET", "/v1/models", "Origin: http://localhost:5173\r\n"), 200, ""},
        {"unknown path, no token", request("GET", "/nope", "", "", false), 401, error_body("invalid or missing bearer token")},
        {"unknown path", request("GET", "/nope"), 404, ""},
        {"wrong method, no token", request("POST", "/v1/models", "", "", false), 401, error_body("invalid or missing bearer token")},
        {"wrong method", request("POST", "/v1/models"), 405, ""},
        {"query string", request("GET", "/harlum/templates?x=1"), 200, ""},
        {"not JSON", request("POST", "/harlum/text/code", "Content-Type: text/plain\r\n", "{}"), 415,
         "expected a request with Content-Type: application/json"},
        {"code mode", request("POST", "/harlum/text/code", json_header(), R"({"text":"open paren x close paren"})"), 200,
         R"j({"text":"(x)"})j"},
        {"snippets without a clipboard", request("POST", "/harlum/snippets/expand", json_header(), "[1]"), 200, R"({"text":""})"},
        {"extract needs inputs", request("POST", "/harlum/extract", json_header(), "{}"), 400, error_body("needs 'inputs'")},
        {"speech needs text", request("POST", "/v1/audio/speech", json_header(), "{}"), 400, error_body("missing 'input'")},
        {"upscale needs an image", request("POST", "/harlum/upscale", json_header(), R"({"image":""})"), 400, error_body("needs 'image'")},
        {"upscale of a PDF", request("POST", "/harlum/upscale", json_header(), R"({"image":"/nowhere/ephemeral:doc.pdf"})"), 422,
         error_body("upscaling works on photos. For a PDF, turn its pages into images first in Documents.")},
        {"convert needs inputs", request("POST", "/harlum/convert", json_header(), R"({"target":"pdf"})"), 400,
         error_body("needs 'inputs' and 'target'")},
        {"convert of a missing file", request("POST", "/harlum/convert", json_header(), R"({"inputs":"/nonexistent/x.png","target":"pdf"})"),
         422, error_body("/nonexistent/x.png does not exist")},
        {"summary needs text", request("POST", "/harlum/summarize", json_header(), R"({"transcript":"   "})"), 400,
         error_body("needs 'transcript'")},
        {"summary model", request("POST", "/harlum/summarize", json_header(), R"({"transcript":"hi","model":"../x"})"), 502,
         error_body("unknown model ../x")},
        {"not multipart", request("POST", "/v1/audio/transcriptions", json_header(), "{}"), 400,
         "the request is not a multipart form (Content-Type: multipart/form-data)"},
        {"no file", request("POST", "/v1/audio/transcriptions", kFormType, multipart({{"model", std::nullopt, "apple"}})), 400,
         error_body("missing multipart field 'file'")},
        {"too many parts", request("POST", "/v1/audio/transcriptions", kFormType,
                                   multipart(std::vector<std::tuple<std::string, std::optional<std::string>, std::string>>(17, {"x", std::nullopt, "1"}))),
         400, error_body("could not read the upload: the form has more than 16 parts.")},
        {"long field", request("POST", "/v1/audio/transcriptions", kFormType, multipart({{"language", std::nullopt, std::string(70000, 'a')}})),
         400, error_body("could not read the upload: the field 'language' is longer than 64 KiB.")},
        {"long field that is not read", request("POST", "/v1/audio/transcriptions", kFormType,
                                                multipart({{"prompt", std::nullopt, std::string(70000, 'a')}, {"file", "a.wav", "RIFF"}})),
         400, error_body("could not read the upload: the field 'prompt' is longer than 64 KiB.")},
        {"malformed part head", request("POST", "/v1/audio/transcriptions", kFormType, "--B0undary\r\nno colon here\r\n\r\nx\r\n--B0undary--\r\n"),
         400, error_body("could not read the upload: a part has a malformed header line.")},
        {"unclosed form", request("POST", "/v1/audio/transcriptions", kFormType,
                                  "--B0undary\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\napple"),
         400, error_body("could not read the upload: the form ended before its closing boundary.")},
        {"unknown response format", request("POST", "/v1/audio/transcriptions", kFormType,
                                             multipart({{"file", "a.wav", "RIFF"}, {"response_format", std::nullopt, "SRT"}})),
         400, error_body("unknown response_format 'SRT': use json, verbose_json, text, srt or vtt")},
        {"two hosts", "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\nHost: evil.example\r\n\r\n", 400,
         error_body("the request has more than one Host header")},
    };
    // Checks in the loop are EXPECT, not ASSERT, so one failing case does not hide those after it;
    // the case name in the message tells which one failed.
    for (const auto& c : cases) {
        auto r = send(c.raw);
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.head << r.body;
        if (!c.body.empty() || c.status == 404 || c.status == 405) { EXPECT_EQ(r.body, c.body) << c.name; }
        // Without such headers a browser does not let a page from another origin read the reply.
        // This holds for the accepted loopback origin as well as for refusals.
        EXPECT_EQ(r.head.find("Access-Control"), std::string::npos) << c.name;
    }

    // The root answers without a token and lists the endpoints. The count has to be changed when a
    // route is added to or taken from that list.
    auto root = parse_json(send(request("GET", "/", "", "", false)).body);
    ASSERT_TRUE(root);
    EXPECT_EQ((*root)["endpoints"].size(), 15u);
    // rfind with position 0 tests for a prefix, so the text that follows the fixed words is left
    // open.
    EXPECT_EQ(send(request("POST", "/harlum/text/code", json_header(), "{not json")).body.rfind("the request body is not valid JSON", 0), 0u);

    // HEAD answers a GET route's head, with the length of the body it leaves out.
    auto get = send(request("GET", "/harlum/templates"));
    // The second argument says that no body follows. The head still announces a Content-Length,
    // and a reader that believed it would wait for bytes that do not come.
    auto head = send(request("HEAD", "/harlum/templates"), true);
    EXPECT_EQ(head.status, 200);
    EXPECT_NE(head.head.find("Content-Length: " + std::to_string(get.body.size())), std::string::npos) << head.head;

    // Oversized request heads are refused and the connection closed.
    auto big = send(request("GET", "/", "X-Pad: " + std::string(20000, 'a') + "\r\n"));
    EXPECT_EQ(big.status, 431);
}

// The limit depends on the route. 3,000,000 bytes is over the 2 MiB (2,097,152 bytes) allowed for
// the JSON route, yet the transcription route accepts an upload of that size; there the refused
// length is 1,073,741,825, one byte over 1 GiB.
TEST_F(ApiServerTest, BodyLimitsApplyOnlyAfterTheGuardsAndNothingIsReadPastThem) {
    // A declared length over the limit is refused without reading a byte of it.
    for (auto [path, authorised, status] : {std::tuple{"/harlum/text/code", true, 413}, std::tuple{"/harlum/text/code", false, 401},
                                            std::tuple{"/v1/audio/transcriptions", true, 413}}) {
        RawConnection c(port);
        // The length follows from the path: one containing "audio" declares 1,073,741,825, the
        // others 3,000,000. The row without a token declares the same excessive length but expects
        // 401, which shows that the token is checked before the length.
        std::string head = std::string("POST ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                           (authorised ? "Authorization: Bearer " + token + "\r\n" : "") + json_header() + kFormType +
                           "Content-Length: " + std::to_string(std::string(path).find("audio") != std::string::npos ? 1073741825 : 3000000) + "\r\n\r\n";
        // Just the head goes out. A server that waited for the body before judging the length
        // would have nothing to answer yet.
        ASSERT_TRUE(c.send(head));
        auto r = c.read_reply();
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(r->status, status) << path << r->body;
        // The announced body was not read, so the connection cannot be reused: later bytes could
        // not be told apart from that body.
        EXPECT_TRUE(c.closed_by_server()) << path;
    }
    // A chunked body counts too.
    {
        // A chunked request announces no total, so the server has to count the bytes as they
        // arrive.
        RawConnection c(port);
        ASSERT_TRUE(c.send("POST /harlum/text/code HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token + "\r\n" +
                           json_header() + "Transfer-Encoding: chunked\r\n\r\n"));
        // 1 << 20 is 1,048,576 bytes, which is 100000 in hexadecimal, the size written before each
        // chunk below. The two must change together.
        std::string chunk(1 << 20, ' ');
        std::optional<RawReply> r;
        // Two chunks make exactly 2 MiB, so the third goes over the limit. The closing zero-size
        // chunk is not sent, so the refusal cannot depend on the body's end. The loop stops early
        // if a send fails, as the server may already have refused and closed; the reply is read
        // either way.
        for (int i = 0; i < 3 && c.send("100000\r\n" + chunk + "\r\n"); ++i) {}
        r = c.read_reply();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 413);
        // This refusal is plain text, not the JSON of error_body, like the other complaints about
        // the body on this route.
        EXPECT_EQ(r->body, "request body is larger than the limit of 2 MiB");
    }
    // A client that waits for "100 Continue" hears it once the request has passed the guards.
    {
        RawConnection c(port);
        const std::string body = R"({"text":"x"})";
        ASSERT_TRUE(c.send("POST /harlum/text/code HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token + "\r\n" +
                           json_header() + "Expect: 100-continue\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n"));
        // The interim reply is a head without a body. The body is sent after it has arrived, and
        // the final reply then comes on the same connection.
        auto go_on = c.read_reply(true);
        ASSERT_TRUE(go_on);
        EXPECT_EQ(go_on->status, 100);
        ASSERT_TRUE(c.send(body));
        auto r = c.read_reply();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->body, R"({"text":"x"})");
    }
    // The same 3 MB upload is read by the transcription route (and then fails to decode).
    auto r = send(request("POST", "/v1/audio/transcriptions", kFormType,
                          multipart({{"file", "x.wav", std::string(3'000'000, 'x')}, {"model", std::nullopt, "apple"}})));
    // 502 and not 413: the size was accepted and the request failed later, at the content, which
    // is just a run of the letter x.
    EXPECT_EQ(r.status, 502) << r.body;
    // No scratch file outlives its request.
    auto scratch = scratch_dir();
    // Checked last, so it covers the refused and unfinished requests above as well as the failed
    // upload.
    ASSERT_TRUE(scratch);
    EXPECT_TRUE(fs::is_empty(*scratch));
}

TEST_F(ApiServerTest, RestartsTokensAndBusyPorts) {
    // Copies, because apply overwrites both members and the checks below compare with the first
    // server's values.
    const auto first_port = port;
    const auto first_token = token;
    // Keep-alive connection to the first server, idle.
    RawConnection idle(port);
    // A complete exchange first, so the connection is known to have been accepted and served
    // before it is left open.
    ASSERT_TRUE(idle.send(request("GET", "/")));
    ASSERT_TRUE(idle.read_reply());

    // Same port, same token: the old server's idle connection closes; the new one serves.
    auto status = apply(true, first_port, false);
    // Getting the same number back means the former server had released its listening socket
    // before the new one was bound.
    EXPECT_EQ(status["running"], first_port);
    EXPECT_EQ(token, first_token);
    EXPECT_TRUE(idle.closed_by_server());
    EXPECT_EQ(send(request("GET", "/v1/models")).status, 200);

    // A new token: the old one is refused by the restarted server.
    apply(true, first_port, true);
    EXPECT_NE(token, first_token);
    EXPECT_EQ(send(request("GET", "/v1/models")).status, 200);
    // Written by hand because request() would put the new token in.
    auto old = raw_request(port, "GET /v1/models HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + first_token + "\r\n\r\n");
    ASSERT_TRUE(old);
    EXPECT_EQ(old->status, 401);

    // An old server's end never clears the running port of its successor.
    std::this_thread::sleep_for(300ms);
    // The pause gives the replaced servers time to finish. If one of them reset the shared status
    // when it ended, "running" would be null here.
    EXPECT_EQ((*t.call("api_status"))["running"], first_port);

    // A port another program holds: the error names it; the setting stays, nothing runs.
    int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zero-initialised, so the port is 0 and bind takes a free one; getsockname then reads which.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Listening matters: on Linux a socket that is merely bound may share its port when both sides
    // set SO_REUSEADDR, but one that listens may not.
    ASSERT_EQ(::listen(holder, 1), 0);
    socklen_t len = sizeof addr;
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len);
    auto busy_port = ntohs(addr.sin_port);
    // The optional lets reset() end the locale right after the call, before the messages are
    // compared.
    std::optional<ScopedLocale> german(std::in_place, "de_DE.UTF-8");  // the system's text stays English
    // Called directly and not through apply, which would record the expected error as a test
    // failure.
    auto busy = t.call("api_apply", Json{{"enabled", true}, {"port", busy_port}, {"regenerate", false}});
    german.reset();
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().message, "port " + std::to_string(busy_port) + " is busy: Address already in use");
    auto after = *t.call("api_status");
    EXPECT_EQ(after["enabled"], true);
    // "port" is the setting and "running" the port in use. They differ here because the setting is
    // stored even though the start failed.
    EXPECT_EQ(after["port"], busy_port);
    // The server on first_port does not carry on after the failed move, so a busy port leaves the
    // application with no server at all.
    EXPECT_EQ(after["running"], nullptr);
    EXPECT_EQ(after["error"], busy.error().message) << "the switch is on with no server: the record says why";

    // Turned off with a new token asked for: stopped, and the token emptied until the next start.
    after = apply(false, first_port, true);
    EXPECT_EQ(after["running"], nullptr);
    // Switching off also clears the error left by the busy port.
    EXPECT_EQ(after["error"], nullptr);
    // apply has copied this empty string into the fixture's token too, so request() would send an
    // empty bearer value until the next start.
    EXPECT_EQ(after["token"], "");
    EXPECT_FALSE(RawConnection(first_port).connected());
    ::close(holder);
}

// A server waits on the packs folders' watch through a descriptor of its own: restarts leave no
// descriptor behind, and the application's shutdown ends a running server.
TEST_F(ApiServerTest, RestartsLeaveNoDescriptorBehindAndShutdownEndsTheServer) {
    // Descriptors of a kind: a server holds one folder watch and one event loop of its own.
    auto open_of_kind = [](const std::string& kind) {
        // Counts the process's open descriptors by what their links under /proc/self/fd point to.
        // That covers the whole process, so the test compares counts with a baseline and not with
        // fixed numbers.
        int n = 0;
        for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
            // Server threads may close a descriptor between the listing and the reading of its
            // link. With an error code that gives an empty path, which matches no kind, where the
            // other overload would throw.
            std::error_code ec;
            n += fs::read_symlink(entry.path(), ec).string() == kind;
        }
        return n;
    };
    // These are the names the Linux kernel gives such descriptors.
    const std::string watch = "anon_inode:inotify", loop = "anon_inode:[eventpoll]";
    fs::create_directories(*packs_root());  // watched, so the model list is answered from what is kept
    EXPECT_EQ(send(request("GET", "/v1/models")).status, 200);
    // The baseline is taken with one server running and after a first request, so whatever that
    // request opened is already counted.
    const int watches = open_of_kind(watch), loops = open_of_kind(loop);
    for (int i = 0; i < 5; ++i) {
        // Port 0 again, so the port may change each time; apply refreshes the member that
        // request() reads next.
        apply(true, 0, false);
        EXPECT_EQ(send(request("GET", "/v1/models")).status, 200);
    }
    // An old server's event loop goes once its last connection and thread have ended.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // Waits until both counts are back at the baseline or five seconds have passed. The checks
    // after the loop then decide, and print the real numbers if it ran out of time.
    while ((open_of_kind(watch) != watches || open_of_kind(loop) != loops) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(open_of_kind(watch), watches);
    EXPECT_EQ(open_of_kind(loop), loops);
    EXPECT_TRUE(t.app().shutdown());
    EXPECT_EQ(t.app().tasks().running(), std::vector<std::string>{});
    // The baseline included the running server's own watch, so one fewer must remain after
    // shutdown.
    EXPECT_EQ(open_of_kind(watch), watches - 1) << "the stopped server's watch is closed";
}

// A plain TEST, because the fixture's SetUp would already have started a server. The blocks share
// one home, and each builds its own application, which is gone before the next begins.
TEST(ApiStartUp, StartsOnlyWhenEnabledAndMakesItsToken) {
    TempHome home;
    {
        TestApp t;
        ASSERT_TRUE(t.app().run_setup());
        auto status = *t.call("api_status");
        // The whole object is compared, so an added or missing key fails too. The token is still
        // empty because no server has started.
        EXPECT_EQ(status, (Json{{"enabled", false}, {"port", 7331}, {"running", nullptr}, {"token", ""}, {"error", nullptr}}));
    }
    {
        TestApp t;
        auto store = *t.app().settings();
        // The settings are written before run_setup, which is the step that starts the server from
        // them.
        set_setting(*store, "api_enabled", Json(true));
        set_setting(*store, "api_port", Json(0));
        ASSERT_TRUE(t.app().run_setup());
        auto status = *t.call("api_status");
        ASSERT_TRUE(status["running"].is_number());
        auto token = status["token"].get<std::string>();
        // No token was set by hand: the start itself made it, where the first block saw an empty
        // one.
        EXPECT_EQ(token.size(), 35u);
        auto reply = raw_request(status["running"].get<std::uint16_t>(),
                                 "GET /v1/models HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " + token + "\r\n\r\n");
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200);
    }
    // A port another program holds at start-up: nothing runs and the record says why, until a
    // server starts.
    {
        int holder = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // As above, port 0 in the address lets the system choose, and the socket is listening
        // before the application is built.
        ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(::listen(holder, 1), 0);
        socklen_t len = sizeof addr;
        ::getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len);
        const auto busy_port = ntohs(addr.sin_port);
        TestApp t;
        auto store = *t.app().settings();
        set_setting(*store, "api_enabled", Json(true));
        set_setting(*store, "api_port", Json(busy_port));
        // Setup as a whole still succeeds when the server cannot start; the failure shows up in
        // the status.
        ASSERT_TRUE(t.app().run_setup());
        auto status = *t.call("api_status");
        EXPECT_EQ(status["enabled"], true);
        EXPECT_EQ(status["running"], nullptr);
        EXPECT_EQ(status["error"], "port " + std::to_string(busy_port) + " is busy: Address already in use");
        // Port 0 avoids the held port, so this start succeeds and must clear the stored error.
        auto started = *t.call("api_apply", Json{{"enabled", true}, {"port", 0}, {"regenerate", false}});
        EXPECT_TRUE(started["running"].is_number());
        EXPECT_EQ(started["error"], nullptr);
        ::close(holder);
    }
}
