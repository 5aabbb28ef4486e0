#include "engines/llama_http.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace harlum {
namespace {

struct Transfer {
    HttpStatusLine status;
    bool refused_body = false;
    char error[CURL_ERROR_SIZE] = {};
};

CURL* new_handle(const std::string& url, Transfer& t) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CURL* h = curl_easy_init();
    if (!h) return nullptr;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, t.error);
    curl_easy_setopt(h, CURLOPT_PROXY, "");  // the server is on the loopback address
    curl_easy_setopt(h, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, +[](char* data, size_t size, size_t n, void* user) -> size_t {
        auto& t = *static_cast<Transfer*>(user);
        std::string_view line(data, size * n);
        // "HTTP/1.1 500 Internal Server Error\r\n"; a later status line (after 100 Continue) wins.
        if (line.starts_with("HTTP/")) {
            auto sp = line.find(' ');
            auto sp2 = sp == std::string_view::npos ? sp : line.find(' ', sp + 1);
            std::string_view reason = sp2 == std::string_view::npos ? std::string_view{} : line.substr(sp2 + 1);
            while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n')) reason.remove_suffix(1);
            t.status.reason = std::string(reason);
        }
        return size * n;
    });
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    // A probe's body is not wanted.
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t n, void*) -> size_t { return size * n; });
    return h;
}

Result<HttpStatusLine> perform(CURL* h, Transfer& t) {
    CURLcode rc = curl_easy_perform(h);
    long code = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    if (code) t.status.code = code;
    if (rc != CURLE_OK && !(t.refused_body && rc == CURLE_WRITE_ERROR)) return fail(t.error[0] ? t.error : curl_easy_strerror(rc));
    return t.status;
}

}  // namespace

Result<HttpStatusLine> http_get_status(const std::string& url) {
    Transfer t;
    std::unique_ptr<CURL, void (*)(CURL*)> h(new_handle(url, t), curl_easy_cleanup);
    if (!h) return fail("could not start an HTTP request");
    return perform(h.get(), t);
}

Result<HttpStatusLine> http_post_json_stream(const std::string& url, const std::string& body,
                                             const std::function<void(std::string_view)>& on_chunk) {
    Transfer t;
    std::unique_ptr<CURL, void (*)(CURL*)> h(new_handle(url, t), curl_easy_cleanup);
    if (!h) return fail("could not start an HTTP request");
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> header_guard(headers, curl_slist_free_all);
    curl_easy_setopt(h.get(), CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h.get(), CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    // The body of an answer outside 2xx is not read: the first chunk ends the transfer.
    struct Ctx {
        Transfer* t;
        CURL* h;
        const std::function<void(std::string_view)>* on_chunk;
    } ctx{&t, h.get(), &on_chunk};
    curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &ctx);
    curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t n, void* user) -> size_t {
        auto& c = *static_cast<Ctx*>(user);
        long code = 0;
        curl_easy_getinfo(c.h, CURLINFO_RESPONSE_CODE, &code);
        if (code < 200 || code > 299) {
            c.t->refused_body = true;
            return 0;
        }
        (*c.on_chunk)(std::string_view(data, size * n));
        return size * n;
    });
    return perform(h.get(), t);
}

}  // namespace harlum
