// The one translation unit that holds Boost.Beast (it is slow to compile).
#include <utility>  // before Asio: g++ 12 needs it there

#include "api/server.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "api/router.hpp"
#include "api/routes.hpp"
#include "api/token.hpp"
#include "app/accept_loop.hpp"
#include "app/app.hpp"
#include "base/out_of_memory.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/tasks.hpp"
#include "base/text.hpp"

namespace harlum {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

// Serves the API over HTTP on the loopback interface. Server owns the listener, the routes and an
// io_context run by two threads; each accepted connection becomes a Session that reads a head,
// checks it, reads the body its route needs, replies, and goes back for the next head. Route work
// runs on the application's task pool, and its answers are posted back to the session's executor,
// where request state is touched. Streamed replies cross the same way through a queue with a byte
// limit. Stopping closes the listener and idle sessions, lets busy ones reply, and ends the
// threads once the last session is destroyed.
constexpr std::uint32_t kHeaderLimit = 16 * 1024;
// Waiting for a request's head, idle keep-alive time included.
constexpr auto kHeaderTime = 30s;
// Silence while a body is being read.
constexpr auto kBodyIdleTime = 60s;
// A streamed reply that the client does not read holds at most this much in memory.
constexpr size_t kMaxQueuedBytes = 4 * 1024 * 1024;
// How often a request at work looks whether its client is still there.
constexpr auto kClientWatch = 200ms;

// A route's answer; a library exception that slips out of it still answers the client, and a
// failed allocation answers as every other entry point does.
ApiReply guarded_reply(const std::function<ApiReply()>& make) {
    // bad_alloc derives from std::exception, so it must be caught first to get its own status.
    try {
        return make();
    } catch (const std::bad_alloc&) {
        return api_error_reply(413, kTooLargeForMemory);
    } catch (const std::exception& e) {
        log::error("api", "a request threw: {}", e.what());
        return api_error_reply(500, std::string("the request failed: ") + e.what());
    }
}

// The view points into the parser's fields, so it must not be used after that parser is moved from
// or replaced. When a header is repeated, the first one is returned.
std::optional<std::string_view> header(const http::fields& fields, http::field name) {
    auto it = fields.find(name);
    if (it == fields.end()) return std::nullopt;
    return std::string_view(it->value().data(), it->value().size());
}

// Parameters after ';' are ignored: "application/json; charset=utf-8" passes, and so does
// "application/problem+json". "text/json" does not, nor does a request without the header.
bool json_content_type(std::optional<std::string_view> value) {
    if (!value) return false;
    auto mime = text::to_lower(text::trim(value->substr(0, value->find(';'))));
    return mime == "application/json" || (mime.starts_with("application/") && mime.ends_with("+json"));
}

// The shifts round down to whole units: 67108864 gives "64 MiB", and 1610612736, one and a half
// GiB, gives "1 GiB".
std::string limit_text(std::uint64_t limit) {
    return limit >= 1024 * 1024 * 1024 ? fmt::format("{} GiB", limit >> 30) : fmt::format("{} MiB", limit >> 20);
}

class Server;

// One connection, serving its requests one after another. Each pending operation and each job
// holds a shared_ptr to the session, so it lives until the last of them is done; it must therefore
// be created by make_shared before start() is called.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(std::shared_ptr<Server> server, tcp::socket socket);
    ~Session();
    void start() { read_header(); }
    // From the server's stop: an idle connection closes now, a busy one after its reply.
    void stop();

    // The chat stream, called from a blocking thread.
    void post_reply(ApiReply reply);
    void stream_begin(int status, std::optional<std::string> content_type);
    // Blocks while too much is queued. False means that the client is gone and the caller should
    // give up.
    bool stream_write(std::string_view bytes);
    void stream_end();
    void stream_abort();
    bool gone();

private:
    void read_header();
    void on_header(beast::error_code ec);
    // Answers "100 Continue" first when the client waits for it before sending its body.
    void after_continue(const http::request<http::empty_body>& req, std::function<void()> next);
    void read_json_body(const RouteSpec& route);
    void read_upload(const RouteSpec& route, std::string boundary);
    void read_upload_some();
    void on_upload_some(beast::error_code ec);
    void finish_upload(std::optional<UploadFailure> read_error);
    // unread_body says that part of the request may still be on its way. The connection is then
    // closed after the reply, since those bytes would otherwise be read as the next request's
    // head.
    void write_reply(ApiReply reply, bool unread_body = false);
    void write_empty(http::status status, bool unread_body);
    void write_plain(http::status status, std::string text, bool unread_body = false);
    template <class Response>
    void send(std::shared_ptr<Response> res);
    void after_reply(bool keep_alive);
    void close();
    void close_after_drain();
    void drain();
    void queue_stream(int kind, std::string data);
    void write_stream_next();
    void run_blocking(std::function<void()> work);
    void watch_client();

    // Keeps the server, and with it the routes that handlers point into, alive as long as the
    // session.
    std::shared_ptr<Server> server_;
    beast::tcp_stream stream_;
    // Kept across requests: a read may take in bytes beyond the current message, and the next
    // parser has to start with them.
    beast::flat_buffer buffer_;
    // The head is read without choosing a body type; once the route is known, this parser is moved
    // into one of the two below, which goes on from the parsed head.
    std::optional<http::request_parser<http::empty_body>> head_parser_;
    std::optional<http::request_parser<http::string_body>> json_parser_;
    std::optional<http::request_parser<http::buffer_body>> upload_parser_;
    std::unique_ptr<TranscriptionUpload> upload_;
    std::optional<MultipartReader> form_;
    std::optional<std::string> form_error_;
    std::vector<char> upload_buffer_;
    int socket_fd_ = -1;
    // Request state, on the strand.
    unsigned version_ = 11;
    bool keep_alive_ = true;
    bool head_only_ = false;
    // True only while waiting for a head, when stop() may close the connection without cutting off
    // a reply.
    bool idle_ = false;
    bool stopping_ = false;
    bool closed_ = false;
    bool unread_body_ = false;
    // The streamed reply: items queued from the blocking thread, written in order on the strand.
    enum { kHead, kChunk, kLast, kAbort };
    // Guards queued_bytes_, which the blocking thread and the strand both change, and goes with
    // stream_room_.
    std::mutex stream_mutex_;
    std::condition_variable stream_room_;
    size_t queued_bytes_ = 0;
    // Once set it stays set, as a lost client does not come back on the same connection. Atomic
    // because the blocking thread also reads it without the mutex.
    std::atomic<bool> gone_{false};
    std::deque<std::pair<int, std::string>> stream_queue_;
    bool stream_writing_ = false;
    // Members and not locals, because the asynchronous header write uses them after the call that
    // starts it has returned. The serializer refers to the head, so it is reset first.
    std::optional<http::response<http::empty_body>> stream_head_;
    std::optional<http::response_serializer<http::empty_body>> stream_serializer_;
    // The request at work on the blocking pool, stopped when its client hangs up; on the strand.
    std::shared_ptr<std::stop_source> working_;
    net::steady_timer watch_timer_{stream_.get_executor()};
};

class Server : public ApiServer, public std::enable_shared_from_this<Server> {
public:
    Server(App& app, RouteTable routes, std::string token)
        : app_(app), routes_(std::move(routes)), token_(std::move(token)) {}

    Result<void> bind(std::uint16_t port);
    void run(std::function<void()> on_end);
    std::uint16_t port() const override { return port_; }
    void stop() override;

    App& app() { return app_; }
    const std::string& token() const { return token_; }
    const RouteTable& routes() const { return routes_; }
    bool stopping() const { return stopping_.load(); }
    // Whether quick_reply may be asked: the server waits on what its kept replies depend on.
    bool quick_replies() const { return quick_replies_.load(std::memory_order_relaxed); }
    void session_started(const std::shared_ptr<Session>& s);
    void session_ended();

    void accept();

private:
    void watch_changes();
    void wait_changes();

    App& app_;
    const RouteTable routes_;
    std::string token_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    // Weak, so that the list does not keep finished connections open. session_started clears out
    // the expired entries.
    std::vector<std::weak_ptr<Session>> sessions_;
    // Counted apart from the list: an entry expires before its session's destructor has run to the
    // end, and the count drops only inside that destructor.
    size_t live_sessions_ = 0;
    // Must equal the number of threads that run() asks for, as the one that brings it to zero
    // calls on_end_.
    std::atomic<int> threads_left_{2};
    std::function<void()> on_end_;
    net::io_context ioc_{2};
    // Keeps ioc_.run() from returning when no operation is pending. It is released once the server
    // is stopping and no session is left, so a busy session's reply still finds a thread to run
    // on.
    std::optional<net::executor_work_guard<net::io_context::executor_type>> work_{net::make_work_guard(ioc_)};
    std::mutex acceptor_mutex_;  // Asio objects are not to be used from two threads at once
    tcp::acceptor acceptor_{ioc_};
    std::mutex changes_mutex_;
    net::posix::stream_descriptor changes_{ioc_};
    std::atomic<bool> quick_replies_{false};
};

// ---- Server ----

Result<void> Server::bind(std::uint16_t port) {
    auto busy = [port](int err) { return fail(fmt::format("port {} is busy: {}", port, files::errno_text(err))); };
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return busy(errno);
    // Address reuse lets a restart bind while old connections linger in TIME_WAIT; SO_REUSEPORT
    // is never set, so a second listener cannot share the port.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Loopback only: other machines cannot connect.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0) {
        // close may change errno, so it is saved first.
        int err = errno;
        ::close(fd);
        return busy(err);
    }
    // With port 0 the system picks a free port; reading the address back gives the real one, which
    // port() reports and the Host check compares with.
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    beast::error_code ec;
    // On success the acceptor owns the descriptor and closes it. On failure it is still ours to
    // close.
    acceptor_.assign(tcp::v4(), fd, ec);
    if (ec) {
        ::close(fd);
        return fail(fmt::format("port {} is busy: {}", port, files::errno_text(ec.value())));
    }
    return {};
}

// The first accept and the watch are set up before a thread exists; their handlers wait until
// ioc_.run() is called. The server must already be held by a shared_ptr.
void Server::run(std::function<void()> on_end) {
    on_end_ = std::move(on_end);
    watch_changes();
    accept();
    auto self = shared_from_this();
    for (int i = 0; i < 2; ++i) {
        auto spawned = app_.tasks().spawn("local API server", [self](std::stop_token stop) {
            // When the application stops the task, the whole server stops; ioc_.run() then returns
            // once the sessions are gone.
            std::stop_callback on_stop(stop, [&] { self->stop(); });
            self->ioc_.run();
            // The last thread to leave reports the end, so on_end_ is called once, when neither
            // thread handles connections any more.
            if (--self->threads_left_ == 0 && self->on_end_) self->on_end_();
        });
        if (!spawned) {
            // A thread that did not start is counted off here in its place. If both fail the count
            // goes from 2 to 1 to 0 and on_end_ is called from this thread; if one fails,
            // whichever side comes last calls it.
            stop();
            if (--threads_left_ == 0 && on_end_) on_end_();
        }
    }
}

// A kept reply is answered on the I/O thread after one look at a counter; the counter moves when
// this loop sees the descriptor readable, so no request pays for a look at the folders' watch.
void Server::watch_changes() {
    int fd = quick_reply_changes();
    // Without a descriptor to wait on, quick replies stay off and the model list goes through the
    // blocking pool.
    if (fd < 0) return;
    {
        std::lock_guard lock(changes_mutex_);
        beast::error_code ec;
        changes_.assign(fd, ec);
        if (ec) {
            ::close(fd);
            return;
        }
        // Set before the wait is armed: a change that comes in between leaves the descriptor
        // readable, and the wait then completes at once.
        quick_replies_ = true;
    }
    wait_changes();
}

void Server::wait_changes() {
    std::lock_guard lock(changes_mutex_);
    // stop() may have closed the descriptor between two waits; there is nothing to arm then.
    if (!changes_.is_open()) return;
    changes_.async_wait(net::posix::descriptor_base::wait_read, [self = shared_from_this()](beast::error_code ec) {
        if (ec) {
            // Closed by stop(), or the wait failed: the counter no longer follows the changes.
            self->quick_replies_ = false;
            return;
        }
        // One wait reports one readiness. The changes are taken in before the next wait is armed,
        // as a descriptor left readable would complete that wait immediately.
        quick_reply_changes_seen();
        self->wait_changes();
    });
}

void Server::accept() {
    accept_next(shared_from_this(), acceptor_mutex_, acceptor_, ioc_, [](const std::shared_ptr<Server>& self, tcp::socket socket) {
        auto session = std::make_shared<Session>(self, std::move(socket));
        // Registered before it starts, so stop() can find the session from its first read on.
        self->session_started(session);
        session->start();
    });
}

void Server::stop() {
    // Called from both server threads' stop callbacks as well as by the owner; the first call does
    // the work and the others return at once.
    if (stopping_.exchange(true)) return;
    {
        // The listener closes before this returns, so a new server can bind the port at once.
        std::lock_guard lock(acceptor_mutex_);
        beast::error_code ec;
        acceptor_.close(ec);
    }
    {
        std::lock_guard lock(changes_mutex_);
        quick_replies_ = false;
        beast::error_code ec;
        // Closing cancels the pending wait, whose handler then ends with an error instead of
        // arming another.
        changes_.close(ec);
    }
    // Declared outside the lock on purpose. If one of these turns out to be a session's last
    // reference, its destructor calls session_ended, which takes mutex_; dropping it inside the
    // block would deadlock.
    std::vector<std::shared_ptr<Session>> open;
    {
        std::lock_guard lock(mutex_);
        for (auto& w : sessions_)
            if (auto s = w.lock()) open.push_back(std::move(s));
        // With sessions still open, the last one to end releases the guard in session_ended.
        if (live_sessions_ == 0) work_.reset();
    }
    for (auto& s : open) s->stop();
}

void Server::session_started(const std::shared_ptr<Session>& s) {
    std::lock_guard lock(mutex_);
    std::erase_if(sessions_, [](const auto& w) { return w.expired(); });
    sessions_.push_back(s);
    ++live_sessions_;
}

void Server::session_ended() {
    std::lock_guard lock(mutex_);
    // Both places that release the guard hold mutex_, so the last session's end and stop() cannot
    // miss each other.
    if (--live_sessions_ == 0 && stopping_) work_.reset();
}

// ---- Session ----

Session::Session(std::shared_ptr<Server> server, tcp::socket socket)
    : server_(std::move(server)), stream_(std::move(socket)) {
    // Lets gone() look at the connection from a blocking thread without using the Asio socket
    // there.
    socket_fd_ = stream_.socket().native_handle();
    beast::error_code ec;
    // Sends small writes at once; otherwise short stream chunks could be held back to be joined
    // with later ones. A failure only costs delay, so it is ignored.
    stream_.socket().set_option(tcp::no_delay(true), ec);
}

Session::~Session() {
    if (upload_) upload_->discard();
    server_->session_ended();
}

void Session::stop() {
    // Posted because idle_ and the socket belong to the session's executor, while stop() is called
    // from another thread. A busy session sees stopping_ when it next comes to read_header.
    net::post(stream_.get_executor(), [self = shared_from_this()] {
        self->stopping_ = true;
        if (self->idle_) self->close();
    });
}

void Session::close() {
    if (closed_) return;
    closed_ = true;
    if (working_) working_->request_stop();  // nobody is left to answer
    {
        // Set under the mutex so that a writer in stream_write cannot check the flag, miss the
        // notification and then sleep for good.
        std::lock_guard lock(stream_mutex_);
        gone_ = true;
    }
    stream_room_.notify_all();
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.close();
}

// A client still sending a body we refused would see its connection reset before it reads the
// reply: stop sending, take in what it still sends for a moment, then close.
void Session::close_after_drain() {
    if (closed_) return;
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    // One deadline for the whole drain: drain() does not renew it, so a client that keeps sending
    // is cut off after two seconds.
    stream_.expires_after(2s);
    upload_buffer_.resize(16 * 1024);
    drain();
}

// Reads into the same buffer again and again and drops the data. The end of the connection or the
// deadline arrives as an error and closes the session.
void Session::drain() {
    stream_.async_read_some(net::buffer(upload_buffer_), [self = shared_from_this()](beast::error_code ec, size_t) {
        if (ec) return self->close();
        self->drain();
    });
}

void Session::read_header() {
    // The server's own flag is checked too: a connection accepted while stop() runs may not have
    // been in the list that it went through.
    if (stopping_ || server_->stopping() || closed_) return close();
    // A parser serves one message, so each request gets a new one.
    head_parser_.emplace();
    head_parser_->header_limit(kHeaderLimit);
    // The route's own limit is applied once the request has passed the guards.
    head_parser_->body_limit((std::numeric_limits<std::uint64_t>::max)());
    json_parser_.reset();
    upload_parser_.reset();
    head_only_ = false;
    idle_ = true;
    stream_.expires_after(kHeaderTime);
    http::async_read_header(stream_, buffer_, *head_parser_,
                            [self = shared_from_this()](beast::error_code ec, size_t) { self->on_header(ec); });
}

void Session::on_header(beast::error_code ec) {
    idle_ = false;
    if (ec == http::error::header_limit) {
        keep_alive_ = false;
        return write_plain(http::status::request_header_fields_too_large, "request headers are larger than 16 KiB", true);
    }
    if (ec) return close();
    auto& req = head_parser_->get();
    version_ = req.version();
    keep_alive_ = req.keep_alive();
    // A chunked request announces no length, so it is taken to have a body.
    const bool has_body = req.chunked() || (head_parser_->content_length() && *head_parser_->content_length() > 0);
    std::string_view target(req.target().data(), req.target().size());
    // The query is not part of the route: "/v1/models?limit=5" is looked up as "/v1/models".
    std::string_view path = target.substr(0, target.find('?'));
    if (path.empty()) path = "/";

    // Guards, before anything of the body is read. Two Host headers could name two hosts, of
    // which a proxy and this server might each check another.
    if (req.count(http::field::host) > 1)
        return write_reply(api_error_reply(400, "the request has more than one Host header"), has_body);
    if (!api_host_allowed(header(req, http::field::host), server_->port()))
        return write_reply(api_error_reply(403, "host not allowed"), has_body);
    if (!api_origin_allowed(header(req, http::field::origin)))
        return write_reply(api_error_reply(403, "origin not allowed"), has_body);
    // The description at "/" needs no token, but it has passed the Host and Origin checks above
    // like every other route.
    if (path != "/" && !api_bearer_matches(header(req, http::field::authorization), server_->token()))
        return write_reply(api_error_reply(401, "invalid or missing bearer token"), has_body);

    std::string method(req.method_string().data(), req.method_string().size());
    auto found = server_->routes().find(method, path);
    if (found.match == RouteMatch::NotFound) return write_empty(http::status::not_found, has_body);
    if (found.match == RouteMatch::WrongMethod) return write_empty(http::status::method_not_allowed, has_body);
    const RouteSpec& route = *found.route;
    head_only_ = found.head;

    // An announced length over the limit is refused before any of the body is taken in. A chunked
    // body has no length here and is caught by the parser's limit while it is being read.
    if (auto length = head_parser_->content_length(); length && *length > route.body_limit) {
        if (route.kind == RouteKind::Transcription)
            return write_reply(api_error_reply(413, fmt::format("could not read the upload: the body is larger than "
                                                                "the limit. The limit is {} MB.", route.body_limit >> 20)),
                               true);
        return write_plain(http::status::payload_too_large,
                           "request body is larger than the limit of " + limit_text(route.body_limit), true);
    }

    switch (route.kind) {
        case RouteKind::Describe: return write_reply(describe_route(server_->routes()), has_body);
        case RouteKind::Json:
            // A GET has no use for a body. Json routes with another method go on into the Chat
            // case, and read_json_body tells the two kinds apart again.
            if (route.method == "GET") {
                if (server_->quick_replies())
                    if (auto quick = quick_reply(route)) return write_reply(std::move(*quick), has_body);
                App& app = server_->app();
                // Points into the server's constant route table, which outlives the job because
                // the job holds the session and the session holds the server.
                const RouteSpec* r = &route;
                // The body will not be read, so the connection cannot be used for another request;
                // post_reply turns this into a drained close.
                if (has_body) keep_alive_ = false;
                return run_blocking([self = shared_from_this(), &app, r] {
                    self->post_reply(guarded_reply([&] { return r->handler(app, Json()); }));
                });
            }
            [[fallthrough]];
        case RouteKind::Chat:
            if (!json_content_type(header(req, http::field::content_type)))
                return write_plain(http::status::unsupported_media_type,
                                   "expected a request with Content-Type: application/json", has_body);
            return after_continue(req, [this, r = &route] { read_json_body(*r); });
        case RouteKind::Transcription: {
            auto boundary = form_boundary(header(req, http::field::content_type).value_or(""));
            if (!boundary) return write_plain(http::status::bad_request, boundary.error().message, has_body);
            return after_continue(req, [this, r = &route, b = std::move(*boundary)]() mutable { read_upload(*r, std::move(b)); });
        }
    }
}

// next captures a bare this; when it runs from the write's handler, the self captured there keeps
// the session alive. Without the header it runs at once, inside on_header.
void Session::after_continue(const http::request<http::empty_body>& req, std::function<void()> next) {
    auto expect = header(req, http::field::expect);
    if (!expect || text::to_lower(text::trim(*expect)) != "100-continue") return next();
    auto res = std::make_shared<http::response<http::empty_body>>(http::status::continue_, version_);
    http::async_write(stream_, *res, [self = shared_from_this(), res, next = std::move(next)](beast::error_code ec, size_t) {
        if (ec) return self->close();
        next();
    });
}

void Session::read_json_body(const RouteSpec& route) {
    // Takes over the parsed head, so head_parser_ and the header views taken from it are not to be
    // used from here on.
    json_parser_.emplace(std::move(*head_parser_));
    json_parser_->body_limit(route.body_limit);
    stream_.expires_after(kBodyIdleTime);
    const RouteSpec* r = &route;
    http::async_read(stream_, buffer_, *json_parser_, [self = shared_from_this(), r](beast::error_code ec, size_t) {
        if (ec == http::error::body_limit) {
            self->keep_alive_ = false;
            return self->write_plain(http::status::payload_too_large,
                                     "request body is larger than the limit of " + limit_text(r->body_limit), true);
        }
        if (ec) return self->close();
        auto body = parse_json(self->json_parser_->get().body());
        self->json_parser_->get().body().clear();
        // The whole body has been read, so the connection stays usable and the client can send a
        // corrected request.
        if (!body) return self->write_plain(http::status::bad_request, "the request body is not valid JSON: " + body.error().message);
        App& app = self->server_->app();
        if (r->kind == RouteKind::Chat) {
            return self->run_blocking([self, &app, body = std::move(*body)]() mutable {
                // Passes the chat route's calls on to the session. It lives on the job's stack,
                // and the self captured by the job keeps the session alive until chat_route
                // returns.
                struct Output : ChatOutput {
                    Session& s;
                    explicit Output(Session& session) : s(session) {}
                    void reply(ApiReply reply) override { s.post_reply(std::move(reply)); }
                    void begin(int status, std::optional<std::string> type) override { s.stream_begin(status, std::move(type)); }
                    bool write(std::string_view bytes) override { return s.stream_write(bytes); }
                    void end() override { s.stream_end(); }
                    void abort() override { s.stream_abort(); }
                    bool client_gone() override { return s.gone(); }
                } out(*self);
                chat_route(app, std::move(body), out);
            });
        }
        self->run_blocking([self, &app, r, body = std::move(*body)] {
            self->post_reply(guarded_reply([&] { return r->handler(app, body); }));
        });
    });
}

void Session::read_upload(const RouteSpec& route, std::string boundary) {
    // The upload is made before the form reader that passes parts to it, and finish_upload drops
    // the reader first.
    upload_ = new_transcription_upload();
    form_.emplace(std::move(boundary), *upload_);
    form_error_.reset();
    upload_parser_.emplace(std::move(*head_parser_));
    upload_parser_->body_limit(route.body_limit);
    upload_buffer_.resize(64 * 1024);
    read_upload_some();
}

void Session::read_upload_some() {
    auto& parser = *upload_parser_;
    // Also true at the start for a body of length zero, which goes to the form's own check without
    // a read.
    if (parser.is_done()) {
        auto end = form_->finish();
        return finish_upload(end ? std::nullopt : std::optional<UploadFailure>(UploadFailure{400, end.error().message}));
    }
    // The parser writes straight into this buffer and moves both members on as it fills, so they
    // are set again before each read.
    parser.get().body().data = upload_buffer_.data();
    parser.get().body().size = upload_buffer_.size();
    stream_.expires_after(kBodyIdleTime);
    http::async_read_some(stream_, buffer_, parser,
                          [self = shared_from_this()](beast::error_code ec, size_t) { self->on_upload_some(ec); });
}

void Session::on_upload_some(beast::error_code ec) {
    // With a buffer_body this only says that the buffer is full, which is normal for a large
    // upload.
    if (ec == http::error::need_buffer) ec = {};
    auto& parser = *upload_parser_;
    // size is now the room left over: with 1536 of 65536 bytes free, 64000 arrived.
    size_t got = upload_buffer_.size() - parser.get().body().size;
    if (!ec && got > 0) {
        auto fed = form_->feed(std::string_view(upload_buffer_.data(), got));
        if (!fed) {
            // The rest of the body is still on its way and will not be parsed, so the connection
            // must close after the reply.
            keep_alive_ = false;
            return finish_upload(UploadFailure{400, fed.error().message});
        }
    }
    if (ec == http::error::body_limit) {
        keep_alive_ = false;
        return finish_upload(UploadFailure{413, "the body is larger than the limit"});
    }
    if (ec) {
        // The client went away or stalled: nobody to answer.
        if (upload_) upload_->discard();
        upload_.reset();
        return close();
    }
    read_upload_some();
}

// From here until the reply has been written, upload_ is left to the job on the blocking pool;
// after_reply drops it later.
void Session::finish_upload(std::optional<UploadFailure> read_error) {
    form_.reset();
    App& app = server_->app();
    run_blocking([self = shared_from_this(), &app, read_error = std::move(read_error)] {
        auto reply = guarded_reply([&] { return self->upload_->finish(app, read_error); });
        // What a failed finish left behind is not kept.
        self->upload_->discard();
        self->post_reply(std::move(reply));
    });
}

// The work's job is stopped when its client hangs up or the application quits: the helpers and
// programs it waits for end, and what they half wrote goes with them.
void Session::run_blocking(std::function<void()> work) {
    // One stop source serves both reasons to stop, the application quitting and the client hanging
    // up, so the work has a single token to follow.
    auto request = std::make_shared<std::stop_source>();
    auto spawned = server_->app().tasks().spawn("local API request", [work = std::move(work), request](std::stop_token quit) {
        std::stop_callback on_quit(quit, [&request] { request->request_stop(); });
        StopScope scope(request->get_token());
        work();
    });
    if (!spawned) {
        keep_alive_ = false;
        return write_reply(api_error_reply(503, spawned.error().message), true);
    }
    // Set after the spawn without a race: this runs on the strand and the job's reply is posted
    // there, so even a job that ends at once has its reply written later.
    working_ = request;
    watch_client();
}

void Session::watch_client() {
    watch_timer_.expires_after(kClientWatch);
    watch_timer_.async_wait([self = shared_from_this(), request = working_](beast::error_code ec) {
        // A different or empty working_ means that the request being watched is finished, so the
        // watch ends and does not stop the one after it.
        if (ec || self->closed_ || self->working_ != request) return;
        if (!self->gone()) return self->watch_client();
        request->request_stop();
    });
}

// May be called from any thread. A connection that is to close is treated as if it had unread
// input, so that it is drained first.
void Session::post_reply(ApiReply reply) {
    net::post(stream_.get_executor(), [self = shared_from_this(), reply = std::move(reply)]() mutable {
        self->write_reply(std::move(reply), !self->keep_alive_);
    });
}

void Session::write_reply(ApiReply reply, bool unread_body) {
    if (unread_body) {
        keep_alive_ = false;
        unread_body_ = true;
    }
    // A HEAD reply carries the length that the body would have had, but not the body.
    if (head_only_) {
        auto res = std::make_shared<http::response<http::empty_body>>();
        res->version(version_);
        res->result(static_cast<unsigned>(reply.status));
        res->set(http::field::content_type, reply.content_type);
        res->content_length(reply.body.size());
        res->keep_alive(keep_alive_);
        return send(res);
    }
    auto res = std::make_shared<http::response<http::string_body>>();
    res->version(version_);
    res->result(static_cast<unsigned>(reply.status));
    if (!reply.content_type.empty()) res->set(http::field::content_type, reply.content_type);
    res->body() = std::move(reply.body);
    res->keep_alive(keep_alive_);
    res->prepare_payload();
    send(res);
}

void Session::write_empty(http::status status, bool unread_body) {
    write_reply(ApiReply{static_cast<int>(status), "", ""}, unread_body);
}

void Session::write_plain(http::status status, std::string text, bool unread_body) {
    write_reply(ApiReply{static_cast<int>(status), "text/plain; charset=utf-8", std::move(text)}, unread_body);
}

template <class Response>
void Session::send(std::shared_ptr<Response> res) {
    // The client may have gone while the work was running; the reply is then dropped.
    if (closed_) return;
    stream_.expires_after(kBodyIdleTime);
    // The handler holds res because the asynchronous write reads from it until it is complete.
    http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code ec, size_t) {
        if (ec) return self->close();
        self->after_reply(res->keep_alive());
    });
}

void Session::after_reply(bool keep_alive) {
    // Ends the client watch for this request: its next tick finds another working_ and does not
    // set the timer again.
    working_.reset();
    if (upload_) {
        upload_->discard();
        upload_.reset();
    }
    if (!keep_alive) return unread_body_ ? close_after_drain() : close();
    read_header();
}

// ---- streamed replies ----

bool Session::gone() {
    if (gone_) return true;
    // A peer that has closed its end reads as end-of-file; pending bytes of a next request do not count.
    char probe;
    // Peeks one byte without blocking or consuming it, so a next request already sent stays in the
    // socket for the parser. 0 means that the client closed its sending side.
    ssize_t n = ::recv(socket_fd_, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) gone_ = true;
    return gone_;
}

void Session::stream_begin(int status, std::optional<std::string> content_type) {
    std::string type = content_type.value_or("");
    // The queue carries plain strings, so status and type are joined by a newline: 200 and
    // "text/event-stream" become "200\ntext/event-stream". write_stream_next takes them apart
    // again.
    queue_stream(kHead, fmt::format("{}\n{}", status, type));
}

bool Session::stream_write(std::string_view bytes) {
    // An empty chunk is not queued, since in chunked coding a chunk of size zero ends the reply.
    if (bytes.empty()) return !gone_;
    std::unique_lock lock(stream_mutex_);
    // Waits until the total is below the limit, not until the new bytes fit, so one large write
    // cannot wait forever on an empty queue. The total may pass the limit by the size of that
    // write.
    stream_room_.wait(lock, [&] { return queued_bytes_ < kMaxQueuedBytes || gone_; });
    if (gone_) return false;
    lock.unlock();
    queue_stream(kChunk, std::string(bytes));
    return true;
}

void Session::stream_end() { queue_stream(kLast, ""); }

void Session::stream_abort() { queue_stream(kAbort, ""); }

// Counted before it is posted, so the next stream_write sees the bytes even if the strand has not
// got to them. Posts from one thread keep their order, and so do the chunks.
void Session::queue_stream(int kind, std::string data) {
    {
        std::lock_guard lock(stream_mutex_);
        queued_bytes_ += data.size();
    }
    net::post(stream_.get_executor(), [self = shared_from_this(), kind, data = std::move(data)]() mutable {
        self->stream_queue_.emplace_back(kind, std::move(data));
        // One write at a time: while one is under way, its handler goes on to the new item by
        // itself.
        if (!self->stream_writing_) self->write_stream_next();
    });
}

void Session::write_stream_next() {
    if (closed_) {
        stream_queue_.clear();
        return;
    }
    if (stream_queue_.empty()) {
        stream_writing_ = false;
        return;
    }
    // These refer to the item in the queue, which stays there until its write is done because the
    // write reads from its data. Adding to the end of a deque leaves such references valid.
    auto& [kind, data] = stream_queue_.front();
    if (kind == kAbort) {
        // Everything before it has been written; without the last chunk the client's read fails.
        stream_queue_.clear();
        stream_writing_ = false;
        return close();
    }
    stream_writing_ = true;
    auto done = [self = shared_from_this()](beast::error_code ec, size_t) {
        int finished = self->stream_queue_.front().first;
        {
            std::lock_guard lock(self->stream_mutex_);
            // Subtracts the size that queue_stream added, head included, and must come before
            // pop_front, which destroys the string.
            self->queued_bytes_ -= self->stream_queue_.front().second.size();
        }
        self->stream_room_.notify_all();
        self->stream_queue_.pop_front();
        if (ec) return self->close();
        if (finished == kLast) {
            self->stream_writing_ = false;
            self->stream_serializer_.reset();
            self->stream_head_.reset();
            // Reached once the closing chunk has been written, so the connection is ready for a
            // next request if it is kept alive.
            return self->after_reply(self->keep_alive_);
        }
        self->write_stream_next();
    };
    if (kind == kHead) {
        auto nl = data.find('\n');
        stream_head_.emplace();
        stream_head_->version(version_);
        stream_head_->result(static_cast<unsigned>(std::stoi(data.substr(0, nl))));
        // With an empty type the string ends at the newline: "200\n" has nl + 1 equal to its size
        // of 4, and no Content-Type is set.
        if (nl + 1 < data.size()) stream_head_->set(http::field::content_type, data.substr(nl + 1));
        stream_head_->keep_alive(keep_alive_);
        stream_head_->chunked(true);
        stream_serializer_.emplace(*stream_head_);
        // A streamed reply may take as long as the model needs.
        stream_.expires_never();
        return http::async_write_header(stream_, *stream_serializer_, std::move(done));
    }
    if (kind == kChunk) return net::async_write(stream_, http::make_chunk(net::buffer(data)), std::move(done));
    // Only kLast is left here: the closing chunk that tells the client the reply is complete.
    net::async_write(stream_, http::make_chunk_last(), std::move(done));
}

}  // namespace

// Routes and port are settled before run() starts any thread, so a bad route table or a busy port
// is returned to the caller and on_end is not called for it.
Result<std::shared_ptr<ApiServer>> ApiServer::start(App& app, std::uint16_t port, std::string token,
                                                     std::function<void()> on_end) {
    auto routes = TRY(RouteTable::make(app.api_routes()));
    auto server = std::make_shared<Server>(app, std::move(routes), std::move(token));
    TRY_VOID(server->bind(port));
    server->run(std::move(on_end));
    return std::shared_ptr<ApiServer>(server);
}

}  // namespace harlum
