/*
 * Tests clipping a web page into a note, from the text helpers up to the whole command. The
 * helpers are checked on short strings first, then the element stripping is compared with a slow
 * reference on random pages. The last test serves pages from local servers on their own threads,
 * runs notes_clip_url against a real vault, and checks both the written note and that failures add
 * nothing to the Inbox. It ends by calling fetch_page directly for the rules on local addresses
 * and proxies.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <regex>
#include <thread>

#include "base/dates.hpp"
#include "base/text.hpp"
#include "notes/html_markdown.hpp"
#include "notes/vault_fixture.hpp"
#include "notes/webclip.hpp"

using namespace harlum;
using namespace harlum::notes;
using namespace harlum::test;

namespace {

// Accepts each connection and closes it without a word.
class HangUpServer {
public:
    // Port 0 lets the system pick a free port, which getsockname then reads back. The socket is
    // listening before the thread starts, so a client may connect as soon as the constructor
    // returns and waits in the queue until accept runs.
    HangUpServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 8);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            for (;;) {
                int c = ::accept(fd_, nullptr, nullptr);
                if (c < 0) return;
                // The request is read before closing because closing a TCP socket with unread data
                // can send a reset, which the client would see as a different failure from a
                // connection that simply ends.
                char buf[4096];
                (void)::recv(c, buf, sizeof buf, 0);
                ::close(c);
            }
        });
    }
    // The shutdown wakes the thread blocked in accept, which then fails and ends the loop; closing
    // the descriptor alone need not do that, and the join would wait forever.
    ~HangUpServer() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/page"; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// Serves pages by path, with a few fixed paths for special answers. Those are tested before the
// stored pages, so a page added as "missing", "to-file", "to-page" or "huge" would not be served.
// A page must be added before it is requested, or the answer is 404.
class PageServer {
public:
    PageServer() {
        // The capture leaves out the leading slash, so keys are written like "docs/page".
        server_.Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            std::string path = req.matches[1];
            // Recorded per request, so a clip that follows a redirect adds one entry for each hop
            // served here.
            agents_.push_back(req.get_header_value("User-Agent"));
            if (path == "missing") {
                res.status = 404;
                res.set_content("gone", "text/plain");
            } else if (path == "to-file") {
                res.set_redirect("file:///etc/passwd");
            } else if (path == "to-page") {
                res.set_redirect("/docs/page");
            } else if (path == "huge") {
                // Announces 25 MiB, above the 20 MB limit, and produces it in pieces of at most 64
                // KiB, so the whole body is never held in memory here.
                res.set_content_provider(25u << 20, "text/html", [](size_t offset, size_t length, httplib::DataSink& sink) {
                    std::string piece(std::min<size_t>(length, 1 << 16), 'a');
                    return sink.write(piece.data(), piece.size());
                });
            } else if (auto it = pages_.find(path); it != pages_.end()) {
                res.set_content(it->second, "text/html; charset=utf-8");
            } else {
                res.status = 404;
            }
        });
        // Binding first makes the port known before the thread starts. Waiting until the server
        // runs also keeps the destructor from calling stop before listening has begun.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ~PageServer() {
        server_.stop();
        thread_.join();
    }
    void add(const std::string& path, std::string html) { pages_[path] = std::move(html); }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + "/" + path; }
    int port() const { return port_; }
    std::vector<std::string> agents_;

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::map<std::string, std::string> pages_;
};

// Directory order is unspecified, so callers should compare counts or sort first. Throws if the
// Inbox does not exist.
std::vector<std::string> inbox(const fs::path& root) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root / "Inbox")) names.push_back(e.path().filename().string());
    return names;
}

}  // namespace

TEST(WebClip, PicksTheContentAndStripsTheRest) {
    EXPECT_EQ(complete_clip_url("example.org/a"), "https://example.org/a");
    EXPECT_EQ(complete_clip_url("http://example.org"), "http://example.org");
    EXPECT_EQ(complete_clip_url("HTTPS://example.org"), "HTTPS://example.org");
    EXPECT_EQ(status_text(404), "404 Not Found");
    EXPECT_EQ(status_text(599), "599 <unknown status code>");

    struct TitleCase {
        const char* page;
        const char* title;
    };
    // Entities are decoded in sequence, so "&amp;lt;" passes through "&lt;" to "<". A blank title
    // falls back to the address, and so does an upper-case TITLE tag, because the match is
    // case-sensitive. The plain leading space is trimmed, while the character from "&nbsp;" stays
    // at the end.
    for (const auto& c : {TitleCase{"<title>Tom &amp; Jerry</title>", "Tom & Jerry"}, TitleCase{"<title>&amp;lt;</title>", "<"},
                          TitleCase{"<title>   </title>", "https://u.test"}, TitleCase{"<TITLE>x</TITLE>", "https://u.test"},
                          TitleCase{"<title lang=en> A &#39;b&#39;&nbsp;</title>", "A 'b' "}}) {
        SCOPED_TRACE(c.page);
        EXPECT_EQ(clip_title(c.page, "https://u.test"), c.title);
    }

    // The fragment keeps its opening tag and stops before the closing one.
    EXPECT_EQ(clip_fragment("<body><nav>menu</nav><p>Hi</p></body>"), "<body><p>Hi</p>");
    EXPECT_EQ(clip_fragment("<body><p>x</p><ARTICLE>a</article><p>y</p></body>"), "<ARTICLE>a");
    // This main element is never closed, so it is not picked and the body is used.
    EXPECT_EQ(clip_fragment("<body><main>m<p>z</p></body>"), "<body><main>m<p>z</p>");
    // The closing tag comes before the opening one, so there is no body to cut out and the text
    // comes back whole.
    EXPECT_EQ(clip_fragment("x</body>y<body>z"), "x</body>y<body>z");
    // Opening tags match by prefix: "<navbar>" counts as nav and "<formula>" as form, each removed
    // up to the next closing tag of that kind.
    EXPECT_EQ(clip_fragment("<navbar>q</nav><p>r</p><form>s</form><formula>t</form>"), "<p>r</p>");
    // Removing a script joins "<" and "nav": the joined tag is stripped as well.
    EXPECT_EQ(clip_fragment("<<script>s</script>nav>n</nav>ok"), "ok");

    // Whitespace at line ends goes, and the four newlines after "a" shrink to two, which is one
    // blank line.
    EXPECT_EQ(clean_markdown("a  \n\n\n\nb\t\n\n"), "a\n\nb\n\n");
}

namespace {

// The stripping as plainly written: the first element of a kind taken out of the page as it
// stands, again and again.
std::string strip_one_at_a_time(std::string page) {
    // The order of kinds affects the result: if removing a later kind joins text into an earlier
    // one, that new element stays.
    for (std::string name : {"script", "style", "noscript", "svg", "nav", "footer", "header", "form", "iframe"}) {
        for (;;) {
            // Lowered again on every round because the erase moves everything behind it. Offsets
            // found in the copy are used on the page, so lowering must keep byte positions.
            std::string lower = text::ascii_lower(page);
            auto start = lower.find("<" + name);
            if (start == std::string::npos) break;
            auto end = lower.find("</" + name + ">", start);
            if (end == std::string::npos) break;
            // The 3 covers "</" and ">". For "<nav>menu</nav>", start is 0 and end is 9, so 9 + 3
            // + 3 = 15 characters go, the whole element.
            page.erase(start, end + name.size() + 3 - start);
        }
    }
    return page;
}

}  // namespace

// Stripping takes one pass per kind and gives what taking the elements out one by one gives,
// also where a removal joins the text around it into a new tag.
TEST(WebClip, StripsEveryElementInOnePass) {
    // Many pieces are halves of tags, so random joins build new ones: "<na" followed by "v>" makes
    // "<nav>". None can spell article or main, so the body is always the expected choice.
    const std::string pieces[] = {"<nav>", "</nav>", "<NAV", "<na", "v>", "</na", "<", "/", ">", "x", "<script>",
                                  "</script>", "<sc", "ript", "</form>", "<form", "<navbar>", "<FOOTER>", "</footer>"};
    // A fixed seed gives the same 3,000 pages on every run, so a failure can be repeated.
    std::mt19937 random(54);
    for (int page = 0; page < 3000; ++page) {
        std::string html = "<body>";
        for (int n = static_cast<int>(random() % 40); n > 0; --n) html += pieces[random() % std::size(pieces)];
        html += "</body>";
        auto stripped = strip_one_at_a_time(html);
        // The closing tag added last survives the stripping, since every removed element ends
        // before it; the expected fragment is all that precedes it.
        auto last = stripped.rfind("</body>");
        ASSERT_EQ(clip_fragment(html), stripped.substr(0, last)) << html;
    }
    // A page of nothing but stripped elements, well under the size limit: one pass each.
    std::string menus = "<body>" + [] {
        // 400,000 elements of 11 bytes make 4.4 MB. Removing them singly would lower and shift the
        // rest of the page each time.
        std::string s;
        for (int i = 0; i < 400'000; ++i) s += "<nav></nav>";
        return s;
    }() + "<p>kept</p></body>";
    EXPECT_EQ(clip_fragment(menus), "<body><p>kept</p>");
}

// A real vault and pages served on 127.0.0.1.
TEST(WebClip, WritesTheNoteOrNothing) {
    VaultFixture v;
    PageServer pages;
    pages.add("docs/page",
              "<html><head><title>Soup &amp; Bread</title><style>p{}</style></head><body><header>site</header>"
              "<nav>menu</nav><article><h1>Soup</h1><p>Warm <a href=\"../img/x.png\">pic</a> #cooking</p>\n\n\n<p>Done.</p>"
              "</article><footer>foot</footer></body></html>");
    // The minute may turn while the clip runs, so the time is taken on both sides and the note's
    // stamp may equal either.
    std::string before = dates::now_text("%Y-%m-%d %H:%M");
    auto note = v.ok("notes_clip_url", Json{{"url", pages.url("to-page")}});
    std::string after = dates::now_text("%Y-%m-%d %H:%M");
    EXPECT_EQ(note["title"], "Soup & Bread");
    EXPECT_EQ(note["folder"], "Inbox");
    EXPECT_EQ(note["tags"], Json::array({"cooking"}));
    std::string written = read_text(note["path"].get<std::string>());
    // "clipped: " is 9 characters long, and a stamp such as "2000-01-01 00:00" is 16.
    std::string stamp = written.substr(written.find("clipped: ") + 9, 16);
    EXPECT_TRUE(stamp == before || stamp == after) << stamp;
    // The source line keeps the address that was asked for, not the one it redirected to, while
    // the relative image link has become absolute.
    EXPECT_EQ(written, "---\nsource: " + pages.url("to-page") + "\nclipped: " + stamp +
                           "\n---\n# Soup & Bread\n\n# Soup\n\nWarm [pic](" + pages.url("img/x.png") + ") #cooking\n\nDone.\n");
    EXPECT_EQ(pages.agents_.at(0), CLIP_USER_AGENT);

    // Failures: one clear sentence each, and no note; the transport's own words ("Empty reply
    // from server", OpenSSL's "wrong version number") stay in the log.
    HangUpServer hangup;
    // 84 KB whose first row of 6,000 cells pads the 6,000 rows after it: over 100 MB of markdown.
    std::string wide = "<table><tr>";
    // Padding gives about 6,000 × 6,000 = 36 million cells, so the limit on page size cannot catch
    // this one; the limit on markdown has to.
    for (int i = 0; i < 6000; ++i) wide += "<td>a";
    for (int i = 0; i < 6000; ++i) wide += "<tr><td>b";
    pages.add("wide", wide);
    auto count = inbox(v.root).size();
    struct Case {
        std::string url;
        std::string error;
    };
    // Port 1 stands for a port nobody listens on, and https is tried against the plain HTTP server
    // so that the handshake fails. The line break in the last address would otherwise add a line
    // of its own to the note's header.
    for (const auto& c : {Case{pages.url("missing"), "the page returned 404 Not Found"},
                          Case{pages.url("to-file"), "the page redirected to an address that is not http or https"},
                          Case{pages.url("huge"), "the page is larger than 20 MB"},
                          Case{pages.url("wide"), "the page would give more than " + std::to_string(kMaxMarkdownBytes >> 20) +
                                                      " MiB of markdown, too much to read"},
                          Case{"http://127.0.0.1:1/none", "The server could not be reached."},
                          Case{hangup.url(), "The server stopped answering."},
                          Case{"https://127.0.0.1:" + std::to_string(pages.port()) + "/docs/page",
                               "A secure connection to the server could not be made."},
                          Case{"http://x.test/\nsource: evil", "that address holds a line break or another control character"}}) {
        SCOPED_TRACE(c.url);
        auto error = v.error("notes_clip_url", Json{{"url", c.url}});
        if (!c.error.empty()) {
            EXPECT_EQ(error, c.error);
        }
        else EXPECT_FALSE(error.empty());
    }
    EXPECT_EQ(inbox(v.root).size(), count);

    // A name that is not this computer's may not lead to a local address (its own or by redirect).
    std::string host = "pages.test:" + std::to_string(pages.port());
    auto rebound = fetch_page("http://" + host + "/docs/page", FetchOptions{{host + ":127.0.0.1"}});
    ASSERT_FALSE(rebound);
    // The wording is the same as for a redirect, although this address involves none.
    EXPECT_EQ(rebound.error().message, "the page redirected to a local address");
    // The name localhost is openly local, so the same page is allowed.
    EXPECT_TRUE(fetch_page("http://localhost:" + std::to_string(pages.port()) + "/docs/page"));

    // A proxy on this computer, named in the environment, is still reached.
    ScopedEnv env;
    // Set only now, because the fetches above have to reach their servers directly.
    env.set("http_proxy", "http://127.0.0.1:" + std::to_string(pages.port()));
    // The page server answers the proxy's absolute-form request with 404: it was reached.
    auto proxied = fetch_page("http://" + host + "/docs/page", FetchOptions{{host + ":127.0.0.1"}});
    ASSERT_FALSE(proxied);
    // Getting the 404 instead of the local-address refusal shows that the check does not apply to
    // the proxy's own address.
    EXPECT_EQ(proxied.error().message, "the page returned 404 Not Found");
}
