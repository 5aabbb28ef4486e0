#pragma once
// A bare HTTP/1.1 client on a loopback socket, for requests that ordinary clients will not send
// (a foreign Host, odd header bytes, a body cut short) and for reading replies byte for byte.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace harlum::test {

struct RawReply {
    int status = 0;
    std::string head;
    std::string body;
    bool closed = false;  // the server closed the connection after the reply
};

class RawConnection {
public:
    explicit RawConnection(std::uint16_t port) {
        // Not inherited by the helpers the server (in this same process) starts: a copy there would
        // keep the connection open after this end closes.
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~RawConnection() { if (fd_ >= 0) ::close(fd_); }
    RawConnection(const RawConnection&) = delete;
    bool connected() const { return connected_; }

    bool send(const std::string& bytes) {
        size_t sent = 0;
        while (sent < bytes.size()) {
            auto n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    }

    // One reply (Content-Length, chunked, or to the end of the connection).
    std::optional<RawReply> read_reply(bool head_only = false, std::chrono::milliseconds timeout = std::chrono::seconds(120)) {
        RawReply r;
        size_t head_end;
        while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos)
            if (!fill(timeout)) return std::nullopt;
        r.head = buffer_.substr(0, head_end + 4);
        buffer_.erase(0, head_end + 4);
        r.status = std::stoi(r.head.substr(9, 3));
        auto lower = r.head;
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (head_only) {
        } else if (auto at = lower.find("content-length: "); at != std::string::npos) {
            size_t length = std::stoul(lower.substr(at + 16));
            while (buffer_.size() < length)
                if (!fill(timeout)) return std::nullopt;
            r.body = buffer_.substr(0, length);
            buffer_.erase(0, length);
        } else if (lower.find("transfer-encoding: chunked") != std::string::npos) {
            for (;;) {
                auto chunk = read_chunk(timeout);
                if (!chunk) return std::nullopt;
                if (chunk->empty()) break;
                r.body += *chunk;
            }
        }
        r.closed = lower.find("connection: close") != std::string::npos;
        return r;
    }

    // One chunk of a chunked body (after read_reply(true)): its bytes, empty for the last chunk;
    // none when the connection ends, or nothing comes in time, before the chunk is whole.
    std::optional<std::string> read_chunk(std::chrono::milliseconds timeout = std::chrono::seconds(120)) {
        size_t line_end;
        while ((line_end = buffer_.find("\r\n")) == std::string::npos)
            if (!fill(timeout)) return std::nullopt;
        size_t size = std::stoul(buffer_.substr(0, line_end), nullptr, 16);
        while (buffer_.size() < line_end + 2 + size + 2)
            if (!fill(timeout)) return std::nullopt;
        auto chunk = buffer_.substr(line_end + 2, size);
        buffer_.erase(0, line_end + 2 + size + 2);
        return chunk;
    }

    // True when the server has closed its end (nothing more arrives).
    bool closed_by_server(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        while (fill(timeout)) {}
        return eof_;
    }

private:
    bool fill(std::chrono::milliseconds timeout) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
        char chunk[65536];
        auto n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) {
            eof_ = true;
            return false;
        }
        buffer_.append(chunk, static_cast<size_t>(n));
        return true;
    }

    int fd_ = -1;
    bool connected_ = false;
    bool eof_ = false;
    std::string buffer_;
};

// One request on a connection of its own.
inline std::optional<RawReply> raw_request(std::uint16_t port, const std::string& request, bool head_only = false) {
    RawConnection c(port);
    if (!c.connected() || !c.send(request)) return std::nullopt;
    return c.read_reply(head_only);
}

}  // namespace harlum::test
