/*
 * Runs blocking libcurl requests and hands the answer to callbacks while it arrives. Each public
 * call keeps a Transfer on its stack, gives its address to a new handle and runs that handle;
 * on_body then reads the Transfer to decide whether to drop, stream or pass on the bytes. A
 * callback stops a transfer by its return value, which curl reports as an error, so the result
 * code and refused_body together tell a deliberate stop from a broken connection.
 */
#include "engines/llama_http.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "base/log.hpp"

namespace harlum {
namespace {

// The state one request shares with its curl callbacks. A set pass selects the passthrough, else a
// set on_chunk selects streaming. Curl keeps raw pointers to this object and its error buffer, so
// it must not move and must outlive the handle.
struct Transfer {
    CURL* handle = nullptr;
    const std::function<void(std::string_view)>* on_chunk = nullptr;
    const HttpPassthrough* pass = nullptr;
    bool head_sent = false;
    bool refused_body = false;
    char error[CURL_ERROR_SIZE] = {};
};

void send_head(Transfer& t) {
    if (t.head_sent) return;
    t.head_sent = true;
    long code = 0;
    curl_easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &code);
    char* type = nullptr;
    curl_easy_getinfo(t.handle, CURLINFO_CONTENT_TYPE, &type);
    // Curl owns the type string, hence the copy; it is null when the answer names no content type.
    t.pass->on_head(code, type ? std::optional<std::string>(type) : std::nullopt);
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    if (t.pass) {
        send_head(t);
        // An empty cancelled means the transfer cannot be cancelled, while on_chunk is called
        // unchecked and must be set. Returning 0 for a chunk that holds bytes makes curl stop with
        // CURLE_WRITE_ERROR.
        if ((t.pass->cancelled && t.pass->cancelled()) || !t.pass->on_chunk(std::string_view(data, size * n))) {
            t.refused_body = true;
            return 0;
        }
        return size * n;
    }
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

// The engine runs on this computer: a broken transfer means it stopped or is not there, and the
// transport's own words only go to the log.
std::string engine_failure(CURLcode rc, const Transfer& t) {
    log::warn("engines", "language engine request failed: {}", t.error[0] ? t.error : curl_easy_strerror(rc));
    switch (rc) {
        case CURLE_COULDNT_CONNECT: return "The language engine is not running.";
        case CURLE_OPERATION_TIMEDOUT: return "The language engine did not answer in time.";
        case CURLE_OUT_OF_MEMORY: return "There was not enough memory to talk to the language engine.";
        default: return "The language engine stopped answering.";
    }
}

using Handle = std::unique_ptr<CURL, void (*)(CURL*)>;

Handle new_handle(const std::string& url, Transfer& t) {
    static std::once_flag once;
    // Global setup must be finished before the first handle exists; call_once makes threads that
    // arrive together wait for it.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    Handle h(curl_easy_init(), curl_easy_cleanup);
    if (!h) return h;
    t.handle = h.get();
    curl_easy_setopt(h.get(), CURLOPT_URL, url.c_str());
    // Keeps curl from using signals for its timeouts, which would be unsafe with several threads.
    curl_easy_setopt(h.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h.get(), CURLOPT_ERRORBUFFER, t.error);
    curl_easy_setopt(h.get(), CURLOPT_PROXY, "");  // the server is on the loopback address
    curl_easy_setopt(h.get(), CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &t);
    return h;
}

Result<long> perform(CURL* h, Transfer& t, bool probe = false) {
    CURLcode rc = curl_easy_perform(h);
    long code = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    // A 503 with a body is refused by on_body and ends in CURLE_WRITE_ERROR, yet 503 is returned
    // here as a value. Callers must therefore test the status as well as the result.
    if (rc != CURLE_OK && !(t.refused_body && rc == CURLE_WRITE_ERROR)) {
        // A probe of a server still loading fails many times over; that is no news for the log.
        if (probe) return fail(curl_easy_strerror(rc));
        return fail(engine_failure(rc, t));
    }
    return code;
}

using Headers = std::unique_ptr<curl_slist, void (*)(curl_slist*)>;

// The JSON body and its headers; the headers must live until the transfer ends.
Headers post_json(CURL* h, const std::string& body, const std::string& api_key) {
    Headers headers(curl_slist_append(nullptr, "Content-Type: application/json"), curl_slist_free_all);
    // Appending returns the head of the same list, so ownership is released first; with get()
    // instead, reset would free the list it had just been given.
    if (!api_key.empty()) headers.reset(curl_slist_append(headers.release(), ("Authorization: Bearer " + api_key).c_str()));
    // No "Expect: 100-continue" pause before a larger body.
    headers.reset(curl_slist_append(headers.release(), "Expect:"));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    // Curl does not copy the body, so the caller's string must stay unchanged until the transfer
    // ends. The explicit size lets it hold zero bytes.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    return headers;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfer*>(user);
    // A nonzero answer ends the transfer with CURLE_ABORTED_BY_CALLBACK. This covers the stretches
    // in which no data arrives and on_body is not called.
    return t.pass->cancelled && t.pass->cancelled() ? 1 : 0;
}

}  // namespace

Result<long> http_get_status(const std::string& url) {
    Transfer t;
    auto h = new_handle(url, t);
    if (!h) return fail("could not start an HTTP request");
    return perform(h.get(), t, true);
}


Result<long> http_post_json_stream(const std::string& url, const std::string& body,
                                   const std::function<void(std::string_view)>& on_chunk, const std::string& api_key) {
    Transfer t;
    t.on_chunk = &on_chunk;
    auto h = new_handle(url, t);
    if (!h) return fail("could not start an HTTP request");
    auto headers = post_json(h.get(), body, api_key);
    return perform(h.get(), t);
}

Result<long> http_post_json_passthrough(const std::string& url, const std::string& body, const std::string& api_key,
                                        const HttpPassthrough& pass) {
    Transfer t;
    t.pass = &pass;
    auto h = new_handle(url, t);
    if (!h) return fail("could not start an HTTP request");
    auto headers = post_json(h.get(), body, api_key);
    curl_easy_setopt(h.get(), CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(h.get(), CURLOPT_XFERINFODATA, &t);
    // Without this curl never calls on_progress.
    curl_easy_setopt(h.get(), CURLOPT_NOPROGRESS, 0L);
    CURLcode rc = curl_easy_perform(h.get());
    long code = 0;
    curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &code);
    if (rc == CURLE_OK) {
        send_head(t);  // an answer without a body
        return code;
    }
    // The caller ended it, so this is no failure. The code is 0 when no status had arrived, and
    // on_head has not run if the stop came before the first chunk.
    if (t.refused_body || rc == CURLE_ABORTED_BY_CALLBACK) return code;
    return fail(engine_failure(rc, t));
}

}  // namespace harlum
