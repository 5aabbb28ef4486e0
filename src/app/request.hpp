#pragma once
// One request to the dispatcher (from the page or the command-line invoker) and the object that
// sends its one answer.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "base/json.hpp"
#include "base/result.hpp"

namespace harlum {

// Sends the one answer of a request. An answer dropped without being sent becomes an error, so
// the page is never left waiting.
class Responder {
public:
    using Fn = std::function<void(const Result<Json>&)>;
    explicit Responder(Fn fn);
    ~Responder();
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;
    // Only the first answer is sent; later ones are ignored (and return false).
    bool answer(const Result<Json>& result);

private:
    Fn fn_;
    std::atomic<bool> answered_{false};
};

struct CommandRequest {
    std::string name;
    Json args;                   // an object, or null when the page sent none
    bool bytes_payload = false;  // the arguments came as raw bytes
    std::string window = "main";
    std::shared_ptr<Responder> responder;
};

}  // namespace harlum
