// The media stream on a real loopback port, asked with a bare HTTP client: who may ask, which files
// it serves (the vault's, by its walk, and read-aloud parts), and ranges answered as HTTP says.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <thread>
#include <mutex>
#include <vector>

#include "api/raw_http.hpp"
#include "app/app.hpp"
#include "app/media_stream.hpp"
#include "app/vault.hpp"
#include "app/vault_files.hpp"
#include "base/tasks.hpp"
#include "base/temp_files.hpp"
#include "support/support.hpp"

using namespace harlum;
using namespace harlum::test;
using namespace std::chrono_literals;

namespace {

// Makes the parent folders first, since ofstream does not. The temporary stream is closed at the
// end of the statement, so the bytes are in the file when this returns.
void write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Each name percent-encoded as the page does it (here only the space needs it).
std::string encoded(const fs::path& path) {
    std::string out;
    for (char c : path.string().substr(1)) out += c == ' ' ? std::string("%20") : std::string(1, c);
    return out;
}

// Gives each test a home and vault of its own and a stream listening on a real loopback port.
// SetUp plants a clip of known bytes beside links that lead out of the vault and a folder named
// like a sound file, then takes the secret out of the stream's base address. The helpers build raw
// request text, so a test can send targets and headers that an ordinary client would tidy up
// first.
struct MediaStreamTest : ::testing::Test {
    TempHome home;
    TaskGroup tasks;
    std::shared_ptr<MediaStream> stream;
    fs::path vault;
    std::string content;  // Attachments/clip.wav: 1000 bytes, each its own place mod 251
    std::string secret;
    std::mutex walked_mutex;
    std::vector<fs::path> walked;

    void SetUp() override {
        vault = *ensure_vault();
        // Byte i is i % 251, so a slice taken from a wrong offset differs from the expected one
        // unless it is off by a multiple of 251.
        for (int i = 0; i < 1000; ++i) content += static_cast<char>(i % 251);
        write(vault / "Attachments/clip.wav", content);
        write(home / "private.txt", "PRIVATE WORDS");
        fs::create_symlink(home / "private.txt", vault / "Attachments/out.wav");
        // A folder whose name ends like a sound file, so a check of the extension alone would let
        // it through.
        fs::create_directories(vault / "Attachments/folder.wav");
        fs::create_directories(home / "outside");
        write(home / "outside/secret.wav", "PRIVATE SOUND");
        fs::create_symlink(home / "outside", vault / "Linked");
        // Records what the vault walk visits, which lets a test show that a request was refused
        // before the vault was touched. The requests are served off the test's thread, hence the
        // mutex.
        set_vault_walk_observer([this](const fs::path& p) {
            std::lock_guard lock(walked_mutex);
            walked.push_back(p);
        });
        auto started = MediaStream::start(tasks);
        ASSERT_TRUE(started) << started.error().message;
        stream = *started;
        auto base = stream->base();
        ASSERT_TRUE(base.starts_with("http://127.0.0.1:" + std::to_string(stream->port()) + "/")) << base;
        secret = base.substr(base.find('/', 7) + 1);
        secret.pop_back();
    }
    void TearDown() override {
        // The observer holds a pointer to this fixture, so it is taken away before the fixture is
        // destroyed.
        set_vault_walk_observer({});
        tasks.close();
        // The stream runs in this group, so the wait has to come back empty before the members it
        // uses go away.
        EXPECT_TRUE(tasks.wait(std::chrono::steady_clock::now() + 30s).empty());
    }

    // Lines passed in extra must end in their own CRLF; the last CRLF here is the blank line that
    // ends the head.
    std::string request(const std::string& method, const std::string& target, const std::string& extra = "") const {
        return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(stream->port()) + "\r\n" + extra + "\r\n";
    }
    // rel goes in as it stands, not encoded, so tests can pass escapes, dots and doubled slashes.
    // encoded drops the leading slash of the vault path, which the slash after the secret
    // replaces.
    std::string file_target(const std::string& rel) const { return "/" + secret + "/" + encoded(vault) + "/" + rel; }
    RawReply send(const std::string& raw, bool head_only = false) const {
        auto r = raw_request(stream->port(), raw, head_only);
        // A failed request is reported here, and the test goes on with an empty reply instead of
        // reading a missing one.
        EXPECT_TRUE(r) << raw;
        return r.value_or(RawReply{});
    }
    size_t walks() {
        std::lock_guard lock(walked_mutex);
        return walked.size();
    }
};

// Finds a header by its exact spelling and returns "" when it is absent, so comparing with "" also
// checks that a header was not sent. The 4 added to the name's length covers the CRLF before the
// name and the colon and space after it.
std::string header_value(const RawReply& r, const std::string& name) {
    auto at = r.head.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "";
    at += name.size() + 4;
    return r.head.substr(at, r.head.find("\r\n", at) - at);
}

TEST_F(MediaStreamTest, StrangersAndPathsOutOfTheVaultAreRefusedAndNothingIsRead) {
    auto port = std::to_string(stream->port());
    auto wrong_secret = secret;
    // Changes just the last character and keeps the length, so a comparison that stops early or
    // looks at the length alone would accept it.
    wrong_secret.back() = wrong_secret.back() == '0' ? '1' : '0';
    auto clip = encoded(vault) + "/Attachments/clip.wav";
    struct Case {
        const char* what;
        std::string raw;
        int status;
        bool walks;  // whether the vault walk may start (it then refuses on its way)
    };
    // Without the right secret the answer is 404, as for a missing file. With it, a bad Host or a
    // path that may not be served gives 403. request already writes a correct Host, so the two
    // Hosts case adds a second one, and the no Host case uses HTTP/1.0, where the header is not
    // required.
    std::vector<Case> cases = {
        {"no secret", request("GET", "/" + clip), 404, false},
        {"a wrong secret", request("GET", "/" + wrong_secret + "/" + clip), 404, false},
        {"the secret cut short", request("GET", "/" + secret.substr(0, 10) + "/" + clip), 404, false},
        {"a foreign Host", "GET " + file_target("Attachments/clip.wav") + " HTTP/1.1\r\nHost: evil.example:" + port + "\r\n\r\n", 403, false},
        {"another port in Host", "GET " + file_target("Attachments/clip.wav") + " HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n", 403, false},
        {"two Hosts", request("GET", file_target("Attachments/clip.wav"), "Host: evil.example\r\n"), 403, false},
        {"no Host", "GET " + file_target("Attachments/clip.wav") + " HTTP/1.0\r\n\r\n", 403, false},
        {"..", request("GET", file_target("Attachments/../../private.txt")), 403, false},
        {"an encoded ..", request("GET", file_target("Attachments/%2E%2E/%2e%2e/private.txt")), 403, false},
        {"an encoded slash", request("GET", file_target("Attachments%2F..%2F..%2Fprivate.txt")), 403, false},
        {"a broken escape", request("GET", file_target("Attachments/clip%2.wav")), 403, false},
        {"a path outside the vault", request("GET", "/" + secret + "/" + encoded(home / "private.txt")), 403, false},
        {"the vault itself", request("GET", "/" + secret + "/" + encoded(vault)), 403, false},
        {"a query", request("GET", file_target("Attachments/clip.wav?x=1")), 403, false},
        {"a link out of the vault", request("GET", file_target("Attachments/out.wav")), 403, true},
        {"a folder", request("GET", file_target("Attachments/folder.wav")), 403, true},
        {"a file in a folder linked out", request("GET", file_target("Linked/secret.wav")), 403, true},
        {"a trailing slash", request("GET", file_target("Attachments/clip.wav/")), 403, false},
        {"a doubled slash", request("GET", file_target("Attachments//clip.wav")), 403, false},
        {"another case", request("GET", file_target("Attachments/CLIP.WAV")), 404, true},
        {"another Unicode form", request("GET", file_target("Attachments/cafe%CC%81.wav")), 404, true},
        {"a missing file", request("GET", file_target("Attachments/none.wav")), 404, true},
        {"a method that writes", request("PUT", file_target("Attachments/clip.wav"), "Content-Length: 0\r\n"), 405, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto before = walks();
        auto r = send(c.raw);
        EXPECT_EQ(r.status, c.status) << r.head;
        EXPECT_EQ(r.body.find("PRIVATE"), std::string::npos);
        // The clip's own bytes must not leak either, which matters for the refused requests that
        // name a file which does exist.
        EXPECT_EQ(r.body.find(content.substr(0, 16)), std::string::npos);
        if (!c.walks) {
            EXPECT_EQ(walks(), before) << "the vault was walked";
        }
    }
    // nothing was listed or written on the way
    EXPECT_EQ(std::distance(fs::directory_iterator(vault / "Attachments"), fs::directory_iterator()), 3);
    // The PUT announced an empty body; had it been carried out, the clip would now be 0 bytes
    // long.
    EXPECT_EQ(fs::file_size(vault / "Attachments/clip.wav"), 1000u);
}

TEST_F(MediaStreamTest, RangesAreAnsweredAsHttpSays) {
    struct Case {
        const char* range;
        int status;
        std::string content_range;
        // The slice of content the body must equal, as an offset and a length; unused for 416.
        size_t first, count;
    };
    // An end past the file is cut to its last byte: 995-5000 gives 995 to 999, 5 bytes. A suffix
    // longer than the file gives the whole file, still as 206. A start at or past 1000, or a
    // suffix of 0, selects no byte and gives 416.
    const std::vector<Case> cases = {
        {"", 200, "", 0, 1000},
        {"bytes=0-99", 206, "bytes 0-99/1000", 0, 100},
        {"bytes=0-", 206, "bytes 0-999/1000", 0, 1000},
        {"bytes=500-509", 206, "bytes 500-509/1000", 500, 10},
        {"bytes=990-", 206, "bytes 990-999/1000", 990, 10},
        {"bytes=999-999", 206, "bytes 999-999/1000", 999, 1},
        {"bytes=995-5000", 206, "bytes 995-999/1000", 995, 5},
        {"bytes=-10", 206, "bytes 990-999/1000", 990, 10},
        {"bytes=-5000", 206, "bytes 0-999/1000", 0, 1000},
        {"bytes=1000-", 416, "bytes */1000", 0, 0},
        {"bytes=4000-4100", 416, "bytes */1000", 0, 0},
        {"bytes=-0", 416, "bytes */1000", 0, 0},
        // what cannot be read as one range is answered whole
        {"bytes=20-10", 200, "", 0, 1000},
        {"bytes=0-1,5-6", 200, "", 0, 1000},
        {"lines=0-5", 200, "", 0, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        // An empty range means that no Range header is sent at all, not one with an empty value.
        std::string extra = *c.range ? std::string("Range: ") + c.range + "\r\n" : "";
        auto r = send(request("GET", file_target("Attachments/clip.wav"), extra));
        EXPECT_EQ(r.status, c.status) << r.head;
        EXPECT_EQ(header_value(r, "Content-Range"), c.content_range);
        // A 416 has no body, yet its Content-Range still states the full size.
        EXPECT_EQ(header_value(r, "Content-Length"), std::to_string(c.status == 416 ? 0 : c.count));
        if (c.status != 416) {
            EXPECT_EQ(r.body, content.substr(c.first, c.count));
            EXPECT_EQ(header_value(r, "Content-Type"), "audio/wav");
            EXPECT_EQ(header_value(r, "Accept-Ranges"), "bytes");
        }
    }
    // no validator is ever given, so a conditional range cannot match: the whole file
    auto r = send(request("GET", file_target("Attachments/clip.wav"), "Range: bytes=0-9\r\nIf-Range: \"x\"\r\n"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body.size(), 1000u);
}

TEST_F(MediaStreamTest, HeadAnswersTheHeadAloneAndTheConnectionServesOn) {
    RawConnection c(stream->port());
    ASSERT_TRUE(c.connected());
    // HEAD with a range has to announce the same status, length and range as GET would, here 100
    // bytes from offset 100.
    ASSERT_TRUE(c.send(request("HEAD", file_target("Attachments/clip.wav"), "Range: bytes=100-199\r\n")));
    auto head = c.read_reply(true);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 206);
    EXPECT_EQ(header_value(*head, "Content-Length"), "100");
    EXPECT_EQ(header_value(*head, "Content-Range"), "bytes 100-199/1000");
    // a body sent after the head would be read as the next reply's start
    ASSERT_TRUE(c.send(request("GET", file_target("Attachments/clip.wav"), "Range: bytes=-3\r\n")));
    auto next = c.read_reply();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 206);
    // The suffix range of 3 covers offsets 997 to 999.
    EXPECT_EQ(next->body, content.substr(997));
}

TEST_F(MediaStreamTest, ReadAloudPartsAreServedFromTheScratchFolderAndNothingElseThere) {
    auto scratch = *scratch_dir();
    write(scratch / "read-job1-0-120000000-1.wav", "RIFF part");
    write(scratch / "other-1.wav", "RIFF other");
    // The name starts like a read-aloud part, so the prefix alone would admit it; it must be
    // refused for being a link.
    fs::create_symlink(home / "private.txt", scratch / "read-evil-0.wav");
    auto target = [&](const std::string& name) { return "/" + secret + "/" + encoded(scratch / name); };
    auto part = send(request("GET", target("read-job1-0-120000000-1.wav")));
    EXPECT_EQ(part.status, 200);
    EXPECT_EQ(part.body, "RIFF part");
    EXPECT_EQ(send(request("GET", target("other-1.wav"))).status, 403);
    auto link = send(request("GET", target("read-evil-0.wav")));
    EXPECT_EQ(link.status, 403);
    EXPECT_EQ(link.body.find("PRIVATE"), std::string::npos);
}

TEST_F(MediaStreamTest, StoppingTheGroupClosesEveryConnectionAndTheListener) {
    RawConnection idle(stream->port());
    // Reading one full reply leaves this connection open with nothing under way, the idle
    // counterpart to the stalled one below.
    ASSERT_TRUE(idle.send(request("GET", file_target("Attachments/clip.wav"), "Range: bytes=0-0\r\n")));
    ASSERT_TRUE(idle.read_reply());
    // A sparse file of 8 GiB, asked whole by a client that then reads no more: the server sends
    // only what the socket takes, and the stop still ends that reply.
    auto big = vault / "Recordings/big.mp4";
    fs::create_directories(big.parent_path());
    { std::ofstream(big, std::ios::binary); }
    // Growing the file leaves a hole, so it takes next to no disk space while being far larger
    // than the socket buffers can hold.
    fs::resize_file(big, 8ull << 30);
    RawConnection stalled(stream->port());
    ASSERT_TRUE(stalled.send(request("GET", "/" + secret + "/" + encoded(big))));
    // Takes the head and leaves the body unread, so the server is stuck in the middle of its reply
    // when the group is closed.
    auto head = stalled.read_reply(true);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(header_value(*head, "Content-Length"), std::to_string(8ull << 30));
    EXPECT_EQ(header_value(*head, "Content-Type"), "video/mp4");
    // TearDown closes and waits for the group again, so both calls have to work on a group that
    // has already ended.
    tasks.close();
    EXPECT_TRUE(tasks.wait(std::chrono::steady_clock::now() + 30s).empty());
    EXPECT_TRUE(idle.closed_by_server());
    EXPECT_TRUE(stalled.closed_by_server(30s));
    EXPECT_FALSE(RawConnection(stream->port()).connected());
}

TEST(MediaStreamApp, TheApplicationStartsOneStreamWithAFreshSecretAndStopsItAtQuit) {
    TempHome home;
    std::string first;
    {
        TestApp t;
        auto base = media_stream_base(t.app());
        ASSERT_TRUE(base) << base.error().message;
        // Asking again must return the same address, with the same port and secret, and not start
        // a second stream.
        EXPECT_EQ(*media_stream_base(t.app()), *base);
        first = *base;
        EXPECT_TRUE(t.app().shutdown());
        auto port = static_cast<std::uint16_t>(std::stoi(base->substr(17, base->find('/', 17) - 17)));
        EXPECT_FALSE(RawConnection(port).connected());
    }
    TestApp again;
    auto base = media_stream_base(again.app());
    ASSERT_TRUE(base);
    // Compares from the slash after the port, so that a different port cannot hide a secret that
    // was used again.
    EXPECT_NE(base->substr(base->find('/', 7)), first.substr(first.find('/', 7)));
    EXPECT_TRUE(again.app().shutdown());
}

}  // namespace

// The count includes the descriptor that the listing itself holds open. It is there in both
// readings, so comparing two counts still works.
size_t open_fds() { return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator())); }

// Anyone on the machine can connect without knowing the secret: a crowd of idle strangers is
// given way by the oldest so the window's player is still served, and every descriptor is given
// back once they leave.
TEST_F(MediaStreamTest, IdleStrangersDoNotKeepTheWindowOutAndLeaveNoDescriptors) {
    // Counted after SetUp, so the listener is in both readings and just the connections make a
    // difference.
    auto before = open_fds();
    {
        // This connection has already made a request with the right secret, which sets it apart
        // from the strangers that connect and send nothing.
        RawConnection window(stream->port());
        ASSERT_TRUE(window.send(request("GET", file_target("Attachments/clip.wav"), "Range: bytes=0-9\r\n")));
        ASSERT_TRUE(window.read_reply());
        std::vector<std::unique_ptr<RawConnection>> strangers;
        // The pointers keep the sockets open until the end of the block, so the strangers are
        // still connected during the requests below.
        for (int i = 0; i < 150; ++i) strangers.push_back(std::make_unique<RawConnection>(stream->port()));
        auto fresh = send(request("GET", file_target("Attachments/clip.wav"), "Range: bytes=10-19\r\n"));
        EXPECT_EQ(fresh.status, 206);
        EXPECT_EQ(fresh.body, content.substr(10, 10));
        // the window's own connection, idle since its reply, was not the one to give way
        ASSERT_TRUE(window.send(request("GET", file_target("Attachments/clip.wav"), "Range: bytes=-5\r\n")));
        auto again = window.read_reply();
        ASSERT_TRUE(again);
        EXPECT_EQ(again->body, content.substr(995));
    }
    // The server notices the closed connections in its own time, so the count is polled until it
    // falls back or 60 seconds pass; the check after the loop decides.
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (open_fds() > before && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(open_fds(), before);
}

// A file cut short while it is sent ends its reply short (the connection closes before the length
// it announced, so the player knows it is incomplete), and is then served at its new size.
TEST_F(MediaStreamTest, AFileCutShortWhileSentEndsTheReplyShortAndServesOnAtItsNewSize) {
    auto path = vault / "Recordings/shrinking.wav";
    fs::create_directories(path.parent_path());
    {
        // The block closes the stream, so the full 64 MiB are in the file before it is asked for.
        std::ofstream f(path, std::ios::binary);
        std::string mib(1 << 20, 'x');
        for (int i = 0; i < 64; ++i) f << mib;
    }
    RawConnection c(stream->port());
    ASSERT_TRUE(c.send(request("GET", "/" + secret + "/" + encoded(path))));
    // Only the head is read, so the body fills the socket buffers and the server still has most of
    // the 64 MiB to send when the file is cut.
    auto head = c.read_reply(true);
    ASSERT_TRUE(head);
    EXPECT_EQ(header_value(*head, "Content-Length"), std::to_string(64u << 20));
    fs::resize_file(path, 1000);
    EXPECT_TRUE(c.closed_by_server(60s));
    // A new connection gets the new size with status 200, so the length announced earlier must not
    // be remembered for the path.
    auto now = send(request("GET", "/" + secret + "/" + encoded(path)));
    EXPECT_EQ(now.status, 200);
    EXPECT_EQ(now.body, std::string(1000, 'x'));
}
