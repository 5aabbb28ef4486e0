/*
 * Connects the page's script object to the core and the shell. install gives a window's content
 * manager the script and the message handler; on_message checks where a call comes from and its
 * pass, then handle routes it by kind to the command dispatcher, the settings store, a dialog, a
 * drag or the window. Answers travel back through a shared PageReply, which may be held by other
 * threads but sends and dies on the main one. In the other direction, settings changes are pushed
 * into the windows as small scripts.
 */
#include "shell/bridge.hpp"

#include <cstdio>
#include <random>

#include "app/app.hpp"
#include "app/media_stream.hpp"
#include "app/request.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "app/settings.hpp"
#include "shell/dialogs.hpp"
#include "shell/drop.hpp"
#include "shell/page_host.hpp"
#include "shell/page_message.hpp"

namespace harlum {

namespace {

// The same name is spelled out in the script's messageHandlers.harlum and in the signal detail in
// install; the three must change together.
constexpr const char* kHandler = "harlum";

// Kept in one piece so the page sees one object from its first script on. Answers arrive as
// JSON text {"ok": value} or {"err": text, "kind": kind[, "missing": what]}; a failure rejects with
// an Error whose message is the text, whose `kind` is the error's kind and, when the core knows
// what this computer lacks for the call, whose `missing` names it: what the page branches on.
// Every frame of the page sees the message handler, but this script runs in the top frame only:
// the pass it sends with each call is what tells the page itself from a frame inside it.
constexpr const char* kScript = R"JS((() => {
  if (window.__HARLUM__) return;
  const pass = __PASS__;
  const post = (m) => window.webkit.messageHandlers.harlum.postMessage(JSON.stringify({ pass, call: m })).then((t) => {
    const r = JSON.parse(t);
    if ('err' in r) throw Object.assign(new Error(r.err), { kind: r.kind || 'failed' }, r.missing ? { missing: r.missing } : {});
    return r.ok;
  });
  const none = () => undefined;
  const add = (set, cb) => { set.add(cb); return () => { set.delete(cb); }; };
  const call = (set, ...a) => { for (const cb of [...set]) { try { cb(...a); } catch (e) { console.error(e); } } };
  const events = new Map();
  // An event sent to this window alone before the page listens for it (a window whose page is
  // still loading) waits for the first listener; only the latest one is kept.
  const held = new Map();
  const changes = new Set();
  const drops = new Set();
  const store = (op, extra) => post({ kind: 'store', op, ...extra });
  window.__HARLUM__ = {
    label: __LABEL__,
    invoke: (command, args) => post({ kind: 'invoke', command, args: args === undefined ? {} : args }),
    listen(event, cb) {
      let set = events.get(event);
      if (!set) events.set(event, (set = new Set()));
      const stop = add(set, cb);
      if (held.has(event)) {
        const payload = held.get(event);
        held.delete(event);
        queueMicrotask(() => set.has(cb) && call(new Set([cb]), payload));
      }
      return stop;
    },
    store: {
      get: (key) => store('get', { key }),
      set: (key, value) => store('set', { key, value: value === undefined ? null : value }).then(none),
      has: (key) => store('has', { key }),
      delete: (key) => store('delete', { key }),
      keys: () => store('keys'),
      entries: () => store('entries'),
      save: () => store('save').then(none),
      onChange: (cb) => add(changes, cb),
    },
    dialog: {
      open: (o) => post({ kind: 'dialog', op: 'open', options: o || {} }),
      save: (o) => post({ kind: 'dialog', op: 'save', options: o || {} }),
    },
    onDrop: (cb) => add(drops, cb),
    startDrag: (paths, options) => post({ kind: 'startDrag', paths, options: options || {} }),
    fileUrl: (path) => 'harlum-file://localhost' + String(path).split('/').map(encodeURIComponent).join('/'),
    mediaBase: __MEDIA__,
    hideWindow: () => post({ kind: 'hideWindow' }).then(none),
    _emit: (name, payload) => call(events.get(name) || [], payload),
    _emitHere: (name, payload) => {
      const set = events.get(name);
      if (set && set.size) call(set, payload);
      else held.set(name, payload);
    },
    _storeChanged: (key, value) => call(changes, key, value),
    _drop: (e) => call(drops, e),
  };
})();)JS";

// A missing view or address gives "", which fails on_message's prefix test, so such a call is
// refused.
std::string page_uri(WebKitWebView* view) {
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    return uri ? uri : "";
}

// A fresh random pass for each run of the program.
std::string new_pass() {
    std::random_device random;
    std::string out;
    // Four zero-padded parts of eight hex digits make 32 characters; a part of value 42 is written
    // "0000002a". The ninth byte of the buffer holds the terminator.
    for (int i = 0; i < 4; ++i) {
        char part[9];
        std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(random()));
        out += part;
    }
    return out;
}

}  // namespace

// Values go in as JSON text, which brings its own quotes and escapes, so main becomes "main" in
// the script. The numbers 8 and 9 are the markers' lengths. Each marker must be present in
// kScript, since replace throws when find returns npos.
std::string bridge_script(const std::string& label, const std::string& pass, const std::string& media_base) {
    std::string script = kScript;
    script.replace(script.find("__PASS__"), 8, dump(Json(pass)));
    script.replace(script.find("__LABEL__"), 9, dump(Json(label)));
    script.replace(script.find("__MEDIA__"), 9, media_base.empty() ? std::string("null") : dump(Json(media_base)));
    return script;
}


// Takes a reference of its own on both objects, because the answer may come long after the signal
// handler has returned.
PageReply::PageReply(WebKitScriptMessageReply* reply, JSCContext* context)
    : reply_(webkit_script_message_reply_ref(reply)),
      context_(JSC_CONTEXT(g_object_ref(context))),
      main_thread_(std::this_thread::get_id()) {}

PageReply::~PageReply() {
    if (std::this_thread::get_id() != main_thread_) log::error("bridge", "a page reply was released off the main thread");
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
}

// The constructor and destructor are private, so the pointer is built here with release as its
// deleter instead of through make_shared.
std::shared_ptr<PageReply> PageReply::create(WebKitScriptMessageReply* reply, JSCContext* context) {
    return std::shared_ptr<PageReply>(new PageReply(reply, context), release);
}

// An answer from a task may drop the last hold on its worker thread.
void PageReply::release(PageReply* reply) {
    if (std::this_thread::get_id() == reply->main_thread_) delete reply;
    else g_idle_add_full(G_PRIORITY_DEFAULT, release_posted, reply, nullptr);
}

// Returning G_SOURCE_REMOVE makes the posted call run once; a second run would delete the reply
// again.
gboolean PageReply::release_posted(gpointer reply) {
    delete static_cast<PageReply*>(reply);
    return G_SOURCE_REMOVE;
}

// A failure is also returned to WebKit as an ordinary string, and the script turns it into a
// rejection. The value 3 goes out as {"ok":3}, while an error carries "err" and "kind", with
// "missing" added only when it is not empty.
void PageReply::send(const Result<Json>& result) {
    Json out = result ? Json{{"ok", *result}}
                      : Json{{"err", result.error().message}, {"kind", kind_name(result.error().kind)}};
    if (!result && !result.error().missing.empty()) out["missing"] = result.error().missing;
    JSCValue* value = jsc_value_new_string(context_, dump(out).c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
}

// Neither a missing media stream nor unreadable settings stop the bridge. Without the stream,
// media_base_ stays empty and the script's mediaBase is null. Without the settings, store_ stays
// null, no changes are forwarded and the destructor has nothing to unsubscribe.
Bridge::Bridge(PageHost& shell, App& app) : shell_(shell), app_(app), pass_(new_pass()) {
    if (auto base = media_stream_base(app_)) media_base_ = *base;
    else log::warn("bridge", "sound and video of the vault cannot play: {}", base.error().message);
    auto store = app_.settings();
    if (!store) return;
    store_ = *store;
    // Changes from the core or any window reach every window's store listeners. This runs on the
    // thread of the change; unsubscribing in the destructor waits for a call under way.
    store_subscription_ = store_->subscribe([this](const std::string& key, const std::optional<Json>& value, const std::string&) {
        // A change without a value is sent as null, so listeners see it just like a stored null.
        // The leading test skips a page that does not have the bridge object yet.
        std::string script = "window.__HARLUM__&&window.__HARLUM__._storeChanged(" + dump(Json(key)) + "," +
                             (value ? dump(*value) : std::string("null")) + ")";
        // The script text is copied into the posted work, and alive is checked before shell_ is
        // reached through this.
        shell_.post_to_main([this, alive = std::weak_ptr<int>(alive_), script] {
            if (alive.expired()) return;
            for (const char* label : {"main", "palette", "captions"})
                if (auto* view = shell_.view_of(label)) shell_.run_script(view, script);
        });
    });
}

Bridge::~Bridge() {
    if (store_) store_->unsubscribe(store_subscription_);
}

// Call this once for each window's content manager. The label is stored on the manager, so
// on_message learns which window is calling from the manager and not from anything the page says.
void Bridge::install(WebKitUserContentManager* ucm, const std::string& label) {
    auto* script = webkit_user_script_new(bridge_script(label, pass_, media_base_).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
    g_object_set_data_full(G_OBJECT(ucm), "harlum-label", g_strdup(label.c_str()), g_free);
    // Connected before the handler is registered, so that no message arrives without a receiver.
    // The signal carries this bridge as a raw pointer, so the bridge must still exist whenever a
    // message comes in.
    g_signal_connect(ucm, "script-message-with-reply-received::harlum", G_CALLBACK(on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kHandler, nullptr);
}

// Each path returns TRUE, which tells WebKit that the reply is taken care of, even when the answer
// comes later. The address tested is that of the window's view, so a frame inside the page passes
// that test; the pass is what separates it.
gboolean Bridge::on_message(WebKitUserContentManager* ucm, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self) {
    auto* bridge = static_cast<Bridge*>(self);
    std::string label = static_cast<const char*>(g_object_get_data(G_OBJECT(ucm), "harlum-label"));
    auto answer = PageReply::create(reply, jsc_value_get_context(value));
    std::string uri = page_uri(bridge->shell_.view_of(label));
    if (!uri.starts_with("harlum://app/")) {
        log::warn("bridge", "refused a call from {}", uri);
        answer->send(fail("calls are accepted only from Harlum's own page"));
        return TRUE;
    }
    // The string belongs to the caller, so it is freed once read_page_message has parsed it; a
    // null one is read as empty text.
    gchar* text = jsc_value_to_string(value);
    auto message = read_page_message(text ? text : "", bridge->pass_);
    g_free(text);
    if (!message) {
        log::warn("bridge", "refused a call: {}", message.error().message);
        answer->send(std::unexpected(message.error()));
        return TRUE;
    }
    bridge->handle(label, *message, answer);
    return TRUE;
}

// Routes one accepted call. Commands are open to windows of any label and leave the decision to
// the dispatcher, while the remaining kinds pass the label test first. An unknown kind still gets
// an answer, because the page's promise would otherwise stay pending.
void Bridge::handle(const std::string& label, const Json& message, std::shared_ptr<PageReply> reply) {
    std::string kind = json_string(message, "kind").value_or("");
    if (kind == "invoke") {
        CommandRequest req;
        req.name = json_string(message, "command").value_or("");
        req.args = message.contains("args") ? message["args"] : Json();
        req.window = label;
        PageHost* shell = &shell_;
        // The command may finish on any thread. Off the main thread the result is copied into the
        // posted work, since the reference is only good during this call. The lambda holds the
        // shell and the reply but not the bridge.
        req.responder = std::make_shared<Responder>([shell, reply](const Result<Json>& result) {
            if (shell->on_main_thread()) return reply->send(result);
            shell->post_to_main([reply, result] { reply->send(result); });
        });
        app_.dispatcher().dispatch_or_reject(app_, std::move(req));
    } else if (label != "main" && label != "palette" && label != "captions") {
        // Only the application's three windows may use the shell's own facilities.
        reply->send(fail("this window may not use " + kind));
    } else if (kind == "store") {
        // The store answers before returning, so it takes a plain reference; the dialog and the
        // drag keep a shared hold until their callbacks run.
        handle_store(label, message, *reply);
    } else if (kind == "dialog") {
        GtkWidget* parent = shell_.window_of(label);
        const Json& options = message.contains("options") ? message["options"] : Json::object();
        bool save = json_string(message, "op") == "save";
        show_file_dialog(parent, save, options, [reply](Result<Json> result) { reply->send(result); });
    } else if (kind == "startDrag") {
        std::vector<std::string> paths;
        // Entries that are not strings are skipped: ["/a", 5] drags only "/a".
        if (message.contains("paths") && message["paths"].is_array())
            for (const auto& p : message["paths"])
                if (p.is_string()) paths.push_back(p.get<std::string>());
        const Json& options = message.contains("options") ? message["options"] : Json::object();
        // Answered when the drag ends, with its outcome.
        auto r = start_drag_out(shell_.view_of(label), paths, options, [reply](Json outcome) { reply->send(outcome); });
        // A drag that could not start is answered here with the reason.
        if (!r) reply->send(std::unexpected(r.error()));
    } else if (kind == "hideWindow") {
        auto r = shell_.hide_window(label);
        // Success has no value to report, so it is sent as null, which the script turns into
        // undefined.
        reply->send(r ? Result<Json>(Json()) : std::unexpected(r.error()));
    } else {
        reply->send(fail("the bridge has no call named " + kind));
    }
}

// Asks the app for the settings on each call instead of using store_, so a store that cannot be
// opened is answered with its error.
void Bridge::handle_store(const std::string& label, const Json& message, PageReply& reply) {
    auto opened = app_.settings();
    if (!opened) return reply.send(std::unexpected(opened.error()));
    SettingsStore& store = **opened;
    std::string op = json_string(message, "op").value_or("");
    std::optional<std::string> key = json_string(message, "key");
    // This one check covers the four operations that dereference key below; a new operation that
    // uses the key must be added to it.
    bool needs_key = op == "get" || op == "set" || op == "has" || op == "delete";
    if (needs_key && !key) return reply.send(fail("the settings store needs a key"));
    // An absent key and a stored null both answer null; `has` tells them apart.
    if (op == "get") return reply.send(store.get(*key).value_or(Json()));
    if (op == "has") return reply.send(Json(store.has(*key)));
    // The window's label goes along with the change, but the bridge's own subscriber ignores it,
    // so the window that made the change is notified too.
    if (op == "delete") return reply.send(Json(store.erase(*key, label)));
    if (op == "keys") return reply.send(Json(store.keys()));
    if (op == "set") {
        store.set(*key, message.contains("value") ? message["value"] : Json(), label);
        return reply.send(Json());
    }
    if (op == "entries") {
        Json all = store.entries();
        Json out = Json::array();
        // The object becomes a list of pairs: {"a":1,"b":2} is sent as [["a",1],["b",2]]. It is
        // kept in a local because items() refers to it throughout the loop.
        for (const auto& [k, v] : all.items()) out.push_back(Json::array({k, v}));
        return reply.send(out);
    }
    if (op == "save") {
        auto r = store.save();
        return reply.send(r ? Result<Json>(Json()) : std::unexpected(r.error()));
    }
    reply.send(fail("the settings store has no operation named " + op));
}

}  // namespace harlum
