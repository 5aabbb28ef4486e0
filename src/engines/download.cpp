/*
 * Downloads an address into a partial file with libcurl, continuing where an earlier attempt
 * stopped, and decides whether the file is whole. run_transfer makes one blocking curl call,
 * during which the callbacks share a State: headers are noted first, the first body bytes open the
 * file, and later ones are appended. A callback can only tell curl to stop, so it leaves its
 * reason in the State, and run_transfer turns that into a typed failure afterwards. The partial
 * file is left in place on failure, which is what makes resuming possible. The remaining functions
 * word curl and HTTP results for people and compute a file's SHA-256.
 */
#include "engines/download.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/files.hpp"
#include "base/ascii.hpp"
#include "base/log.hpp"
#include "base/text.hpp"

namespace harlum {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Shared by run_transfer and the curl callbacks for a single transfer. It refers to the caller's
// Transfer without copying it, which holds because the curl call returns before run_transfer does.
struct State {
    const Transfer& t;
    CURL* curl;
    std::uint64_t resume_from = 0;
    FILE* file = nullptr;
    // Set when the first body bytes arrive; it stays false for an empty body, which run_transfer
    // has to handle itself.
    bool started = false;
    long status = 0;
    bool cancelled = false;
    std::optional<std::string> file_error;
    std::uint64_t so_far = 0;
    std::uint64_t start = 0;  // where this answer's body begins in the file
    // `announced` is the size of the whole file, `body_length` that of this answer alone. Resuming
    // a 1000-byte file at 400 gives start 400, announced 1000 and body_length 600. Either is empty
    // when the server did not say.
    std::optional<std::uint64_t> announced;
    std::optional<std::uint64_t> body_length;
    bool bad_range = false;
    Clock::time_point last_event;
    // Headers of the last answer (a redirect's are dropped).
    std::string content_range;
    bool chunked = false;
};

bool ok_status(long s) { return s >= 200 && s < 300; }

std::string lower(std::string s) {
    return text::ascii_lower(s);
}

// curl passes one header line per call, the status line included. The full byte count must be
// returned even for lines of no interest, as any other value ends the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& s = *static_cast<State*>(user);
    std::string line(data, size * count);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    // A status line begins a new answer, for example after a redirect, so what the previous one
    // said is forgotten.
    if (line.starts_with("HTTP/")) {
        s.content_range.clear();
        s.chunked = false;
        return size * count;
    }
    auto colon = line.find(':');
    if (colon == std::string::npos) return size * count;
    // Header names do not depend on case, and HTTP/2 sends them in lower case, so they are
    // compared in lower case.
    std::string name = lower(line.substr(0, colon));
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    if (name == "content-range") s.content_range = value;
    if (name == "transfer-encoding" && lower(value).find("chunked") != std::string::npos) s.chunked = true;
    return size * count;
}

// "bytes <first>-<last>/<total>" of a 206, or nullopt when it is not of that form.
struct Range {
    std::uint64_t first, last, total;
};
std::optional<Range> parse_content_range(const std::string& value) {
    unsigned long long first = 0, last = 0, total = 0;
    int used = 0;
    if (std::sscanf(value.c_str(), "bytes %llu-%llu/%llu%n", &first, &last, &total, &used) != 3) return std::nullopt;
    if (static_cast<size_t>(used) != value.size() || last < first || last >= total) return std::nullopt;
    return Range{first, last, total};
}

// Opens the partial file as the answer's status says: append on 206, else start over. A 206
// must hold the rest of the file from the resume point; else nothing is written.
bool open_part(State& s) {
    // curl reports -1 when the length is unknown, and body_length then stays empty.
    curl_off_t length = -1;
    curl_easy_getinfo(s.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length >= 0) s.body_length = static_cast<std::uint64_t>(length);
    if (s.status == 206) {
        auto range = parse_content_range(s.content_range);
        // `last` is inclusive. Resuming at 400 with "bytes 400-999/1000" and a length of 600
        // passes: 999 + 1 is the total and 999 - 400 + 1 is 600. Appending a range that starts
        // anywhere else would damage the file without any visible error.
        if (!range || range->first != s.resume_from || range->last + 1 != range->total ||
            (s.body_length && *s.body_length != range->last - range->first + 1)) {
            s.bad_range = true;
            return false;
        }
        s.start = range->first;
        s.announced = range->total;
        s.body_length = range->total - range->first;
    } else {
        // A server may ignore the range and send the whole file. The body then starts at 0, and
        // "wb" below empties the old partial file instead of appending a second copy.
        s.start = 0;
        s.announced = s.body_length;
    }
    s.file = std::fopen(s.t.part.c_str(), s.start > 0 ? "ab" : "wb");
    if (!s.file) {
        s.file_error = files::errno_text(errno);
        return false;
    }
    // A 1 MiB buffer saves many small writes. It has to be set before the first write, and it
    // means that a full disk may show up only when the file is closed.
    std::setvbuf(s.file, nullptr, _IOFBF, 1 << 20);
    s.so_far = s.start;
    return true;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& s = *static_cast<State*>(user);
    size_t n = size * count;
    // Headers are complete once body bytes arrive, so the status is known. An error page is
    // refused before the file is opened, which keeps an existing partial file as it was.
    if (!s.started) {
        s.started = true;
        curl_easy_getinfo(s.curl, CURLINFO_RESPONSE_CODE, &s.status);
        if (!ok_status(s.status)) return CURL_WRITEFUNC_ERROR;
        if (!open_part(s)) return CURL_WRITEFUNC_ERROR;
        s.last_event = Clock::now();
    }
    // Asked before each write, so a cancelled transfer adds no further bytes.
    if (s.t.cancelled && s.t.cancelled()) {
        s.cancelled = true;
        return CURL_WRITEFUNC_ERROR;
    }
    if (std::fwrite(data, 1, n, s.file) != n) {
        s.file_error = files::errno_text(errno);
        return CURL_WRITEFUNC_ERROR;
    }
    s.so_far += n;
    auto now = Clock::now();
    // Reports are spaced by progress_interval, counted from the opening of the file. The last
    // bytes may go unreported; the final size is in TransferDone.
    if (s.t.progress && now - s.last_event > s.t.progress_interval) {
        s.last_event = now;
        s.t.progress(s.so_far, s.announced);
    }
    return n;
}

// Called about once a second even while nothing arrives, so a stalled server cannot hold a
// cancelled transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& s = *static_cast<State*>(user);
    // Without a cancel function the transfer runs on. Returning a value other than 0 makes curl
    // give up.
    if (!s.t.cancelled || !s.t.cancelled()) return 0;
    s.cancelled = true;
    return 1;
}

void global_init() {
    // Transfers may start on several threads; call_once lets one do curl's global setup while the
    // others wait for it.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::expected<TransferDone, TransferFailure> run_transfer(const Transfer& t) {
    using Kind = TransferFailure::Kind;
    global_init();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return std::unexpected(TransferFailure{Kind::NotSent, 0, "the HTTP client could not be created"});

    State s{t, curl.get()};
    std::error_code ec;
    // With no partial file yet, the size call sets `ec` and resume_from stays 0, so no range is
    // asked for.
    if (auto size = fs::file_size(t.part, ec); !ec) s.resume_from = size;
    // An open-ended range: "400-" asks for everything from byte 400 on.
    std::string range = std::to_string(s.resume_from) + "-";
    char errbuf[CURL_ERROR_SIZE] = {0};

    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, t.url.c_str());
    curl_easy_setopt(c, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 20L);
    // A catalogue address or its redirects must not reach local files or other schemes.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 21600L);  // multi-gigabyte files on slow links
    // Less than 1 byte per second for stall_limit seconds ends the transfer as timed out. This
    // catches a silent server long before the overall limit of 21600 seconds, or six hours.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(t.stall_limit.count()));
    // Keeps curl from using signals for its timeouts, which is unsuitable in a program with
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 512L * 1024);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &s);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &s);
    // Progress calls are off by default; without this line on_progress would not run, and a
    // stalled transfer could not be cancelled.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &s);
    if (s.resume_from > 0) curl_easy_setopt(c, CURLOPT_RANGE, range.c_str());

    CURLcode rc = curl_easy_perform(c);
    // on_body reads the status with the first bytes, so without a body it has to be fetched here.
    // It stays 0 if no answer came at all.
    if (!s.started) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &s.status);
    // An empty body still creates (or keeps, on 206) the partial file.
    if (rc == CURLE_OK && !s.started && ok_status(s.status)) open_part(s);
    // Closing writes out what is still buffered, so its result counts as a write error. An earlier
    // error is kept, being closer to the cause.
    if (s.file && std::fclose(s.file) != 0 && !s.file_error) s.file_error = files::errno_text(errno);

    // The reasons left by the callbacks are tested before curl's own code, because a callback that
    // stops the transfer shows up there only as a general write or abort error. The HTTP status
    // comes next for the same reason: on_body refuses the body of an error answer.
    if (s.cancelled) return std::unexpected(TransferFailure{Kind::Cancelled, 0, "cancelled"});
    if (s.bad_range)
        return std::unexpected(TransferFailure{Kind::BadRange, s.status, "the server's partial answer does not continue the file (Content-Range: " +
                                                                            (s.content_range.empty() ? std::string("none") : s.content_range) + ")"});
    if (s.file_error) return std::unexpected(TransferFailure{Kind::File, 0, *s.file_error});
    if (s.status != 0 && !ok_status(s.status)) return std::unexpected(TransferFailure{Kind::Status, s.status, status_text(s.status)});
    if (rc != CURLE_OK) {
        log::warn("packs", "download of {} failed: {}", t.url, *errbuf ? errbuf : curl_easy_strerror(rc));
        // Status 0 means that no answer arrived, so the request counts as not sent; otherwise the
        // answer broke off on the way. The two flags let the caller tell these cases apart without
        // reading the text.
        TransferFailure f{s.status == 0 ? Kind::NotSent : Kind::Interrupted, 0, transport_reason(rc)};
        f.timed_out = rc == CURLE_OPERATION_TIMEDOUT;
        f.no_connection = rc == CURLE_COULDNT_CONNECT;
        return std::unexpected(f);
    }
    // Only this answer's bytes are counted: a file that grew from 400 to 1000 received 600, which
    // must equal body_length.
    std::uint64_t received = s.so_far - s.start;
    if (s.body_length && received != *s.body_length)
        return std::unexpected(TransferFailure{Kind::Interrupted, s.status,
                                               "received " + std::to_string(received) + " of " + std::to_string(*s.body_length) + " bytes"});
    // Without a stated length only chunked or framed (HTTP/2 and later) bodies show where they end.
    long version = 0;
    curl_easy_getinfo(c, CURLINFO_HTTP_VERSION, &version);
    // curl's version constants grow with the protocol, so the comparison takes in HTTP/3 too.
    bool framed = s.chunked || version >= CURL_HTTP_VERSION_2_0;
    // A plain body that ends when the connection closes looks the same whether it is whole or cut
    // off. It is accepted only if the caller has set checked_later.
    if (!s.body_length && !framed && !t.checked_later)
        return std::unexpected(TransferFailure{Kind::Interrupted, s.status,
                                               "the server did not say how long the file is, so a cut-off download cannot be told from a whole one"});
    return TransferDone{s.so_far, s.announced};
}

std::string transport_reason(int curl_code) {
    switch (static_cast<CURLcode>(curl_code)) {
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL: return "that address is not a web page address";
        case CURLE_COULDNT_RESOLVE_HOST: return "the server's name could not be looked up; the computer may be offline";
        case CURLE_COULDNT_RESOLVE_PROXY: return "the proxy's name could not be looked up; the computer may be offline";
        case CURLE_COULDNT_CONNECT: return "the server could not be reached";
        case CURLE_OPERATION_TIMEDOUT: return "the server did not answer in time";
        case CURLE_PEER_FAILED_VERIFICATION: return "the server's certificate could not be verified";
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CLIENTCERT:
        case CURLE_USE_SSL_FAILED: return "a secure connection to the server could not be made";
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM: return "the server stopped answering";
        case CURLE_WEIRD_SERVER_REPLY: return "the server's answer could not be understood";
        case CURLE_TOO_MANY_REDIRECTS: return "the address sends the request on too many times";
        case CURLE_FILESIZE_EXCEEDED: return "the answer is larger than allowed";
        case CURLE_OUT_OF_MEMORY: return "there was not enough memory for the transfer";
        // Takes every code not listed above. Write errors caused by on_body would land here too,
        // but run_transfer has returned with the real reason before it asks for this text.
        default: return "the connection to the server failed";
    }
}

std::string status_text(long status) {
    static const std::map<long, const char*> reasons = {
        {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {204, "No Content"}, {206, "Partial Content"},
        {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
        {304, "Not Modified"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"},
        {401, "Unauthorized"}, {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"},
        {408, "Request Timeout"}, {410, "Gone"}, {416, "Range Not Satisfiable"}, {429, "Too Many Requests"},
        {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
        {503, "Service Unavailable"}, {504, "Gateway Timeout"}};
    // A status that is not in the table is given as the bare number: 404 becomes "404 Not Found",
    // 418 just "418".
    auto it = reasons.find(status);
    return std::to_string(status) + (it != reasons.end() ? std::string(" ") + it->second : std::string());
}

Result<std::string> sha256_file(const fs::path& path) {
    // O_CLOEXEC keeps the descriptor from leaking into programs started while a large file is
    // being read.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(files::errno_text(errno));
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    // The file is hashed in pieces of 8192 bytes, so memory use does not grow with its size.
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        // A signal can interrupt the read before any data came; that is no failure, so the read is
        // repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first because close() may overwrite errno.
            int err = errno;
            ::close(fd);
            return fail(files::errno_text(err));
        }
        if (n == 0) break;
        EVP_DigestUpdate(ctx.get(), buf, static_cast<size_t>(n));
    }
    ::close(fd);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &len);
    static const char* hex = "0123456789abcdef";
    std::string out;
    // Each byte gives two lower-case hex digits, high half first: 0x3f becomes "3f". The 32 bytes
    // of a SHA-256 make 64 characters, so a digest written in capitals would not compare equal.
    for (unsigned i = 0; i < len; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

}  // namespace harlum
