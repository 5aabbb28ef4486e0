#pragma once
// The life of the local HTTP server: started at start-up when enabled, restarted and stopped by
// the page, stopped at quit.
#include <cstdint>
#include <string>

#include "base/json.hpp"
#include "base/result.hpp"

namespace harlum {

class App;

// Stops a running server, binds 127.0.0.1:port and serves with the token.
Result<void> start_api_server(App& app, std::uint16_t port, const std::string& token);
void stop_api_server(App& app);
// {enabled, port, running, token, error}: `error` is why the last start failed (null once a
// server starts or is turned off); never makes a token.
Json read_api_settings(App& app);

}  // namespace harlum
