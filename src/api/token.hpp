#pragma once
// The bearer token of the local HTTP interface and the checks every request passes before it
// is routed: the Host and Origin guards (a web page elsewhere must not reach the server through
// a name that resolves to the loopback address) and the constant-time bearer comparison.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace harlum {

class App;

// "hl-" and 32 lower-case hexadecimal digits from 16 random bytes of the kernel.
std::string new_api_token();
// The stored token when there is one; otherwise a new one, stored (when the settings store opens).
std::string make_api_token(App& app);

// Host must name the loopback address or localhost, with our port or none.
bool api_host_allowed(std::optional<std::string_view> host, std::uint16_t port);
// No Origin, or one on the loopback address or localhost (any port, http or https).
bool api_origin_allowed(std::optional<std::string_view> origin);
// The Authorization value after every leading "Bearer " (the scheme's name in any case) and
// surrounding white space, compared with the token in constant time; a value with a byte outside tab and 0x20-0x7E never matches.
bool api_bearer_matches(std::optional<std::string_view> authorization, std::string_view token);

}  // namespace harlum
