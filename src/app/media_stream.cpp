#include <utility>  // before Asio: g++ 12 needs it there

#include "app/media_stream.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/app.hpp"
#include "app/accept_loop.hpp"
#include "app/vault.hpp"
#include "app/vault_files.hpp"
#include "base/ascii.hpp"
#include "base/byte_ranges.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "base/tasks.hpp"
#include "base/temp_files.hpp"

namespace harlum {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

constexpr std::uint32_t kHeaderLimit = 8 * 1024;
// Waiting for a request's head, idle keep-alive time included.
constexpr auto kHeaderTime = 30s;
// A player that takes nothing of its reply for this long (paused for good) loses the connection;
// it asks again, by range, when it plays on.
constexpr auto kStalledTime = 10min;
// Read from disk and written to the socket one piece at a time: this is all a reply holds.
constexpr std::size_t kPiece = 128 * 1024;
// The players of one window open a few connections each; more than this is not the window. When
// that many are open, one that has not yet shown the secret gives way to the newcomer: anyone on
// the machine can connect, and idle strangers must not keep the window's players out.
constexpr std::size_t kMaxConnections = 64;
// Written as two hex digits per byte, this makes a secret of 64 characters, the length
// `Server::bind` insists on.
constexpr std::size_t kSecretBytes = 32;

std::string_view view(beast::string_view s) { return {s.data(), s.size()}; }

// Gives an empty string when the system yields no random bytes. `Server::bind` then refuses to
// start, and `same_secret` matches nothing against an empty secret.
std::string new_secret() {
    unsigned char bytes[kSecretBytes];
    std::size_t got = 0;
    // `getrandom` may return fewer bytes than asked for or be interrupted by a signal, so the rest
    // is requested until the array is full.
    while (got < sizeof bytes) {
        auto n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0) got += static_cast<std::size_t>(n);
        else if (errno != EINTR) return {};
    }
    std::string out;
    for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
    return out;
}

// Equal texts of equal length, in a time that does not depend on where they differ.
bool same_secret(std::string_view presented, std::string_view secret) {
    // The length is no secret, so an early return on it tells nothing. An empty secret is refused
    // here because the loop below would find two empty texts equal.
    if (presented.size() != secret.size() || secret.empty()) return false;
    unsigned char diff = 0;
    // Differing bits are gathered over the whole length with no early exit: one wrong character
    // leaves a bit set in `diff`, and later equal characters cannot clear it.
    for (std::size_t i = 0; i < secret.size(); ++i)
        diff |= static_cast<unsigned char>(presented[i] ^ secret[i]);
    return diff == 0;
}

// The port must be present and right: with port 45123, "localhost:45123" passes, while "localhost"
// and "example.com:45123" do not. Checking the name stops a web page whose own host name resolves
// to this machine, since its browser sends that name in Host.
bool host_allowed(std::string_view host, std::uint16_t port) {
    auto colon = host.rfind(':');
    if (colon == std::string_view::npos || host.substr(colon + 1) != std::to_string(port)) return false;
    auto name = host.substr(0, colon);
    return name == "127.0.0.1" || text::ascii_iequals(name, "localhost");
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The absolute path an address names after the secret, one percent-decoded name per piece;
// nullopt for a broken escape, an encoded "/" or NUL, and an empty, "." or ".." piece.
std::optional<fs::path> path_of(std::string_view rest) {
    // Nothing after the slash would name the root folder itself, which is never a file to serve.
    if (rest.empty()) return std::nullopt;
    fs::path path = "/";
    std::size_t start = 0;
    // The `<=` gives a trailing slash one more, empty piece, so "home/a.mp4/" is refused below
    // instead of being read as "home/a.mp4".
    while (start <= rest.size()) {
        auto end = rest.find('/', start);
        if (end == std::string_view::npos) end = rest.size();
        // The split happens on the raw text, before decoding, so a decoded character can never act
        // as a separator.
        auto raw = rest.substr(start, end - start);
        std::string name;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] != '%') {
                name += raw[i];
                continue;
            }
            // Both digits must lie inside this piece: in "%41" the index is 0 and 0 + 2 < 3 holds,
            // while "%4" fails and counts as a broken escape.
            int high = i + 2 < raw.size() ? hex_digit(raw[i + 1]) : -1;
            int low = i + 2 < raw.size() ? hex_digit(raw[i + 2]) : -1;
            if (high < 0 || low < 0) return std::nullopt;
            // For "%20" this is 2 * 16 + 0 = 32, a space, so "home/a%20b.mp4" becomes "/home/a
            // b.mp4".
            char c = static_cast<char>(high * 16 + low);
            if (c == '/' || c == '\0') return std::nullopt;
            name += c;
            i += 2;
        }
        // Tested after decoding, so "%2e%2e" is caught just like "..".
        if (name.empty() || name == "." || name == "..") return std::nullopt;
        // `name` holds no slash here. An absolute right-hand side would replace the whole path
        // instead of extending it.
        path /= name;
        start = end + 1;
    }
    return path;
}

// With status `ok`, `fd` is an open regular file and `size` its length when it was opened; with
// another status there is no file and `answer` sends the status as a refusal.
struct Opened {
    http::status status = http::status::ok;
    files::UniqueFd fd;
    std::uint64_t size = 0;
};

// A read-aloud part: a WAV the reader made directly in the scratch folder.
bool read_aloud_part(const fs::path& path, const fs::path& scratch) {
    // The parent must equal the scratch folder exactly, so a matching name in a subfolder of it
    // does not count.
    auto name = path.filename().string();
    return path.parent_path() == scratch && name.starts_with("read-") && name.ends_with(".wav");
}

// The file an address names, opened, or why it is not served; nothing is opened for a path
// that leads elsewhere.
Opened open_served(const fs::path& path) {
    Opened out;
    auto root = vault_root();
    auto below = root ? path_pieces_below(path, *root) : std::nullopt;
    // A path with no pieces below the vault root is not opened as a vault file; it goes on to the
    // scratch test like one outside the vault.
    if (below && !below->empty()) {
        auto fd = open_vault_file(path);
        if (!fd) {
            out.status = fd.error().is(ErrorKind::not_found) ? http::status::not_found : http::status::forbidden;
            return out;
        }
        out.fd = std::move(*fd);
    } else if (auto scratch = scratch_dir(); scratch && read_aloud_part(path, *scratch)) {
        // The folder is opened first and the file looked up relative to that descriptor, with
        // `O_NOFOLLOW` on both, so neither the folder's last component nor the file may be a
        // symbolic link.
        files::UniqueFd dir(::open(scratch->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // `O_NONBLOCK` matters if the name is a FIFO: opening one for reading would otherwise wait
        // for a writer and hold up one of the two tasks. The check below then turns it away.
        if (dir) out.fd = files::UniqueFd(::openat(dir.get(), path.filename().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!out.fd) {
            out.status = errno == ENOENT ? http::status::not_found : http::status::forbidden;
            return out;
        }
    } else {
        out.status = http::status::forbidden;
        return out;
    }
    struct stat st{};
    // Asked of the open descriptor, not the path, so the answer concerns the very file that will
    // be read even if the name is replaced meanwhile.
    if (::fstat(out.fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        out.fd = {};
        out.status = http::status::forbidden;
        return out;
    }
    out.size = static_cast<std::uint64_t>(st.st_size);
    return out;
}

class Server;

// One client socket and the reply in progress on it. Control goes round from `read_request`
// through `on_request`, `answer`, `write_head` and `write_body` to `finish`, which starts again or
// closes. One asynchronous step is pending at a time, so the members need no lock, except
// `proven_`, which the server reads from another thread.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(std::shared_ptr<Server> server, tcp::socket socket) : server_(std::move(server)), stream_(std::move(socket)) {}
    void start() { read_request(); }
    // From the server's stop, on this connection's strand.
    void close();
    net::any_io_executor executor() { return stream_.get_executor(); }
    // Whether a request on it has named the secret and an allowed Host.
    bool proven() const { return proven_.load(); }

private:
    void read_request();
    void on_request(beast::error_code ec);
    void answer(const http::request<http::empty_body>& req);
    void refuse(http::status status, std::string_view text);
    void write_head(http::status status, std::uint64_t length, std::string type, std::optional<std::string> range);
    void write_body();
    void finish();

    std::shared_ptr<Server> server_;
    beast::tcp_stream stream_;
    // Kept from one request to the next: bytes read beyond one head belong to the following
    // request.
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::empty_body>> parser_;
    // The serializer refers to this response and does not copy it, so both stay members until the
    // header is written.
    std::optional<http::response<http::empty_body>> head_;
    std::optional<http::response_serializer<http::empty_body>> serializer_;
    files::UniqueFd file_;
    // `offset_` is the next file byte to read and `left_` the number still owed to the client;
    // each piece moves both by the same amount.
    std::uint64_t offset_ = 0;
    std::uint64_t left_ = 0;
    std::string text_;  // the body of a refusal
    // Must stay unchanged while a write is pending, because Asio is given only a pointer into it.
    // The next piece is read after that write has completed.
    std::vector<char> piece_;
    bool head_only_ = false;
    bool keep_alive_ = false;
    bool closed_ = false;
    // Atomic because the accept handler reads it while this connection may be answering on the
    // other thread. It is never set back to false.
    std::atomic<bool> proven_{false};
};

// Owns the listener, the Asio context and the list of connections. It must be held by a
// `shared_ptr` before `run` is called, since `run` and `accept` use `shared_from_this`.
class Server : public MediaStream, public std::enable_shared_from_this<Server> {
public:
    Server() : secret_(new_secret()) {}

    Result<void> bind();
    Result<void> run(TaskGroup& tasks);
    std::string base() const override { return fmt::format("http://127.0.0.1:{}/{}/", port_, secret_); }
    std::uint16_t port() const override { return port_; }
    void stop() override;

    const std::string& secret() const { return secret_; }
    bool stopping() const { return stopping_.load(); }

    void accept();

private:

    const std::string secret_;
    // Written by `bind` before any task exists and not changed afterwards, so the tasks read it
    // without a lock.
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    net::io_context ioc_{2};
    // Keeps `ioc_.run()` from returning while nothing is pending; `stop` drops it so that the
    // tasks can end.
    std::optional<net::executor_work_guard<net::io_context::executor_type>> work_{net::make_work_guard(ioc_)};
    std::mutex acceptor_mutex_;  // Asio objects are not to be used from two threads at once
    tcp::acceptor acceptor_{ioc_};
    // Guards `connections_`, which the accept handler and `stop` may use from different threads.
    std::mutex mutex_;
    std::vector<std::weak_ptr<Connection>> connections_;
};

// ---- Connection ----

void Connection::read_request() {
    // A close posted by the server may have run before this step, for example before a new
    // connection's first read.
    if (closed_) return;
    // A parser serves a single message, so each request on a kept-alive connection gets a new one.
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(0);
    stream_.expires_after(kHeaderTime);
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
        self->on_request(ec);
    });
}

void Connection::on_request(beast::error_code ec) {
    if (ec) {
        // A request the parser refuses (a body, an oversized head) is answered; a silent or
        // vanished client is not.
        if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == net::error::operation_aborted ||
            ec == net::error::connection_reset || ec == net::error::eof || closed_)
            return close();
        keep_alive_ = false;
        return refuse(http::status::bad_request, "bad request");
    }
    answer(parser_->get());
}

void Connection::answer(const http::request<http::empty_body>& req) {
    // Taken from the request, then set to false by the refusals that must end the connection.
    // Refusals after the secret has matched leave it as the client asked.
    keep_alive_ = req.keep_alive();
    head_only_ = req.method() == http::verb::head;
    if (server_->stopping()) {
        keep_alive_ = false;
        return refuse(http::status::service_unavailable, "the application is quitting");
    }
    // Refusals of who is asking end the connection: a stranger gets no second try on it.
    if (req.count(http::field::host) != 1 || !host_allowed(view(req[http::field::host]), server_->port())) {
        keep_alive_ = false;
        return refuse(http::status::forbidden, "forbidden");
    }
    std::string_view target = view(req.target());
    // In "/ab12/home/x.mp4" the second slash is at 5, so 5 - 1 = 4 characters, "ab12", are taken.
    // With no second slash the count is huge and `substr` stops at the end of the target.
    std::string_view secret = target.size() > 1 && target[0] == '/' ? target.substr(1, target.find('/', 1) - 1) : "";
    if (!same_secret(secret, server_->secret())) {
        keep_alive_ = false;
        return refuse(http::status::not_found, "not found");
    }
    // From here on the server will not pick this connection to make room for another.
    proven_ = true;
    if (req.method() != http::verb::get && req.method() != http::verb::head)
        return refuse(http::status::method_not_allowed, "only GET and HEAD are answered here");
    // What follows the secret, still with its leading slash. It is empty when the target was only
    // the secret, and that is refused below.
    auto rest = target.substr(1 + secret.size());
    std::optional<fs::path> path = rest.starts_with('/') && rest.find_first_of("?#") == std::string_view::npos
                                       ? path_of(rest.substr(1))
                                       : std::nullopt;
    if (!path) return refuse(http::status::forbidden, "forbidden");
    auto opened = open_served(*path);
    if (opened.status != http::status::ok)
        return refuse(opened.status, opened.status == http::status::not_found ? "not found" : "forbidden");
    file_ = std::move(opened.fd);
    std::uint64_t size = opened.size;
    auto type = media_type_of(path->filename().string());
    // A range is honoured only without If-Range: no validator is ever given, so none can match.
    std::optional<ByteRange> range;
    // A repeated Range header is ignored and the whole file sent, as it is when `parse_byte_range`
    // yields no range.
    if (req.count(http::field::range) == 1 && req.count(http::field::if_range) == 0)
        range = parse_byte_range(view(req[http::field::range]), size);
    if (range && range->unsatisfiable) {
        file_ = {};
        // With no file and no text `write_body` has nothing to send, so the 416 reply is its head
        // alone.
        text_.clear();
        write_head(http::status::range_not_satisfiable, 0, "text/plain", fmt::format("bytes */{}", size));
        return;
    }
    if (range) {
        offset_ = range->first;
        // Both ends are inclusive: bytes 100 to 199 of a file of 1000 are 199 - 100 + 1 = 100
        // bytes, announced as "bytes 100-199/1000".
        left_ = range->last - range->first + 1;
        write_head(http::status::partial_content, left_, std::move(type),
                   fmt::format("bytes {}-{}/{}", range->first, range->last, size));
    } else {
        offset_ = 0;
        left_ = size;
        write_head(http::status::ok, size, std::move(type), std::nullopt);
    }
}

void Connection::refuse(http::status status, std::string_view text) {
    // With no file open, `write_body` sends `text_` instead.
    file_ = {};
    text_ = text;
    left_ = 0;
    write_head(status, text_.size(), "text/plain; charset=utf-8", std::nullopt);
}

// Starts every reply. `length` is the body a GET would get, so a HEAD reply announces the same
// length though `write_body` then sends nothing.
void Connection::write_head(http::status status, std::uint64_t length, std::string type, std::optional<std::string> range) {
    // 11 is Beast's way of writing HTTP/1.1.
    head_.emplace(status, 11);
    head_->set(http::field::content_type, type);
    head_->set(http::field::accept_ranges, "bytes");
    head_->set(http::field::cache_control, "no-store");
    head_->set("X-Content-Type-Options", "nosniff");
    if (status == http::status::method_not_allowed) head_->set(http::field::allow, "GET, HEAD");
    if (range) head_->set(http::field::content_range, *range);
    head_->content_length(length);
    head_->keep_alive(keep_alive_);
    serializer_.emplace(*head_);
    stream_.expires_after(kStalledTime);
    // Only the head goes out here; the body follows from `write_body` once this has completed.
    http::async_write_header(stream_, *serializer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
        if (ec) return self->close();
        self->write_body();
    });
}

// Sends at most one piece per call and is called again when that piece has been written, so a slow
// client holds back the reading from disk.
void Connection::write_body() {
    if (closed_) return;
    if (head_only_) {
        file_ = {};
        return finish();
    }
    if (!file_) {
        // A refusal's few words.
        if (text_.empty()) return finish();
        // The handler shares ownership of the text, which keeps it in memory until the write is
        // done.
        auto text = std::make_shared<std::string>(std::move(text_));
        text_.clear();
        stream_.expires_after(kStalledTime);
        return net::async_write(stream_, net::buffer(*text), [self = shared_from_this(), text](beast::error_code ec, std::size_t) {
            if (ec) return self->close();
            self->finish();
        });
    }
    if (left_ == 0) {
        file_ = {};
        return finish();
    }
    // A reply of 300,000 bytes goes out as 131,072, 131,072 and then 37,856.
    piece_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(left_, kPiece)));
    ssize_t n;
    // `pread` reads at a given offset and leaves the descriptor's own position alone. It may
    // return less than asked, so the counts below use `n`, not the piece size.
    do n = ::pread(file_.get(), piece_.data(), piece_.size(), static_cast<off_t>(offset_));
    while (n < 0 && errno == EINTR);
    if (n <= 0) {
        // The file shrank or cannot be read on: the length already sent cannot be kept.
        log::info("media", "a streamed file ended early: {}", n < 0 ? files::errno_text(errno) : "it is shorter now");
        return close();
    }
    offset_ += static_cast<std::uint64_t>(n);
    left_ -= static_cast<std::uint64_t>(n);
    // Set anew for each piece, so the limit applies to one piece and not to a whole film.
    stream_.expires_after(kStalledTime);
    net::async_write(stream_, net::buffer(piece_.data(), static_cast<std::size_t>(n)),
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                         if (ec) return self->close();
                         self->write_body();
                     });
}

void Connection::finish() {
    // A request arriving after the stop would only be refused, so the connection ends here
    // instead.
    if (keep_alive_ && !server_->stopping()) return read_request();
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    close();
}

// May be reached more than once, from a failed step and from a close posted by the server; only
// the first call acts. Closing the socket makes a pending operation complete with an error, and
// its handler then lets go of the connection.
void Connection::close() {
    if (closed_) return;
    closed_ = true;
    file_ = {};
    beast::error_code ec;
    stream_.socket().close(ec);
}

// ---- Server ----

Result<void> Server::bind() {
    if (secret_.size() != kSecretBytes * 2) return fail(ErrorKind::unavailable, "no random secret could be made for the media stream");
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(ErrorKind::unavailable, "the media stream could not open a socket: " + files::errno_text(errno));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Port 0 lets the system choose a free one; `getsockname` below reads which it was.
    addr.sin_port = 0;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
        // Saved first because `close` may overwrite `errno`.
        int err = errno;
        ::close(fd);
        return fail(ErrorKind::unavailable, "the media stream could not listen on 127.0.0.1: " + files::errno_text(err));
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    beast::error_code ec;
    // On success the acceptor owns the descriptor and closes it; on failure it is still ours to
    // close.
    acceptor_.assign(tcp::v4(), fd, ec);
    if (ec) {
        ::close(fd);
        return fail(ErrorKind::unavailable, "the media stream could not listen on 127.0.0.1: " + ec.message());
    }
    return {};
}

Result<void> Server::run(TaskGroup& tasks) {
    // Queues the first accept before a task exists, so the tasks find work as soon as they run.
    accept();
    auto self = shared_from_this();
    for (int i = 0; i < 2; ++i) {
        auto spawned = tasks.spawn("media stream", [self](std::stop_token stop) {
            // Runs at once if the stop was already requested. Both tasks register one, and `stop`
            // ignores the second call.
            std::stop_callback on_stop(stop, [&] { self->stop(); });
            self->ioc_.run();
        });
        if (!spawned) {
            // If only the second task failed to start, the first one is running and ends through
            // this stop.
            stop();
            // With no task started, the handlers the stop ends run here (they hold the server).
            if (i == 0) ioc_.run();
            return std::unexpected(spawned.error());
        }
    }
    return {};
}

void Server::accept() {
    accept_next(shared_from_this(), acceptor_mutex_, acceptor_, ioc_, [](const std::shared_ptr<Server>& self, tcp::socket socket) {
        std::shared_ptr<Connection> c, evicted;
        {
            std::lock_guard lock(self->mutex_);
            auto& open = self->connections_;
            // Connections that have ended leave expired entries; they are dropped first so that
            // they do not count towards the limit.
            std::erase_if(open, [](const auto& w) { return w.expired(); });
            if (open.size() >= kMaxConnections) {
                // The oldest stranger gives way; the window's own connections never do.
                for (auto it = open.begin(); it != open.end(); ++it) {
                    auto old = it->lock();
                    if (old && !old->proven()) {
                        evicted = std::move(old);
                        // The place is free at once, though the evicted connection closes a little
                        // later, when its executor gets to it.
                        open.erase(it);
                        break;
                    }
                }
            }
            // With all places held by proven connections `c` stays empty, and the new socket is
            // closed as the handler returns.
            if (open.size() < kMaxConnections) {
                c = std::make_shared<Connection>(self, std::move(socket));
                open.push_back(c);
            }
        }
        if (evicted) net::post(evicted->executor(), [evicted] { evicted->close(); });
        if (c) net::dispatch(c->executor(), [c] { c->start(); });
    });
}

void Server::stop() {
    // Callable from several threads and more than once; the exchange lets exactly one caller
    // through.
    if (stopping_.exchange(true)) return;
    {
        std::lock_guard lock(acceptor_mutex_);
        beast::error_code ec;
        acceptor_.close(ec);
    }
    // Strong pointers are collected under the lock and used after it, so each connection lives
    // until its posted close has run.
    std::vector<std::shared_ptr<Connection>> open;
    {
        std::lock_guard lock(mutex_);
        for (auto& w : connections_)
            if (auto c = w.lock()) open.push_back(std::move(c));
    }
    for (auto& c : open) net::post(c->executor(), [c] { c->close(); });
    work_.reset();
}

// Kept once per application; the mutex guards `stream`, which is empty until a start has
// succeeded.
struct MediaStreamState {
    std::mutex mutex;
    std::shared_ptr<MediaStream> stream;
};

}  // namespace

Result<std::shared_ptr<MediaStream>> MediaStream::start(TaskGroup& tasks) {
    auto server = std::make_shared<Server>();
    TRY_VOID(server->bind());
    TRY_VOID(server->run(tasks));
    return std::shared_ptr<MediaStream>(server);
}

Result<std::string> media_stream_base(App& app) {
    auto& state = app.feature_state<MediaStreamState>();
    // Held through the whole start, so two first callers at the same time get one server and the
    // same address.
    std::lock_guard lock(state.mutex);
    if (!state.stream) {
        auto started = MediaStream::start(app.tasks());
        if (!started) return std::unexpected(started.error());
        // Stored only on success, so after a failure the next call tries again.
        state.stream = std::move(*started);
        log::info("media", "vault media are streamed on 127.0.0.1:{}", state.stream->port());
    }
    return state.stream->base();
}

}  // namespace harlum
