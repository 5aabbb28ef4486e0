/*
 * Creates the token of the local interface and judges a request's Host, Origin and Authorization
 * values against it and the loopback names. A token comes from the settings or, failing that, from
 * kernel random bytes. The Host and Origin checks share loopback_authority, but only the Host
 * check looks at which port was found.
 */
#include "api/token.hpp"

#include <openssl/crypto.h>
#include <sys/random.h>

#include <cerrno>
#include <charconv>

#include "app/app.hpp"
#include "app/settings.hpp"
#include "base/ascii.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

namespace harlum {
namespace {

constexpr std::string_view kTokenPrefix = "hl";

bool fill_random(unsigned char* out, size_t n) {
    size_t got = 0;
    while (got < n) {
        // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
        // resumes at the first unfilled byte.
        ssize_t r = getrandom(out + got, n - got, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        got += static_cast<size_t>(r);
    }
    return true;
}

// Lies outside 0 to 65535, so a name without a port can't be confused with a parsed one; nullopt
// is kept for authorities that are refused.
constexpr int kNoPort = -1;

// "localhost" or "127.0.0.1", then nothing (kNoPort) or ":" and a port.
std::optional<int> loopback_authority(std::string_view authority) {
    for (std::string_view name : {std::string_view("127.0.0.1"), std::string_view("localhost")}) {
        if (authority.size() < name.size()) continue;
        if (text::to_lower(authority.substr(0, name.size())) != name) continue;
        auto rest = authority.substr(name.size());
        if (rest.empty()) return kNoPort;
        // A colon and one to five characters may follow the name, so "localhost.example" fails
        // here. Of the rest, "localhost:80x" fails because parsing must consume every character,
        // and "localhost:70000" because of the range.
        if (rest[0] != ':' || rest.size() < 2 || rest.size() > 6) continue;
        unsigned port = 0;
        auto digits = rest.substr(1);
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
        if (ec != std::errc() || end != digits.data() + digits.size() || port > 65535) continue;
        return static_cast<int>(port);
    }
    return std::nullopt;
}

}  // namespace

std::string new_api_token() {
    unsigned char bytes[16];
    if (!fill_random(bytes, sizeof bytes)) {
        // getrandom(2) only fails on kernels older than 3.17; the library's generator reads the
        // same source.
        std::abort();
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token(kTokenPrefix);
    token += '-';
    for (unsigned char b : bytes) {
        token += kHex[b >> 4];
        token += kHex[b & 15];
    }
    return token;
}

std::string make_api_token(App& app) {
    auto stored = setting_string(app, "api_token");
    if (!stored.empty()) return stored;
    auto token = new_api_token();
    // If the store doesn't open, the token is still returned but not saved, so a later call that
    // finds none stored makes a different one.
    if (auto store = app.settings()) set_setting(**store, "api_token", Json(token));
    return token;
}

bool api_host_allowed(std::optional<std::string_view> host, std::uint16_t port) {
    if (!host) return false;
    auto authority_port = loopback_authority(*host);
    if (!authority_port) return false;
    return *authority_port == kNoPort || *authority_port == port;
}

bool api_origin_allowed(std::optional<std::string_view> origin) {
    if (!origin) return true;
    std::string_view rest = *origin;
    if (rest.starts_with("http://")) rest.remove_prefix(7);
    else if (rest.starts_with("https://")) rest.remove_prefix(8);
    else return false;
    if (rest.ends_with("/")) rest.remove_suffix(1);
    return loopback_authority(rest).has_value();
}

bool api_bearer_matches(std::optional<std::string_view> authorization, std::string_view token) {
    // An empty token must be refused here, as an empty presented value would otherwise have equal
    // length and compare as a match.
    if (!authorization || token.empty()) return false;
    for (unsigned char c : *authorization)
        if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
    std::string_view value = *authorization;
    // The scheme's name is case-insensitive in HTTP: "bearer" and "BEARER" are the same word.
    constexpr std::string_view kScheme = "Bearer ";
    while (value.size() >= kScheme.size() && text::ascii_iequals(value.substr(0, kScheme.size()), kScheme))
        value.remove_prefix(kScheme.size());
    auto presented = text::trim(value);
    // CRYPTO_memcmp reads token.size() bytes from both buffers, so the lengths must agree before
    // it is called.
    if (presented.size() != token.size()) return false;
    return CRYPTO_memcmp(presented.data(), token.data(), token.size()) == 0;
}

}  // namespace harlum
