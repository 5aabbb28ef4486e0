#pragma once
// The HTTP/1.1 server of the local interface on 127.0.0.1: two I/O threads in the application's
// task group carry every connection (keep-alive and streamed replies included); request work
// runs on the runtime's blocking pool.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/result.hpp"

namespace harlum {

class App;

class ApiServer {
public:
    // Binds 127.0.0.1:port (address reuse, no port sharing, backlog 128) and starts serving.
    // `on_end` runs once serving has ended (after stop() and the last connection).
    // The error is "port {} is busy: {}".
    static Result<std::shared_ptr<ApiServer>> start(App& app, std::uint16_t port, std::string token,
                                                    std::function<void()> on_end);
    virtual ~ApiServer() = default;
    // The port actually bound (port 0 asks the system for one).
    virtual std::uint16_t port() const = 0;
    // Closes the listening socket before it returns, closes idle connections and lets the
    // requests in progress finish.
    virtual void stop() = 0;
};

// What the application keeps of its running server, to stop it.
struct ApiShutdown {
    std::shared_ptr<ApiServer> server;
    std::uint64_t generation = 0;
};

}  // namespace harlum
