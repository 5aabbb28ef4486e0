#pragma once
// The page bridge: the `window.__HARLUM__` object injected into every window before the page's
// scripts, and the script message handler that answers it. Each call is answered exactly once,
// on the main thread; calls from anything but the application's own page are refused.
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <thread>

#include "base/json_fwd.hpp"
#include "base/result.hpp"

namespace harlum {

class App;
class PageHost;
class SettingsStore;

// One pending answer to the page. Its WebKit and JavaScriptCore objects belong to the main
// thread: whichever thread lets go of the last hold, they are released there.
class PageReply {
public:
    // Main thread only.
    static std::shared_ptr<PageReply> create(WebKitScriptMessageReply* reply, JSCContext* context);
    PageReply(const PageReply&) = delete;
    PageReply& operator=(const PageReply&) = delete;
    // Main thread only.
    void send(const Result<Json>& result);

private:
    PageReply(WebKitScriptMessageReply* reply, JSCContext* context);
    ~PageReply();
    static void release(PageReply* reply);
    static gboolean release_posted(gpointer reply);

    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
    std::thread::id main_thread_;
};

class Bridge {
public:
    Bridge(PageHost& shell, App& app);
    ~Bridge();
    // Adds the injected script (carrying the window's label) and the message handler.
    void install(WebKitUserContentManager* ucm, const std::string& label);
    // The address the page's players stream vault files from (app/media_stream.hpp); "" when the
    // stream could not start.
    const std::string& media_base() const { return media_base_; }

private:
    static gboolean on_message(WebKitUserContentManager* ucm, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self);
    void handle(const std::string& label, const Json& message, std::shared_ptr<PageReply> reply);
    void handle_store(const std::string& label, const Json& message, PageReply& reply);

    PageHost& shell_;
    App& app_;
    const std::string pass_;
    std::string media_base_;
    std::shared_ptr<SettingsStore> store_;
    int store_subscription_ = -1;
    // Work posted to the main thread holds this weakly and does nothing once the bridge is gone.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// The script injected into the top frame of every window; `pass` goes with each of its calls,
// `media_base` is its `mediaBase` (null when empty).
std::string bridge_script(const std::string& label, const std::string& pass, const std::string& media_base);

}  // namespace harlum
