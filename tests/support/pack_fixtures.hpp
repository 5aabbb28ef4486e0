#pragma once
// Fixtures for pack downloads: an HTTP server on 127.0.0.1 (OS-chosen port) serving files with
// Range support, redirects and slow bodies; archives built with libarchive; a test catalogue
// picked up through HARLUM_TEST_CATALOGUE.
//
// Header-only so that it is compiled with cpp-httplib's own flags: a test folder that includes
// it links cpp-httplib in its deps.cmake (see tests/engines/deps.cmake).
#include <archive.h>
#include <archive_entry.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "support/support.hpp"

namespace harlum::test {

class PackServer {
public:
    PackServer() {
        server_.Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ~PackServer() {
        stopping_ = true;
        server_.stop();
        thread_.join();
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + "/" + path; }
    int port() const { return port_; }

    // Served with Range support (206 with the asked-for tail).
    void add(const std::string& path, std::string body, bool honour_range = true) {
        std::lock_guard lock(mutex_);
        routes_[path] = Route{std::move(body), honour_range};
    }
    void add_redirect(const std::string& path, const std::string& target) {
        std::lock_guard lock(mutex_);
        redirects_[path] = target;
    }
    // A body of `size` bytes sent in 64 KiB pieces, `pause` apart.
    void add_slow(const std::string& path, size_t size, std::chrono::milliseconds pause) {
        std::lock_guard lock(mutex_);
        slow_[path] = {size, pause};
    }
    // Announces `size` bytes, sends the first `sent` of them (the last one a moment after the
    // others) and then nothing more until the server stops: a transfer that stalls part-way.
    void add_stalled(const std::string& path, size_t size, size_t sent) {
        std::lock_guard lock(mutex_);
        stalled_[path] = {size, sent};
    }
    // The Range header of every request for the path ("" when absent), in order.
    std::vector<std::string> ranges(const std::string& path) {
        std::lock_guard lock(mutex_);
        return seen_[path];
    }

private:
    struct Route {
        std::string body;
        bool honour_range = true;
    };

    void handle(const httplib::Request& req, httplib::Response& res) {
        std::string path = req.matches[1];
        std::unique_lock lock(mutex_);
        std::string range = req.has_header("Range") ? req.get_header_value("Range") : "";
        seen_[path].push_back(range);
        if (auto r = redirects_.find(path); r != redirects_.end()) {
            res.set_redirect(url(r->second));
            return;
        }
        if (auto s = slow_.find(path); s != slow_.end()) {
            auto [size, pause] = s->second;
            lock.unlock();
            res.set_content_provider(size, "application/octet-stream",
                                     [this, pause = pause](size_t offset, size_t length, httplib::DataSink& sink) {
                                         if (stopping_) return false;
                                         std::this_thread::sleep_for(pause);
                                         std::string piece(std::min<size_t>(length, 64 * 1024), 'z');
                                         return sink.write(piece.data(), piece.size());
                                     });
            return;
        }
        if (auto s = stalled_.find(path); s != stalled_.end()) {
            auto [size, sent] = s->second;
            lock.unlock();
            res.set_content_provider(size, "application/octet-stream",
                                     [this, sent = sent](size_t offset, size_t length, httplib::DataSink& sink) {
                                         if (offset < sent) {
                                             // The last byte goes a moment after the rest: the client
                                             // then reports a download progress holding all of them.
                                             if (offset + 1 == sent) std::this_thread::sleep_for(std::chrono::milliseconds(300));
                                             size_t end = offset + 1 < sent ? sent - 1 : sent;
                                             std::string piece(std::min(length, end - offset), 'z');
                                             return sink.write(piece.data(), piece.size());
                                         }
                                         while (!stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                         return false;
                                     });
            return;
        }
        auto it = routes_.find(path);
        if (it == routes_.end()) {
            res.status = 404;
            res.set_content("not here", "text/plain");
            return;
        }
        auto body = std::make_shared<std::string>(it->second.body);
        if (it->second.honour_range) {
            // httplib answers a Range header itself (206 with the asked-for bytes).
            res.set_content_provider(body->size(), "application/octet-stream",
                                     [body](size_t offset, size_t length, httplib::DataSink& sink) {
                                         return sink.write(body->data() + offset, length);
                                     });
        } else {
            // A chunked body with an explicit 200: httplib then leaves the Range header alone.
            res.status = 200;
            res.set_chunked_content_provider("application/octet-stream", [body](size_t offset, httplib::DataSink& sink) {
                if (offset < body->size()) sink.write(body->data() + offset, body->size() - offset);
                else sink.done();
                return true;
            });
        }
    }

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::map<std::string, Route> routes_;
    std::map<std::string, std::string> redirects_;
    std::map<std::string, std::pair<size_t, std::chrono::milliseconds>> slow_;
    std::map<std::string, std::pair<size_t, size_t>> stalled_;
    std::map<std::string, std::vector<std::string>> seen_;
};

// Answers every connection on 127.0.0.1 with the same bytes, then closes it: answers no HTTP
// library would send (a body without a length cut short, a wrong partial answer).
class RawServer {
public:
    explicit RawServer(std::string reply) : reply_(std::move(reply)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        ::listen(fd_, 8);
        thread_ = std::thread([this] {
            for (;;) {
                int client = ::accept(fd_, nullptr, nullptr);
                if (client < 0 || stopping_) {
                    if (client >= 0) ::close(client);
                    return;
                }
                char request[4096];
                (void)::recv(client, request, sizeof request, 0);
                for (size_t sent = 0; sent < reply_.size();) {
                    ssize_t n = ::send(client, reply_.data() + sent, reply_.size() - sent, MSG_NOSIGNAL);
                    if (n <= 0) break;
                    sent += static_cast<size_t>(n);
                }
                ::close(client);
            }
        });
    }
    ~RawServer() {
        stopping_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + "/" + path; }

private:
    std::string reply_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// One archive entry: a file with content, a folder (name ends in "/"), a symbolic link, or a
// hard link to an earlier entry.
struct ArchiveEntry {
    std::string name;
    std::string content;
    std::string symlink;   // non-empty: a link to this target
    std::string hardlink = {};  // non-empty: a hard link to this entry
};

enum class ArchiveFormat { TarGz, TarBz2, Zip };

// Builds an archive in memory.
inline std::string make_archive(ArchiveFormat format, const std::vector<ArchiveEntry>& entries) {
    archive* a = archive_write_new();
    if (format == ArchiveFormat::Zip) {
        archive_write_set_format_zip(a);
    } else {
        archive_write_set_format_pax_restricted(a);
        if (format == ArchiveFormat::TarGz) archive_write_add_filter_gzip(a);
        else archive_write_add_filter_bzip2(a);
    }
    std::vector<char> buffer(64 * 1024 * 1024);
    size_t used = 0;
    archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        if (!e.hardlink.empty()) {
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, 0644);
            archive_entry_set_hardlink(entry, e.hardlink.c_str());
        } else if (!e.symlink.empty()) {
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.symlink.c_str());
            archive_entry_set_perm(entry, 0777);
        } else if (e.name.ends_with("/")) {
            archive_entry_set_filetype(entry, AE_IFDIR);
            archive_entry_set_perm(entry, 0755);
        } else {
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, 0755);
            archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        }
        archive_write_header(a, entry);
        if (!e.content.empty()) archive_write_data(a, e.content.data(), e.content.size());
        archive_entry_free(entry);
    }
    archive_write_close(a);
    archive_write_free(a);
    return std::string(buffer.data(), used);
}

// A catalogue pack with the required fields; add the rest with item["..."] = ....
inline Json test_pack(const std::string& id, const std::string& url, const std::string& archive = "tar",
                      std::uint64_t size_mb = 1) {
    return Json{{"id", id},       {"kind", id.substr(0, id.find('.'))}, {"label", "Test " + id}, {"description", "A fixture pack."},
                {"size_mb", size_mb}, {"url", url},                         {"archive", archive}};
}

// Writes a catalogue file and points HARLUM_TEST_CATALOGUE at it for the life of `env`.
inline void use_test_catalogue(ScopedEnv& env, const fs::path& file, const Json& packs) {
    write_text(file, dump(Json{{"version", 2}, {"packs", packs}}));
    env.set("HARLUM_TEST_CATALOGUE", file.string());
}

}  // namespace harlum::test
