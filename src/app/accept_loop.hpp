#pragma once
// The accept loop of the loopback servers the app runs (the local API, the media stream).
#include <utility>  // before Asio: g++ 12 needs it there

#include <boost/asio.hpp>
#include <boost/beast/core/error.hpp>
#include <chrono>
#include <memory>
#include <mutex>

namespace harlum {

// Waits for the next connection on `acceptor`, hands it to `take(self, socket)` and asks
// `self->accept()` for the one after. An accept that fails for want of descriptors and the like
// is tried again shortly rather than ending the service; a stopping server takes nothing more.
template <class Server, class Take>
void accept_next(const std::shared_ptr<Server>& self, std::mutex& acceptor_mutex, boost::asio::ip::tcp::acceptor& acceptor,
                 boost::asio::io_context& ioc, Take take) {
    namespace net = boost::asio;
    std::lock_guard lock(acceptor_mutex);
    if (!acceptor.is_open()) return;
    acceptor.async_accept(net::make_strand(ioc), [self, &ioc, take = std::move(take)](boost::beast::error_code ec,
                                                                                      net::ip::tcp::socket socket) mutable {
        if (ec) {
            if (ec == net::error::operation_aborted || self->stopping()) return;
            auto timer = std::make_shared<net::steady_timer>(ioc, std::chrono::milliseconds(100));
            timer->async_wait([self, timer](boost::beast::error_code) {
                if (!self->stopping()) self->accept();
            });
            return;
        }
        if (self->stopping()) return;
        take(self, std::move(socket));
        self->accept();
    });
}

}  // namespace harlum
