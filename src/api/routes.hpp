#pragma once
// What the server asks of its own routes: the service description, the model list, the chat
// stream and the upload. The other JSON routes are the feature modules' (app/api_route.hpp).
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/multipart.hpp"
#include "api/router.hpp"
#include "app/api_route.hpp"

namespace harlum {

class App;

ApiReply describe_route(const RouteTable& table);
ApiReply models_route(App& app, const Json& body);
// The reply of a GET route when it is at hand without reading anything (the model list while
// nothing it was read from has changed), so the server can answer on its own thread; else nullopt.
// Asked only while the server waits on quick_reply_changes(): that is how it learns of changes.
std::optional<ApiReply> quick_reply(const RouteSpec& route);
// A new descriptor (the server closes it) that becomes readable when a kept reply may have gone
// stale; -1 when that cannot be known, and quick_reply must not be asked. Each time it is
// readable, the server calls quick_reply_changes_seen() on its event loop.
int quick_reply_changes();
void quick_reply_changes_seen();

// The reply of a chat, written by the route from a blocking thread.
class ChatOutput {
public:
    virtual ~ChatOutput() = default;
    // One reply in one piece.
    virtual void reply(ApiReply reply) = 0;
    // A streamed reply: its head, its body pieces as they arrive and its end. `write` answers
    // false once the client has gone; nothing more need be written then.
    virtual void begin(int status, std::optional<std::string> content_type) = 0;
    virtual bool write(std::string_view bytes) = 0;
    virtual void end() = 0;
    // Ends a streamed reply without its last chunk: the connection closes after what was written,
    // so that the client's read fails instead of taking a part for the whole.
    virtual void abort() = 0;
    virtual bool client_gone() = 0;
};
void chat_route(App& app, Json body, ChatOutput& out);

// Why an upload's form could not be read: 400 for a malformed form, 413 for a body over the limit.
struct UploadFailure {
    int status;
    std::string text;
};

// The form of a transcription request, filled as the body arrives.
class TranscriptionUpload : public FormSink {
public:
    // `read_error`: why the form could not be read, when it could not.
    virtual ApiReply finish(App& app, const std::optional<UploadFailure>& read_error) = 0;
    // Removes what was written when the request ends without a reply.
    virtual void discard() = 0;
};
std::unique_ptr<TranscriptionUpload> new_transcription_upload();

}  // namespace harlum
