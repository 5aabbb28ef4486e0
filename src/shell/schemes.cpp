/*
 * Answers the web view's requests for two URI schemes, one from assets embedded in the program and
 * one from files on disk. Each handler settles on a status, a type and a body, and ends in finish,
 * directly or through finish_bytes, so a request is completed once on every path. Headers start in
 * response_headers, travel along with the answer and end up owned by the response. Only the
 * embedded HTML gets a content policy, built from the host's current media address.
 */
#include "shell/schemes.hpp"

#include <gio/gio.h>

#include <fstream>

#include "base/log.hpp"
#include "shell/assets.hpp"
#include "shell/page_host.hpp"
#include "shell/local_files.hpp"

namespace harlum {

namespace {

// The stream stays the caller's: the response holds a reference of its own, so callers drop theirs
// afterwards. Headers, when given, must be neither used nor freed after this call.
void finish(WebKitURISchemeRequest* request, int status, const std::string& type, GInputStream* stream, gint64 length,
            SoupMessageHeaders* headers = nullptr) {
    auto* response = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    if (headers) {
        // With headers of its own the response takes its type from them.
        soup_message_headers_replace(headers, "Content-Type", type.c_str());
        webkit_uri_scheme_response_set_http_headers(response, headers);  // takes them over
    }
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

// g_bytes_new copies the body, so the string may go when this returns even if WebKit reads the
// stream later.
void finish_bytes(WebKitURISchemeRequest* request, int status, const std::string& type, std::string body,
                  SoupMessageHeaders* headers = nullptr) {
    auto* bytes = g_bytes_new(body.data(), body.size());
    auto* stream = g_memory_input_stream_new_from_bytes(bytes);
    finish(request, status, type, stream, static_cast<gint64>(body.size()), headers);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

} // namespace

std::string media_policy(const std::string& media_base) {
    // The origin of "http://127.0.0.1:<port>/<secret>/": the secret stays out of the document.
    auto end = media_base.starts_with("http://") ? media_base.find('/', 7) : std::string::npos;
    std::string sources = end == std::string::npos ? "'none'" : media_base.substr(0, end);
    return "media-src " + sources;
}

namespace {

void serve_page(WebKitURISchemeRequest* request, gpointer self) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/") path = "/index.html";
    auto body = page_asset(path);
    if (!body) return finish_bytes(request, 404, "text/plain", "not found");
    auto type = local_files::mime_type(path);
    if (type == "text/html") {
        // Sound and video play from the vault's media stream and from nowhere else; the policy
        // comes first in the head, before anything it governs is asked for.
        auto head = body->find("<head>");
        // 6 is the length of "<head>". The embedded page must keep that tag in exactly this form,
        // without attributes, for the policy to go in. The media address is read anew for each
        // request.
        if (head != std::string::npos)
            body->insert(head + 6, "<meta http-equiv=\"Content-Security-Policy\" content=\"" +
                                       media_policy(static_cast<PageHost*>(self)->media_base()) + "\">");
    }
    finish_bytes(request, 200, type, std::move(*body));
}

// Builds a new set for each answer, because finish gives the set away and it cannot serve twice.
SoupMessageHeaders* response_headers() {
    auto* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(h, "Accept-Ranges", "bytes");
    // The page may read local files with fetch; nothing else may, a frame of another origin
    // inside it included.
    soup_message_headers_append(h, "Access-Control-Allow-Origin", "harlum://app");
    // Without this, a cross-origin fetch could not read Content-Range, which says what slice came
    // back.
    soup_message_headers_append(h, "Access-Control-Expose-Headers", "Content-Range, Content-Length, Accept-Ranges");
    return h;
}

void serve_file(WebKitURISchemeRequest* request, gpointer self) {
    auto* shell = static_cast<PageHost*>(self);
    // A view without a label in the host is refused before its path is even looked up.
    if (shell->label_of(webkit_uri_scheme_request_get_web_view(request)).empty())
        return finish_bytes(request, 403, "text/plain", "forbidden", response_headers());
    // Worked out once, at the first request that gets this far; later changes to the scope are not
    // seen until the program restarts.
    static const auto roots = local_files::scope_roots();
    auto found = local_files::lookup(webkit_uri_scheme_request_get_path(request), roots);
    if (found.status == 403) {
        log::info("shell", "refused a local file outside the allowed folders");
        return finish_bytes(request, 403, "text/plain", "forbidden", response_headers());
    }
    if (found.status != 200) return finish_bytes(request, found.status, "text/plain", "not found", response_headers());

    std::string type = local_files::mime_type(found.file.string());
    auto* headers = response_headers();
    const char* range_header = soup_message_headers_get_one(webkit_uri_scheme_request_get_http_headers(request), "Range");
    // No Range header, or one that parse_range gives no value for, leads to the whole file with
    // status 200 below.
    auto range = range_header ? local_files::parse_range(range_header, found.size) : std::nullopt;
    if (range && range->unsatisfiable) {
        soup_message_headers_append(headers, "Content-Range", ("bytes */" + std::to_string(found.size)).c_str());
        finish_bytes(request, 416, "text/plain", "", headers);
    } else if (range) {
        // Open-ended requests of a large media file get a slice; the player asks for the rest.
        constexpr std::uint64_t kSlice = 8u << 20;
        // Both ends are inclusive, hence the - 1. A range from 0 to 20971519 is cut to last =
        // 8388607, a body of 8388608 bytes; a range from 100 to 199 keeps its end and gives 100
        // bytes.
        std::uint64_t last = std::min(range->last, range->first + kSlice - 1);
        std::string body(last - range->first + 1, '\0');
        std::ifstream in(found.file, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(range->first));
        in.read(body.data(), static_cast<std::streamsize>(body.size()));
        // A read can come up short, so the body is cut to the bytes that arrived; the range and
        // length sent are computed from that size.
        body.resize(static_cast<size_t>(in.gcount()));
        std::string content_range = "bytes " + std::to_string(range->first) + "-" +
                                    std::to_string(range->first + body.size() - 1) + "/" + std::to_string(found.size);
        soup_message_headers_append(headers, "Content-Range", content_range.c_str());
        finish_bytes(request, 206, type, std::move(body), headers);
    } else {
        // The whole file is streamed from disk rather than loaded into a string as the slices are.
        GFile* file = g_file_new_for_path(found.file.c_str());
        GError* error = nullptr;
        GFileInputStream* stream = g_file_read(file, nullptr, &error);
        g_object_unref(file);
        if (!stream) {
            if (error) g_error_free(error);
            // The headers have not been handed over yet, so this answer can still carry them.
            finish_bytes(request, 404, "text/plain", "not found", headers);
        } else {
            finish(request, 200, type, G_INPUT_STREAM(stream), static_cast<gint64>(found.size), headers);
            g_object_unref(stream);
        }
    }
}

}  // namespace

// The context keeps a bare pointer to the host, with no destroy callback, so the host must outlive
// every request.
void register_schemes(PageHost& shell) {
    auto* context = shell.context();
    webkit_web_context_register_uri_scheme(context, "harlum", serve_page, &shell, nullptr);
    webkit_web_context_register_uri_scheme(context, "harlum-file", serve_file, &shell, nullptr);
    auto* security = webkit_web_context_get_security_manager(context);
    // Marking a scheme secure keeps its loads from counting as mixed content; marking it
    // CORS-enabled lets cross-origin fetches reach it, subject to the headers above.
    for (const char* scheme : {"harlum", "harlum-file"}) {
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    }
}

}  // namespace harlum
