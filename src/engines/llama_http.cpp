#include "engines/llama_http.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace harlum {
namespace {

struct Transfer {
    CURL* handle = nullptr;
    const std::function<void(std::string_view)>* on_chunk = nullptr;
    bool refused_body = false;
    char error[CURL_ERROR_SIZE] = {};
};

size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    if (!t.on_chunk) return size * n;  // a probe's body is not wanted
    long code = 0;
    curl_easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &code);
    if (!http_ok(code)) {
        // Not an answer to stream: stop reading it.
        t.refused_body = true;
        return 0;
    }
    (*t.on_chunk)(std::string_view(data, size * n));
    return size * n;
}

using Handle = std::unique_ptr<CURL, void (*)(CURL*)>;

Handle new_handle(const std::string& url, Transfer& t) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    Handle h(curl_easy_init(), curl_easy_cleanup);
    if (!h) return h;
    t.handle = h.get();
    curl_easy_setopt(h.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(h.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h.get(), CURLOPT_ERRORBUFFER, t.error);
    curl_easy_setopt(h.get(), CURLOPT_PROXY, "");  // the server is on the loopback address
    curl_easy_setopt(h.get(), CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &t);
    return h;
}

Result<long> perform(CURL* h, Transfer& t) {
    CURLcode rc = curl_easy_perform(h);
    long code = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    if (rc != CURLE_OK && !(t.refused_body && rc == CURLE_WRITE_ERROR))
        return fail(t.error[0] ? t.error : curl_easy_strerror(rc));
    return code;
}

}  // namespace

Result<long> http_get_status(const std::string& url) {
    Transfer t;
    auto h = new_handle(url, t);
    if (!h) return fail("could not start an HTTP request");
    return perform(h.get(), t);
}

Result<long> http_post_json_stream(const std::string& url, const std::string& body,
                                   const std::function<void(std::string_view)>& on_chunk) {
    Transfer t;
    t.on_chunk = &on_chunk;
    auto h = new_handle(url, t);
    if (!h) return fail("could not start an HTTP request");
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(curl_slist_append(nullptr, "Content-Type: application/json"),
                                                               curl_slist_free_all);
    curl_easy_setopt(h.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h.get(), CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    return perform(h.get(), t);
}

}  // namespace harlum
