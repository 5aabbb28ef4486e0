/*
 * Exercises the path of a command from its JSON arguments to its one answer: decoding, the thread
 * a body runs on, failures turned into error answers, and the events sent on the way. Small
 * commands registered here note in file-level variables what their bodies did, and the tests read
 * those once the answers are in. The HarlumCall tests start the built harlum-call program instead
 * and compare its output and exit code, so they need that binary in the build directory. One test
 * scans the source tree to match event names with their senders.
 */
#include <gtest/gtest.h>

#include <new>
#include <set>
#include <sstream>
#include <thread>

#include "app/command.hpp"
#include "app/events.hpp"
#include "app/registry.hpp"
#include "app/request.hpp"
#include "base/out_of_memory.hpp"
#include "base/json.hpp"
#include "base/process.hpp"
#include "support/desktop.hpp"
#include "support/support.hpp"

using namespace harlum;
using namespace harlum::test;
using namespace std::chrono_literals;

namespace {
// Counts the t_echo bodies that ran and is not reset between tests. DecodingErrors expects 0, so
// within one process it has to run before the tests that call t_echo successfully.
std::atomic<int> echo_runs{0};
std::thread::id sync_thread, async_thread;
// Number of t_async bodies between their entry and their exit; a body learns from it that another
// one is running beside it.
std::atomic<int> async_running{0};
// Set by a body that saw two running. It stays true after both have left, so the test can read it
// once the answers are in.
std::atomic<bool> async_met{false};
}  // namespace

// Commands that exist only in this test program, to exercise decoding and the two modes.
HARLUM_MODULE(dispatch_test_commands) {
    // The keys stand in the order of the body's parameters after App&. A std::optional parameter
    // may be missing or null, while `text` must be there and be a string.
    reg.command(make_command("t_echo", Mode::Sync, {"text", "limit", "flag", "items"},
                             [](App&, std::string text, std::optional<std::uint32_t> limit, std::optional<bool> flag,
                                std::optional<std::vector<std::string>> items) -> Result<Json> {
                                 ++echo_runs;
                                 sync_thread = std::this_thread::get_id();
                                 // An absent optional is written as an explicit null, so the
                                 // answer has the same four members for every call and can be
                                 // compared whole.
                                 Json out{{"text", text}, {"limit", limit ? Json(*limit) : Json()}};
                                 out["flag"] = flag ? Json(*flag) : Json();
                                 out["items"] = items ? Json(*items) : Json();
                                 return out;
                             }));
    reg.command(make_command("t_async", Mode::Async, {"ms"}, [](App& app, std::uint32_t ms) -> Result<void> {
        async_thread = std::this_thread::get_id();
        // Waits (bounded) for a second call to be running too: two calls side by side meet here.
        ++async_running;
        // At most 1000 × 5 ms, about 5 s: a call that stays alone gives up and still answers,
        // leaving async_met false.
        for (int i = 0; i < 1000 && async_running < 2; ++i) std::this_thread::sleep_for(5ms);
        if (async_running >= 2) async_met = true;
        // Keeps this body counted for `ms` longer. The first body looks only every 5 ms, so
        // without this pause the second could leave before the first had seen it.
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        --async_running;
        // Emitted before the body returns, and so before this call can be answered: a test that
        // has the answer needs only a short wait for the event.
        emit_event(app, "chat-done", Json{{"id", "t_async"}, {"ms", ms}});
        return {};
    }));
    // Decoding has nothing to refuse here, so the error can only come from the body; its text must
    // reach the caller without an "invalid args" prefix.
    reg.command(make_command("t_fail", Mode::Async, {}, [](App&) -> Result<Json> { return fail("it went wrong"); }));
    // As a body whose allocation failed (thrown, not provoked: sanitizers stop a program at a
    // huge allocation rather than throw).
    reg.command(make_command("t_no_memory", Mode::Sync, {}, [](App&) -> Result<Json> { throw std::bad_alloc(); }));
    // The same exception on a task: it leaves the body away from the caller's stack, so it has to
    // be turned into an answer where the body runs.
    reg.command(make_command("t_no_memory_async", Mode::Async, {}, [](App&) -> Result<Json> { throw std::bad_alloc(); }));
}

// Both modes must give the same error kind and the same sentence, so a caller need not know on
// which thread the allocation failed.
TEST(Dispatch, AFailedAllocationIsTheOneTooLargeSentence) {
    TestApp t;
    for (const char* name : {"t_no_memory", "t_no_memory_async"}) {
        auto r = t.call(name);
        ASSERT_FALSE(r) << name;
        EXPECT_TRUE(r.error().is(ErrorKind::too_large)) << name;
        EXPECT_EQ(r.error().message, kTooLargeForMemory) << name;
    }
}

TEST(Dispatch, DecodingErrors) {
    TestApp t;
    struct Case {
        const char* name;
        const char* args;
        const char* expected;
    };
    // Whole messages are compared. Arguments that are no object, such as [1, 2], count as lacking
    // the first key. For u32, -1 is an invalid value but 1.5 an invalid type, and a bad list
    // element is reported under the name of its list. Command names match exactly: "Get_Caps" and
    // "t_echo " are not found, and the trailing blank shows up as two spaces in the message.
    const Case cases[] = {
        {"t_echo", "{}", "invalid args `text` for command `t_echo`: command t_echo missing required key text"},
        {"t_echo", R"({"text": null})", "invalid args `text` for command `t_echo`: invalid type: null, expected a string"},
        {"t_echo", R"({"text": 5})", "invalid args `text` for command `t_echo`: invalid type: integer `5`, expected a string"},
        {"t_echo", R"({"text": "a", "limit": "10"})",
         "invalid args `limit` for command `t_echo`: invalid type: string \"10\", expected u32"},
        {"t_echo", R"({"text": "a", "limit": -1})", "invalid args `limit` for command `t_echo`: invalid value: integer `-1`, expected u32"},
        {"t_echo", R"({"text": "a", "limit": 1.5})",
         "invalid args `limit` for command `t_echo`: invalid type: floating point `1.5`, expected u32"},
        {"t_echo", R"({"text": "a", "flag": "true"})",
         "invalid args `flag` for command `t_echo`: invalid type: string \"true\", expected a boolean"},
        {"t_echo", R"({"text": "a", "items": ["x", 2]})",
         "invalid args `items` for command `t_echo`: invalid type: integer `2`, expected a string"},
        {"t_echo", R"([1, 2])", "invalid args `text` for command `t_echo`: command t_echo missing required key text"},
        {"t_async", R"({"ms": true})", "invalid args `ms` for command `t_async`: invalid type: boolean `true`, expected u32"},
        {"Get_Caps", "{}", "Command Get_Caps not found"},
        {"t_echo ", "{}", "Command t_echo  not found"},
        {"", "{}", "Command  not found"},
        {"t_fail", "{}", "it went wrong"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.args);
        auto r = t.call(c.name, Json::parse(c.args));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, c.expected);
    }
    EXPECT_EQ(echo_runs, 0) << "a body ran despite a decoding error";
}

TEST(Dispatch, OptionalArgumentsAndExtraMembers) {
    TestApp t;
    // `limit` is null and `flag` is missing: both must come back as null. The member no parameter
    // asks for is ignored rather than refused.
    auto r = t.call("t_echo", Json::parse(R"({"text": "hi", "limit": null, "unknown": [1], "items": ["a"]})"));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, Json::parse(R"({"text": "hi", "limit": null, "flag": null, "items": ["a"]})"));
}

TEST(Dispatch, SyncRunsOnTheMainThreadAsyncOnATask) {
    TestApp t;
    // The test's own thread runs the shell's loop, which makes it the main thread here.
    auto main_id = std::this_thread::get_id();
    ASSERT_TRUE(t.call("t_echo", Json{{"text", "x"}}));
    EXPECT_EQ(sync_thread, main_id);

    // Two slow async commands run side by side: each sees the other running.
    std::atomic<int> answers{0};
    for (int i = 0; i < 2; ++i) {
        // Dispatched by hand because t.call returns the answer and so waits for it: two such calls
        // would run one after the other and never meet.
        CommandRequest req;
        req.name = "t_async";
        req.args = Json{{"ms", 300}};
        req.responder = std::make_shared<Responder>([&](const Result<Json>& r) {
            EXPECT_TRUE(r);
            ++answers;
        });
        t.app().dispatcher().dispatch_or_reject(t.app(), std::move(req));
    }
    t.shell().run_until([&] { return answers == 2; }, std::chrono::steady_clock::now() + 10s);
    EXPECT_EQ(answers, 2);
    EXPECT_TRUE(async_met);
    EXPECT_NE(async_thread, main_id);
    EXPECT_TRUE(t.wait_event("chat-done", 1s));
}

TEST(Dispatch, ExactlyOneAnswer) {
    int calls = 0;
    {
        // The count is read only after the block, so it also covers the destructor: a responder
        // that has answered must not call back again when it goes.
        Responder r([&](const Result<Json>&) { ++calls; });
        EXPECT_TRUE(r.answer(Json(1)));
        EXPECT_FALSE(r.answer(Json(2)));
    }
    EXPECT_EQ(calls, 1);
    // Outlives the block because the responder's destructor writes it: one dropped without an
    // answer reports an error itself, so that a caller is not left waiting.
    std::string dropped;
    { Responder r([&](const Result<Json>& res) { dropped = res.error().message; }); }
    EXPECT_EQ(dropped, "the command ended without an answer");
}

TEST(Events, NamesAndTargets) {
    for (auto ok : {"chat-token", "a/b:c_d", "X9"}) EXPECT_TRUE(valid_event_name(ok)) << ok;
    // In turn: an empty name, a blank, a letter outside ASCII, a dot and a control character.
    for (auto bad : {"", "chat token", "ä", "a.b", "x\n"}) EXPECT_FALSE(valid_event_name(bad)) << bad;

    TestApp t;
    emit_event(t.app(), "palette-text", Json{{"text", "lost"}});  // no palette window: not kept
    ASSERT_TRUE(t.app().shell().open_window({.label = "palette"}));
    emit_event(t.app(), "palette-text", Json{{"text", "hello"}});
    emit_event(t.app(), "dictation-state", Json{{"recording", true}});
    auto ev = t.events();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].window, "palette");
    EXPECT_EQ(ev[0].payload["text"], "hello");
    // This event is not bound to one window: it is recorded for "*", although the palette is open.
    EXPECT_EQ(ev[1].window, "*");
    EXPECT_EQ(ev[1].name, "dictation-state");
}

// The list is what the page's types are checked against: a name that no longer has a sender
// would leave the page waiting for an event that never comes.
TEST(Events, EveryListedNameIsSent) {
    std::set<std::string> sent;
    for (const auto& entry : fs::recursive_directory_iterator(source_dir() / "src")) {
        auto file = entry.path();
        // A name that occurs only in events.cpp or in a header does not count as sent.
        if (file.extension() != ".cpp" || file.filename() == "events.cpp") continue;
        std::istringstream lines(read_text(file));
        for (std::string line; std::getline(lines, line);) {
            // The search goes line by line, so a sender is found only if the quoted name stands on
            // the same line as emit_event.
            if (line.find("emit_event") == std::string::npos) continue;
            // Takes every quoted string on the line, not just the first. The t_async line above
            // would give chat-done, id, t_async and ms. The extra strings do no harm, since the
            // check below only asks whether each listed name is in the set; a sent name missing
            // from the list goes unnoticed here.
            for (size_t open = line.find('"'); open != std::string::npos;) {
                size_t close = line.find('"', open + 1);
                if (close == std::string::npos) break;
                sent.insert(line.substr(open + 1, close - open - 1));
                open = line.find('"', close + 1);
            }
        }
    }
    for (auto name : kEventNames) EXPECT_TRUE(sent.contains(std::string(name))) << name << " is listed but never sent";
}

TEST(HarlumCall, DescribesCommandsAndEvents) {
    auto call = (build_dir() / "harlum-call").string();
    auto out = run_program({call, "--describe"});
    ASSERT_EQ(out.exit_code, 0) << out.err;
    auto described = parse_json(out.out);
    ASSERT_TRUE(described) << out.out;
    std::string names;
    for (const auto& c : (*described)["commands"]) names += c["name"].get<std::string>() + "\n";
    // Compared as one text, so --describe and --list must agree on the order of the commands as
    // well as on their names.
    EXPECT_EQ(names, run_program({call, "--list"}).out);
    auto find = [&](const std::string& name) {
        for (const auto& c : (*described)["commands"])
            if (c["name"] == name) return c;
        // A command that is not described gives null, which equals none of the values expected
        // below, so the check fails with a readable difference.
        return Json();
    };
    EXPECT_EQ(find("notes_create"), (Json{{"name", "notes_create"}, {"mode", "sync"}, {"keys", {"folder", "title", "body"}}}));
    EXPECT_EQ(find("chat"), (Json{{"name", "chat"}, {"mode", "async"}, {"keys", {"requestId", "model", "messages", "temperature"}}}));
    // An empty list, not null: a command without arguments still has its `keys` member.
    EXPECT_EQ(find("dictation_start")["keys"], Json::array());
    Json events = Json::array();
    for (auto name : kEventNames) events.push_back(name);
    EXPECT_EQ((*described)["events"], events);
    EXPECT_EQ((*described)["missing"], Json::array({"microphone", "sound_server", "disk_space", "pack"}));
}

TEST(HarlumCall, AnswersThroughTheRealProgram) {
    auto out = run_program({(build_dir() / "harlum-call").string(), "Get_Caps", "{}"});
    EXPECT_EQ(out.exit_code, 1);
    // Errors go to standard output as one line of JSON, like answers; the exit code tells the two
    // apart.
    EXPECT_EQ(out.out, "{\"error\":\"Command Get_Caps not found\"}\n");
    auto bad = run_program({(build_dir() / "harlum-call").string(), "x", "{not json"});
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_NE(bad.out.find("not valid JSON"), std::string::npos);
    // Deep enough to overflow the stack when the arguments are copied or printed.
    auto deep = run_program({(build_dir() / "harlum-call").string(), "get_caps", std::string(30000, '[') + std::string(30000, ']')});
    // The brackets balance, so only the depth is refused: 30000 levels against the 256 allowed.
    // Exit code 1 also shows that the program answered instead of crashing.
    EXPECT_EQ(deep.exit_code, 1);
    EXPECT_EQ(deep.out, R"({"error":"the arguments are not valid JSON: the JSON is nested more than 256 levels deep"})" "\n");
}

// harlum-call maps the libraries of single features (X11, PulseAudio, libvips, curl, …) only
// when one of their functions is first called, and such a call then works as with the library
// linked. The loader names every object it maps under LD_DEBUG=files.
TEST(HarlumCall, OpensFeatureLibrariesOnFirstUse) {
    // Shared by the runs below: the shortcut that set_hotkey stores here is what the last
    // get_hotkey, a process of its own, reads back.
    TempHome home;
    VirtualDisplay x(false);
    ASSERT_TRUE(x.ready());
    auto call = (build_dir() / "harlum-call").string();
    // The loader's log goes to standard error. Leaving the version off the name lets "libX11.so"
    // match "libX11.so.6" too.
    auto mapped = [](const std::string& log, const std::string& lib) { return log.find("file=" + lib) != std::string::npos; };
    auto plain = run_program({"env", "DISPLAY=" + x.display(), "LD_DEBUG=files", call, "get_hotkey", "{}"});
    ASSERT_EQ(plain.exit_code, 0) << plain.out;
    for (const char* lib : {"libX11.so", "libpulse.so", "libvips.so", "libcurl.so", "libarchive.so", "libsndfile.so"})
        EXPECT_FALSE(mapped(plain.err, lib)) << lib;
    // Registering a shortcut needs the X server, so this run must map libX11, which the plain read
    // above had to do without.
    auto grab = run_program({"env", "DISPLAY=" + x.display(), "LD_DEBUG=files", call, "set_hotkey", R"({"shortcut":"Ctrl+Alt+J"})"});
    EXPECT_EQ(grab.exit_code, 0) << grab.out;
    EXPECT_NE(grab.out.find(R"({"ok":null})"), std::string::npos) << grab.out;
    EXPECT_TRUE(mapped(grab.err, "libX11.so"));
    auto read = run_program({call, "get_hotkey", "{}"});
    EXPECT_EQ(read.out, "{\"ok\":\"Ctrl+Alt+J\"}\n");
}

TEST(HarlumCall, RunsCommandsOneAfterAnother) {
    TempHome home;
    // A step that fails does not stop the ones after it: there is one line per step, in order, and
    // the exit code is 1 although the last step succeeded.
    auto out = run_program({(build_dir() / "harlum-call").string(), "note_record_stop", "--then", "history_clear", "--then", "note_record_level"});
    EXPECT_EQ(out.exit_code, 1) << "one step failed";
    EXPECT_EQ(out.out, "{\"error\":\"Nothing is recording.\"}\n{\"ok\":null}\n"
                       "{\"ok\":{\"recording\":false,\"seconds\":0.0,\"level\":0.0}}\n");
}

// An error answer leaves no event to wait for: the program goes on (or ends) instead of waiting
// out its time limit. The time limits here are far longer than the test may run.
TEST(HarlumCall, AnErrorAnswerEndsTheWaitForAnEvent) {
    TempHome home;
    auto call = (build_dir() / "harlum-call").string();
    auto alone = run_program({call, "--wait", "3600", "--until", "dictation-state", "Get_Caps", "{}"}, 300s);
    EXPECT_EQ(alone.exit_code, 1) << alone.err;
    EXPECT_EQ(alone.out, "{\"error\":\"Command Get_Caps not found\"}\n");
    // Here the error comes from the first step and the last one succeeds; the wait must be dropped
    // all the same.
    auto steps = run_program({call, "--wait", "3600", "--until", "dictation-state", "note_record_stop", "--then", "note_record_level"}, 300s);
    EXPECT_EQ(steps.exit_code, 1) << steps.err;
    EXPECT_EQ(steps.out, "{\"error\":\"Nothing is recording.\"}\n{\"ok\":{\"recording\":false,\"seconds\":0.0,\"level\":0.0}}\n");
}

TEST(HarlumCall, AStopSignalWhileWaitingEndsItAsTheApplicationQuits) {
    TempHome home;
    auto child = Process::spawn({.argv = {(build_dir() / "harlum-call").string(), "--wait", "60", "get_caps", "{}"}});
    ASSERT_TRUE(child) << child.error().message;
    std::string out;
    auto until = std::chrono::steady_clock::now() + 120s;
    // Collects the output until the answer shows, as it may arrive in pieces. Only then is the
    // program known to be up and past its command; a signal sent during start-up could end it by
    // the default action, before it is ready to quit on its own.
    while (out.find("{\"ok\"") == std::string::npos && std::chrono::steady_clock::now() < until)
        if (auto ev = (*child)->next_event(200ms); ev && ev->kind == ProcessEvent::Kind::Stdout) out += ev->data;
    ASSERT_NE(out.find("{\"ok\""), std::string::npos) << out;
    (*child)->kill(SIGTERM);
    auto status = (*child)->wait(120s);
    ASSERT_TRUE(status) << "still running 120 s after the signal";
    EXPECT_EQ(*status, 0) << "ended by the signal instead of quitting";
}
