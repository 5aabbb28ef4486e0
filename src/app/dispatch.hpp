#pragma once
// Command dispatch: the page reaches every feature through named commands with a JSON object of
// camelCase arguments, and gets exactly one answer: a JSON value or one English sentence.
// Feature modules register their commands (see registry.hpp); the dispatcher knows no feature.
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace harlum {

class App;

enum class Mode { Sync, Async };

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

// Decoding of one argument type from JSON. The error is the reason after the "invalid args" prefix.
template <class T, class = void>
struct ArgCodec;

namespace detail {
template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type { using inner = T; };

inline std::string invalid_type(const Json& v, std::string_view expected) {
    return "invalid type: " + describe_json_value(v) + ", expected " + std::string(expected);
}
template <class I> constexpr const char* int_name() {
    if constexpr (std::is_same_v<I, bool>) return "a boolean";
    else if constexpr (std::is_signed_v<I>) return sizeof(I) == 1 ? "i8" : sizeof(I) == 2 ? "i16" : sizeof(I) == 4 ? "i32" : "i64";
    else return sizeof(I) == 1 ? "u8" : sizeof(I) == 2 ? "u16" : sizeof(I) == 4 ? "u32" : "u64";
}
}  // namespace detail

template <>
struct ArgCodec<std::string> {
    static std::expected<std::string, std::string> decode(const Json& v) {
        if (!v.is_string()) return std::unexpected(detail::invalid_type(v, "a string"));
        return v.get<std::string>();
    }
};
template <>
struct ArgCodec<bool> {
    static std::expected<bool, std::string> decode(const Json& v) {
        if (!v.is_boolean()) return std::unexpected(detail::invalid_type(v, "a boolean"));
        return v.get<bool>();
    }
};
template <class I>
struct ArgCodec<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
    static std::expected<I, std::string> decode(const Json& v) {
        const char* name = detail::int_name<I>();
        if (v.is_number_unsigned()) {
            auto u = v.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
                return std::unexpected("invalid value: integer `" + v.dump() + "`, expected " + name);
            return static_cast<I>(u);
        }
        if (v.is_number_integer()) {
            auto s = v.get<std::int64_t>();
            if (s < static_cast<std::int64_t>(std::numeric_limits<I>::min()) ||
                (s > 0 && static_cast<std::uint64_t>(s) > static_cast<std::uint64_t>(std::numeric_limits<I>::max())))
                return std::unexpected("invalid value: integer `" + v.dump() + "`, expected " + name);
            return static_cast<I>(s);
        }
        return std::unexpected(detail::invalid_type(v, name));
    }
};
template <class F>
struct ArgCodec<F, std::enable_if_t<std::is_floating_point_v<F>>> {
    static std::expected<F, std::string> decode(const Json& v) {
        if (!v.is_number()) return std::unexpected(detail::invalid_type(v, sizeof(F) == 4 ? "f32" : "f64"));
        return v.get<F>();
    }
};
template <>
struct ArgCodec<Json> {
    static std::expected<Json, std::string> decode(const Json& v) { return v; }
};
template <class T>
struct ArgCodec<std::vector<T>> {
    static std::expected<std::vector<T>, std::string> decode(const Json& v) {
        if (!v.is_array()) return std::unexpected(detail::invalid_type(v, "a sequence"));
        std::vector<T> out;
        out.reserve(v.size());
        for (const auto& item : v) {
            auto d = ArgCodec<T>::decode(item);
            if (!d) return std::unexpected(d.error());
            out.push_back(std::move(*d));
        }
        return out;
    }
};
// Records decode themselves: `static std::expected<T, std::string> decode_arg(const Json&)`.
template <class T>
struct ArgCodec<T, std::void_t<decltype(T::decode_arg(std::declval<const Json&>()))>> {
    static std::expected<T, std::string> decode(const Json& v) { return T::decode_arg(v); }
};

struct CommandSpec {
    std::string name;
    Mode mode = Mode::Sync;
    std::vector<std::string> keys;
    // Decodes the arguments and runs the body; answers the value or the error text.
    std::function<Result<Json>(App&, const CommandRequest&)> run;
};

namespace detail {

template <class F> struct body_traits : body_traits<decltype(&F::operator())> {};
template <class C, class R, class... A> struct body_traits<R (C::*)(App&, A...) const> {
    using result = R;
    using args = std::tuple<std::decay_t<A>...>;
};
template <class C, class R, class... A> struct body_traits<R (C::*)(App&, A...)> : body_traits<R (C::*)(App&, A...) const> {};
template <class R, class... A> struct body_traits<R (*)(App&, A...)> {
    using result = R;
    using args = std::tuple<std::decay_t<A>...>;
};

std::string invalid_args(const std::string& command, const std::string& key, const std::string& reason);

// Decodes one argument; an error is the full "invalid args ..." text.
template <class T>
Result<T> decode_one(const CommandRequest& req, const std::string& key) {
    constexpr bool optional = is_optional<T>::value;
    auto reason = [&](std::string r) { return fail(invalid_args(req.name, key, r)); };
    if (req.bytes_payload)
        return reason("command " + req.name + " expected a value for key " + key + " but the IPC call used a bytes payload");
    const Json* value = nullptr;
    if (req.args.is_object()) {
        auto it = req.args.find(key);
        if (it != req.args.end()) value = &*it;
    }
    if (!value) {
        if constexpr (optional) return T{};
        else return reason("command " + req.name + " missing required key " + key);
    }
    if constexpr (optional) {
        if (value->is_null()) return T{};
        auto d = ArgCodec<typename is_optional<T>::inner>::decode(*value);
        if (!d) return reason(d.error());
        return T{std::move(*d)};
    } else {
        auto d = ArgCodec<T>::decode(*value);
        if (!d) return reason(d.error());
        return std::move(*d);
    }
}

template <class R>
Result<Json> to_answer(R&& result) {
    if (!result) return std::unexpected(result.error());
    using V = typename std::decay_t<R>::value_type;
    if constexpr (std::is_void_v<V>) return Json(nullptr);
    else return Json(std::move(*result));
}

template <class Tuple, size_t... I>
Result<Tuple> decode_all(const CommandRequest& req, const std::vector<std::string>& keys, std::index_sequence<I...>) {
    Tuple values;
    std::optional<Error> error;
    // In the order of the keys; the first failure ends decoding.
    [[maybe_unused]] auto step = [&](auto& slot, const std::string& key) {
        if (error) return;
        auto d = decode_one<std::decay_t<decltype(slot)>>(req, key);
        if (!d) error = d.error();
        else slot = std::move(*d);
    };
    (step(std::get<I>(values), keys[I]), ...);
    if (error) return std::unexpected(*error);
    return values;
}

}  // namespace detail

// Builds a command from a typed body `Result<T>(App&, A...)`: each A is decoded from the key at
// the same position; std::optional<A> marks an optional argument.
template <class F>
CommandSpec make_command(std::string name, Mode mode, std::vector<std::string> keys, F body) {
    using traits = detail::body_traits<F>;
    using Args = typename traits::args;
    if (keys.size() != std::tuple_size_v<Args>) std::abort();  // a programming error in a command table
    CommandSpec spec{std::move(name), mode, keys, {}};
    spec.run = [body = std::move(body), keys](App& app, const CommandRequest& req) -> Result<Json> {
        auto decoded = detail::decode_all<Args>(req, keys, std::make_index_sequence<std::tuple_size_v<Args>>{});
        if (!decoded) return std::unexpected(decoded.error());
        return detail::to_answer(std::apply([&](auto&&... a) { return body(app, std::move(a)...); }, std::move(*decoded)));
    };
    return spec;
}

class Dispatcher {
public:
    void add(CommandSpec spec);
    bool has(std::string_view name) const;
    std::vector<std::string> names() const;

    // True when the name is a command: the request was taken and will be answered. False leaves
    // the request untouched. An asynchronous command runs as a task of the application's group;
    // once the application is quitting it is answered "the application is quitting".
    bool dispatch(App& app, CommandRequest& request) const;
    // Dispatches, answering "Command <name> not found" for an unknown name.
    void dispatch_or_reject(App& app, CommandRequest request) const;

private:
    std::unordered_map<std::string, std::shared_ptr<const CommandSpec>> commands_;
};

}  // namespace harlum
