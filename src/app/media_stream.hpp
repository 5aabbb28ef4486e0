#pragma once
// Sound and video of the vault for the page's players, read by ranges over HTTP on 127.0.0.1.
// WebKit's media pipeline opens web addresses only, so a player that streams its file (starts at
// once, reads ahead what it plays, fetches the part a seek needs) needs one of those.
//
// Only the window may use it: the port is the system's choice, every address starts with a
// secret made fresh at each start (compared in constant time), and the Host header must name
// 127.0.0.1 or localhost on that port. The rest of the address is a percent-encoded absolute
// path, one name per piece; it is served only when it lies below the vault folder and the walk of
// vault_files.hpp reaches a regular file there (no "..", no link out, no encoded slash, no
// folder), or when it names a read-aloud part in the scratch folder. GET and HEAD only; a Range
// is answered 206 with Content-Range (416 past the end), none 200 with the whole file, streamed
// from disk in bounded pieces as the client takes them. Nothing is listed or written. Of the
// connections open at once (a bounded number), one that has not named the secret gives way to a
// newcomer, so strangers on the machine cannot keep the window out.
#include <cstdint>
#include <memory>
#include <string>

#include "base/result.hpp"

namespace harlum {

class App;
class TaskGroup;

class MediaStream {
public:
    // Binds 127.0.0.1 on a port the system chooses and serves on two tasks of `tasks`, which end
    // when the group is stopped (the application quits) or stop() is called.
    static Result<std::shared_ptr<MediaStream>> start(TaskGroup& tasks);
    virtual ~MediaStream() = default;
    // "http://127.0.0.1:<port>/<secret>/": a file's address is this and its absolute path
    // without the leading "/", each name percent-encoded.
    virtual std::string base() const = 0;
    virtual std::uint16_t port() const = 0;
    // Closes the listener and every connection; the tasks end soon after.
    virtual void stop() = 0;
};

// The application's one stream, started in its task group on the first call; the error when it
// could not start.
Result<std::string> media_stream_base(App& app);

}  // namespace harlum
