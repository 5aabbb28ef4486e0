/*
 * Fetches a web page and saves its readable part as a Markdown note. clip_url_to_note leads the
 * way: it completes the address, downloads the page, takes the title and the main fragment,
 * converts and tidies the text, and writes the note under a front matter block. During the
 * download libcurl calls back for each socket and each block of data. Those callbacks share one
 * Transfer with fetch_page, which reads the flags they left to tell why a transfer was stopped.
 */
#include "notes/webclip.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "app/command.hpp"
#include "app/vault.hpp"
#include "base/dates.hpp"
#include "base/text.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"
#include "engines/download.hpp"
#include "notes/html_markdown.hpp"
#include "notes/listing.hpp"

namespace harlum::notes {
namespace {

// The names must be lower case, because they are looked up in a lowered copy of the page. The
// array size has to follow the list: a spare slot would be an empty name.
constexpr std::array<std::string_view, 9> STRIPPED_ELEMENTS = {"script", "style", "noscript", "svg", "nav",
                                                                "footer", "header", "form", "iframe"};

// Works in host byte order so that the top bits are the first parts of the address: 127 is
// loopback, 0xA9FE is 169.254, the link-local range, and a leading 0 is the unspecified block.
bool is_local_v4(const in_addr& a) {
    std::uint32_t h = ntohl(a.s_addr);
    return (h >> 24) == 127 || (h >> 16) == 0xA9FE || (h >> 24) == 0;
}

// Families other than IPv4 and IPv6 count as not local.
bool is_local_address(const sockaddr* sa) {
    if (sa->sa_family == AF_INET) return is_local_v4(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr);
    if (sa->sa_family != AF_INET6) return false;
    const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&a) || IN6_IS_ADDR_UNSPECIFIED(&a) || IN6_IS_ADDR_LINKLOCAL(&a)) return true;
    if (IN6_IS_ADDR_V4MAPPED(&a)) {
        in_addr v4;
        // A mapped address carries the IPv4 one in its last four bytes, already in the network
        // order is_local_v4 expects. Without this step an IPv4 loopback address written in IPv6
        // form would not be recognised.
        std::memcpy(&v4, a.s6_addr + 12, 4);
        return is_local_v4(v4);
    }
    return false;
}

// Whether the address the user typed names this computer: then local connections are expected.
bool names_this_computer(const std::string& url) {
    // Judges the host as written, by name or by literal address, and looks nothing up. An address
    // that cannot be parsed gives false, so fetch_page goes on checking its connections.
    std::unique_ptr<CURLU, void (*)(CURLU*)> u(curl_url(), curl_url_cleanup);
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
    char* host = nullptr;
    if (curl_url_get(u.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return false;
    std::string h = text::ascii_lower(host);
    curl_free(host);
    // An IPv6 host comes with its brackets, which inet_pton does not accept.
    if (h.starts_with("[") && h.ends_with("]")) h = h.substr(1, h.size() - 2);
    if (h == "localhost" || h.ends_with(".localhost")) return true;
    sockaddr_storage ss{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
    // inet_pton fills in only the address bytes, so the family has to be set before
    // is_local_address reads it.
    if (inet_pton(AF_INET, h.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        return is_local_address(reinterpret_cast<sockaddr*>(&ss));
    }
    if (inet_pton(AF_INET6, h.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        return is_local_address(reinterpret_cast<sockaddr*>(&ss));
    }
    return false;
}

// In host byte order, to compare with the ports from local_proxy_ports; 0 for other families.
std::uint16_t port_of(const sockaddr* sa) {
    if (sa->sa_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(sa)->sin_port);
    if (sa->sa_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(sa)->sin6_port);
    return 0;
}

// Ports of proxies on this computer named in the environment: the library connects to those,
// and the page's own address is then resolved by the proxy, out of our sight.
std::vector<std::uint16_t> local_proxy_ports() {
    std::vector<std::uint16_t> ports;
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        const char* value = std::getenv(name);
        if (!value || !*value) continue;
        std::string proxy = value;
        // Proxy variables are often written as host and port alone. The scheme is put in front so
        // that the host is not taken for one.
        if (proxy.find("://") == std::string::npos) proxy = "http://" + proxy;
        if (!names_this_computer(proxy)) continue;
        std::unique_ptr<CURLU, void (*)(CURLU*)> u(curl_url(), curl_url_cleanup);
        char* port = nullptr;
        if (!u || curl_url_set(u.get(), CURLUPART_URL, proxy.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
            curl_url_get(u.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) != CURLUE_OK)
            continue;
        ports.push_back(static_cast<std::uint16_t>(std::atoi(port)));
        curl_free(port);
    }
    return ports;
}

// Handed to both callbacks as a plain pointer, so it has to stay in place until curl_easy_perform
// returns.
struct Transfer {
    std::string body;
    bool too_large = false;
    bool allow_local = false;
    bool refused_local = false;
    std::vector<std::uint16_t> proxy_ports;
};

// Returning less than was offered makes libcurl stop with a general write error; too_large records
// the real reason. The size is tested before appending, so the body never grows past the limit.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    if (t->body.size() + n > kMaxClipBytes) {
        t->too_large = true;
        return 0;
    }
    t->body.append(data, n);
    return n;
}

// Every connection, the first and each after a redirect, is checked against the address it goes to.
curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
    auto* t = static_cast<Transfer*>(user);
    const sockaddr* sa = &address->addr;
    bool proxy = std::find(t->proxy_ports.begin(), t->proxy_ports.end(), port_of(sa)) != t->proxy_ports.end();
    if (!t->allow_local && !proxy && is_local_address(sa)) {
        // libcurl would report only a failed connection, so the reason is kept here. The flag
        // stays set, and fetch_page then fails even if another address of the same host did
        // answer.
        t->refused_local = true;
        return CURL_SOCKET_BAD;
    }
    // SOCK_CLOEXEC keeps the connection from being inherited by programs this process starts. A
    // failed call returns -1, which is also CURL_SOCKET_BAD.
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// The global set-up must run once before any handle is made; call_once holds back other threads
// until it has finished.
void ensure_curl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void replace_all(std::string& s, std::string_view from, std::string_view to) { text::replace_all(s, from, to); }

}  // namespace

std::string complete_clip_url(std::string_view url) {
    std::string lower = text::ascii_lower(url.substr(0, 8));
    if (lower.starts_with("http://") || lower.starts_with("https://")) return std::string(url);
    return "https://" + std::string(url);
}

// Gives the number and its phrase, as in "404 Not Found". A code outside the table still shows its
// number, followed by a fixed text.
std::string status_text(long code) {
    static const std::map<long, const char*> phrases = {
        {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"}, {200, "OK"},
        {201, "Created"}, {202, "Accepted"}, {203, "Non Authoritative Information"}, {204, "No Content"},
        {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"}, {208, "Already Reported"},
        {226, "IM Used"}, {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
        {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
        {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"},
        {405, "Method Not Allowed"}, {406, "Not Acceptable"}, {407, "Proxy Authentication Required"},
        {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"},
        {412, "Precondition Failed"}, {413, "Payload Too Large"}, {414, "URI Too Long"},
        {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"}, {417, "Expectation Failed"},
        {418, "I'm a teapot"}, {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"},
        {424, "Failed Dependency"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
        {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"}, {503, "Service Unavailable"},
        {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"}, {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"}, {508, "Loop Detected"}, {510, "Not Extended"},
        {511, "Network Authentication Required"}};
    auto it = phrases.find(code);
    return std::to_string(code) + " " + (it != phrases.end() ? it->second : "<unknown status code>");
}

// Follows redirects and returns the body of the final page with the address it came from. Failures
// come back as sentences meant for the user, while the technical detail of a transport error goes
// to the log.
Result<FetchedPage> fetch_page(const std::string& url, const FetchOptions& options) {
    ensure_curl();
    std::unique_ptr<CURL, void (*)(CURL*)> c(curl_easy_init(), curl_easy_cleanup);
    if (!c) return fail("could not start an HTTP client");
    Transfer t;
    // Decided once, from the address as given and before any redirect. A page on another host
    // therefore cannot lead to this computer, while an address that names this computer works as
    // asked.
    t.allow_local = names_this_computer(url);
    if (!t.allow_local) t.proxy_ports = local_proxy_ports();
    char error[CURL_ERROR_SIZE] = {0};
    curl_slist* resolve = nullptr;
    for (const auto& r : options.resolve) resolve = curl_slist_append(resolve, r.c_str());
    // libcurl keeps only the pointer to this list and does not free it, so the list has to outlive
    // the transfer.
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> hold_resolve(resolve, curl_slist_free_all);
    CURL* h = c.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_USERAGENT, CLIP_USER_AGENT);
    // Covers the whole transfer, redirects included, not each single step.
    curl_easy_setopt(h, CURLOPT_TIMEOUT, 30L);
    // Keeps libcurl from using signals for its timeouts, which would not be fit for a program with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects have their own list of protocols, so this is what keeps a page from sending the
    // client to a file address, for example.
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    // Turns down a page whose announced size is already over the limit; on_body covers one that
    // announces no size.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxClipBytes));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &t);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    if (resolve) curl_easy_setopt(h, CURLOPT_RESOLVE, resolve);
    CURLcode rc = curl_easy_perform(h);
    // The flags are read before the result code, because a transfer stopped by a callback ends in
    // a general error that would hide the cause.
    if (t.refused_local) return fail("the page redirected to a local address");
    if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED) return fail("the page is larger than 20 MB");
    if (rc == CURLE_UNSUPPORTED_PROTOCOL) return fail("the page redirected to an address that is not http or https");
    if (rc != CURLE_OK) {
        log::warn("notes", "fetching {} failed: {}", url, error[0] ? error : curl_easy_strerror(rc));
        auto reason = transport_reason(rc);
        // The reason opens the message, so its first letter is raised. toupper is undefined for
        // negative values, hence the cast to unsigned char.
        reason[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(reason[0])));
        return fail(reason + ".");
    }
    long code = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    // With redirects followed, this is the status of the last response. An error page arrives as a
    // successful transfer, and without this test its text would become the note.
    if (code < 200 || code > 299) return fail("the page returned " + status_text(code));
    char* effective = nullptr;
    curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
    // The effective address belongs to the handle, so it is copied into a string before the handle
    // is released on return.
    return FetchedPage{to_valid_utf8(t.body), effective ? effective : url};
}

std::string clip_title(std::string_view page, std::string_view completed_url) {
    std::string title;
    auto open = page.find("<title");
    if (open != std::string_view::npos) {
        // Looking for the end of the opening tag separately allows for attributes on it. If any of
        // the three searches fails, or the title is blank, the address takes its place.
        auto gt = page.find('>', open);
        if (gt != std::string_view::npos) {
            auto close = page.find("</title>", gt);
            if (close != std::string_view::npos) title = std::string(text::trim(page.substr(gt + 1, close - gt - 1)));
        }
    }
    if (title.empty()) title = std::string(completed_url);
    replace_all(title, "&amp;", "&");
    replace_all(title, "&lt;", "<");
    replace_all(title, "&gt;", ">");
    replace_all(title, "&quot;", "\"");
    replace_all(title, "&#39;", "'");
    replace_all(title, "&nbsp;", " ");
    return title;
}

namespace {

// Removes every element of one kind from the page in a single pass, with the same result as
// removing the first one from the page as it then stands, again and again: "<" + name up to the
// next "</" + name + ">" (any case), where a removal can join the text on either side into a new
// opening tag.
std::string strip_kind(const std::string& page, const std::string& lower, std::string_view name) {
    std::string open = "<" + std::string(name), close = "</" + std::string(name) + ">";
    // `out` and `out_lower` always have the same length, as do `page` and `lower`, so an offset
    // found in a lowered text can be used in the one with the original case.
    std::string out, out_lower;
    out.reserve(page.size());
    out_lower.reserve(page.size());
    std::size_t at = 0;  // what of the page is not yet in `out`
    for (;;) {
        // An opening tag may begin in the last few characters kept and end in the rest of the page.
        std::size_t start = std::string::npos;
        // Only an opening cut in two by a removal can be hidden here, so one character less than
        // its length is enough. For nav the opening has 4 characters, and the last 3 kept are
        // looked at.
        std::size_t tail = out_lower.size() >= open.size() - 1 ? out_lower.size() - (open.size() - 1) : 0;
        // Goes from left to right, so the earliest opening wins. If 2 kept characters match the
        // first half of the nav opening, the rest of the page must go on with "av".
        for (std::size_t k = tail; k < out_lower.size() && start == std::string::npos; ++k) {
            std::size_t kept = out_lower.size() - k;
            if (lower.compare(at, open.size() - kept, open, kept, std::string::npos) == 0 &&
                out_lower.compare(k, kept, open, 0, kept) == 0)
                start = k;
        }
        std::size_t close_from = at;
        if (start == std::string::npos) {
            auto found = lower.find(open, at);
            if (found == std::string::npos) break;
            // The closing tag is searched from the opening on, so that a stray one before it is
            // not paired with it.
            close_from = found;
        }
        auto end = lower.find(close, close_from);
        // An element that is never closed is left in, together with all that follows it.
        if (end == std::string::npos) break;
        if (start != std::string::npos) {
            // Drops the first half of the split opening, which had already been copied; its second
            // half goes when `at` moves past the closing tag.
            out.resize(start);
            out_lower.resize(start);
        } else {
            out.append(page, at, close_from - at);
            out_lower.append(lower, at, close_from - at);
        }
        at = end + close.size();
    }
    out.append(page, at);
    return out;
}

}  // namespace

std::string clip_fragment(std::string page) {
    // ASCII-only folding keeps every offset of the lowered copy the page's own.
    std::string lower = text::ascii_lower(page);
    for (auto name : STRIPPED_ELEMENTS) {
        // Spares pages without this element the copying in strip_kind.
        if (lower.find("<" + std::string(name)) == std::string::npos) continue;
        page = strip_kind(page, lower, name);
        // The lowered copy must be made anew after each removal, or its offsets would no longer
        // fit the page.
        lower = text::ascii_lower(page);
    }
    // An article is preferred to main, then the body is taken, and failing that the whole page.
    // This runs after the removals, so a tag written inside a script cannot be mistaken for the
    // real one. The slice starts with the opening tag and ends before the closing one.
    for (auto name : {"article", "main"}) {
        auto start = lower.find("<" + std::string(name));
        if (start == std::string::npos) continue;
        auto end = lower.find("</" + std::string(name) + ">", start);
        if (end == std::string::npos) continue;
        return page.substr(start, end - start);
    }
    auto body = lower.find("<body");
    // Takes the last closing tag, so that an earlier one inside the text does not cut the page
    // short.
    auto last = lower.rfind("</body>");
    if (body != std::string::npos && last != std::string::npos && last > body) return page.substr(body, last - body);
    return page;
}

// Trims the end of each line and reduces a run of blank lines to one. The lines "a ", "", " " and
// "b" become "a", "" and "b", since the third is blank once trimmed. Each line kept ends in a line
// break, even if the last one had none.
std::string clean_markdown(std::string_view markdown) {
    std::string out;
    bool previous_blank = false;
    std::size_t pos = 0;
    while (pos < markdown.size()) {
        auto end = markdown.find('\n', pos);
        auto line = markdown.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        pos = end == std::string_view::npos ? markdown.size() : end + 1;
        line = text::trim_end(line);
        bool blank = line.empty();
        if (blank && previous_blank) continue;
        previous_blank = blank;
        out.append(line);
        out += '\n';
    }
    return out;
}

Result<NoteSummary> clip_url_to_note(App& app, const std::string& url, const std::string& folder, const FetchOptions& options) {
    // The address goes into the note's front matter as written: a line break would add lines to it.
    if (std::any_of(url.begin(), url.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f; }))
        return fail("that address holds a line break or another control character");
    std::string completed = complete_clip_url(url);
    // From here on a failure at any step returns before create_note, so no partial note is left
    // behind.
    auto page = TRY(fetch_page(completed, options));
    std::string title = clip_title(page.body, completed);
    auto markdown = TRY(html_to_markdown(app, clip_fragment(page.body), page.final_url));
    // The source line records the address as the user gave it, not the completed or redirected
    // one.
    std::string note = "---\nsource: " + url + "\nclipped: " + dates::now_text("%Y-%m-%d %H:%M") + "\n---\n# " + title + "\n\n" +
                       clean_markdown(markdown);
    // Refused before anything is written: a note too large to read back could be neither listed
    // nor removed from the Notes view.
    if (note.size() > kMaxNoteBytes) return fail(ErrorKind::too_large, "the page is too large to be a note");
    return create_note(folder, title, note);
}

}  // namespace harlum::notes

using namespace harlum;
using namespace harlum::notes;

// The folder is optional, and a missing one is passed on as an empty string. The fetch runs with
// the default FetchOptions.
HARLUM_MODULE(webclip) {
    reg.command(make_command("notes_clip_url", Mode::Async, {"url", "folder"},
                             [](App& app, std::string url, std::optional<std::string> folder) {
                                 return clip_url_to_note(app, url, folder.value_or(""));
                             }));
}
