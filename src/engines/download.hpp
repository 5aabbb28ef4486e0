#pragma once
// One HTTP download into a ".part" file: resumed with Range when the file has bytes, cancelled
// between chunks and while the server sends nothing (within about a second), given up when
// nothing arrives for a while, progress at most every 150 ms. A body is complete only when its
// length matches what the answer announced; a resumed answer must start where the file ends. libcurl does the transfer: redirects followed,
// proxies from the environment, TLS checked against the system's certificate store.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/result.hpp"

namespace harlum {

inline constexpr const char* kUserAgent = "Harlum/0.1 (Linux; packs)";

struct TransferFailure {
    enum class Kind {
        NotSent,      // no answer arrived
        Status,       // an answer outside 2xx
        Interrupted,  // the body broke off
        Cancelled,
        File,         // the partial file could not be written
        BadRange,     // a 206 that does not continue the partial file; nothing was written
    };
    Kind kind;
    long status = 0;  // Status: the code
    std::string text;  // the transport's or the system's text
    bool timed_out = false;
    bool no_connection = false;
};

struct Transfer {
    std::string url;
    std::filesystem::path part;  // written here; appended to when the server resumes
    std::function<bool()> cancelled;
    // Bytes written so far and the total the answer announces (its length, plus the resume
    // point on 206); called at most every `progress_interval`, first after the headers.
    std::function<void(std::uint64_t so_far, std::optional<std::uint64_t> announced)> progress;
    std::chrono::milliseconds progress_interval{150};
    // Given up as timed out when less than a byte a second arrives for this long.
    std::chrono::seconds stall_limit{60};
    // A later checksum proves the file whole, so a body without a stated length is accepted.
    bool checked_later = false;
};

struct TransferDone {
    std::uint64_t bytes = 0;                   // in the partial file
    std::optional<std::uint64_t> announced;  // what the answer said the whole would be
};

// Runs the transfer to its end.
std::expected<TransferDone, TransferFailure> run_transfer(const Transfer& transfer);

// What a failed transfer (a libcurl code) means, as a clause for a sentence: "the server stopped
// answering". The transport's own text stays in the log.
std::string transport_reason(int curl_code);

// "404 Not Found": the code and its standard reason phrase.
std::string status_text(long status);

// The SHA-256 of a file as 64 lower-case hexadecimal digits, read 8 KiB at a time.
Result<std::string> sha256_file(const std::filesystem::path& path);

}  // namespace harlum
