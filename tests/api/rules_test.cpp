// The local HTTP interface's rules that need no server: request guards, model choice, cue merging
// and timestamps, and the multipart reader fed in awkward pieces.
#include <gtest/gtest.h>

#include <cmath>

#include "engines/model_map.hpp"
#include "api/multipart.hpp"
#include "api/router.hpp"
#include "app/registry.hpp"
#include "notes/embeddings_route.hpp"
#include "voice/speech_route.hpp"
#include "api/subtitles.hpp"
#include "api/token.hpp"
#include "app/api_route.hpp"
#include "app/settings.hpp"
#include "base/temp_files.hpp"
#include "engines/packs.hpp"
#include "support/support.hpp"

using namespace harlum;
using namespace harlum::test;

// Checks the interface's rules by calling their functions directly, mostly through tables of
// inputs and expected results walked by a loop. The model and speech tests create a TempHome and
// then a TestApp first, as they work with settings, packs or the scratch folder. MultipartReader
// pushes what it finds into a RecordingSink, which keeps the parts for comparison. The speech and
// embedding replies take their engine as a callable, so small lambdas can play a working or a
// failing one. The last test builds the route table from the routes that the modules register.
TEST(ApiRules, HostOriginAndBearerGuards) {
    const std::uint16_t port = 7331;
    struct HostCase { std::optional<std::string> host; bool ok; };
    // The name has to match as a whole, in either case, and a port, when given, has to be the
    // interface's own: localhost:7332 and the bare colon of "localhost:" both fail. A browser page
    // served under another name sends that name as Host even when it resolves to loopback, which
    // is why the header is checked at all.
    for (const auto& c : std::vector<HostCase>{{"127.0.0.1", true}, {"127.0.0.1:7331", true}, {"localhost:7331", true},
                                               {"LOCALHOST", true}, {"localhost:7332", false}, {"evil.example", false},
                                               {"127.0.0.1.evil.example", false}, {"localhost:", false},
                                               {"[::1]:7331", false}, {std::nullopt, false}})
        EXPECT_EQ(api_host_allowed(c.host, port), c.ok) << c.host.value_or("(none)");

    struct OriginCase { std::optional<std::string> origin; bool ok; };
    // Programs other than browsers usually send no Origin, so a missing one passes. The scheme may
    // be http or https and the port is free, but the host has to be a loopback name in full;
    // "null", which browsers send for origins they will not name, is refused.
    for (const auto& c : std::vector<OriginCase>{{std::nullopt, true}, {"http://localhost:3000", true},
                                                 {"https://127.0.0.1", true}, {"null", false},
                                                 {"http://evil.example", false}, {"http://localhost.evil.example", false},
                                                 {"file://", false}})
        EXPECT_EQ(api_origin_allowed(c.origin), c.ok) << c.origin.value_or("(none)");

    const std::string token = "hl-0123456789abcdef0123456789abcdef";
    struct BearerCase { std::optional<std::string> value; bool ok; };
    // The "Bearer " prefix may be missing, repeated or in any case, and a trailing space is
    // ignored. A leading tab, a prefix without its space, and a control or non-ASCII byte after
    // the token all fail. substr(0, 34) is the 35-character token less its last character, so a
    // mere prefix of the token does not match.
    for (const auto& c : std::vector<BearerCase>{{"Bearer " + token, true}, {token, true}, {"Bearer Bearer " + token, true},
                                                 {token + " ", true}, {"\tBearer " + token, false},
                                                 {"bearer " + token, true}, {"BEARER bEaReR " + token, true},
                                                 {"Bearer" + token, false}, {"Bearer " + token + "\x01", false},
                                                 {"Bearer " + token.substr(0, 34), false}, {std::nullopt, false},
                                                 {"Bearer " + token + "\xc3\xa9", false}})
        EXPECT_EQ(api_bearer_matches(c.value, token), c.ok) << c.value.value_or("(none)");
    EXPECT_FALSE(api_bearer_matches("Bearer ", ""));  // no token stored: nothing passes
}

TEST(ApiRules, TokensAreRandomAndWellFormed) {
    auto a = new_api_token(), b = new_api_token();
    EXPECT_NE(a, b);
    for (const auto& t : {a, b}) {
        // Three characters of "hl-" and 32 lowercase hex digits, which is room for 16 bytes. The
        // search below starts at index 3 because the prefix itself is not hex.
        ASSERT_EQ(t.size(), 35u);
        EXPECT_EQ(t.substr(0, 3), "hl-");
        EXPECT_EQ(t.find_first_not_of("0123456789abcdef", 3), std::string::npos) << t;
    }
}

TEST(ApiRules, ModelChoice) {
    TempHome home;
    TestApp t;
    auto& app = t.app();
    auto store = *app.settings();
    // Creates only the folder and its marker, with no model files, which is enough for
    // map_api_model to treat the pack as installed.
    auto install = [](const std::string& id) {
        fs::create_directories(pack_dir(id));
        ASSERT_TRUE(write_install_marker(pack_dir(id)));
    };
    struct Case { std::optional<std::string> asked; std::optional<std::string> setting; std::string expected; };
    auto run = [&](const std::vector<Case>& cases) {
        for (const auto& c : cases) {
            // A row without a setting erases the stored one; otherwise the choice made by the row
            // before would carry over.
            if (c.setting) set_setting(*store, "chat_model", Json(*c.setting));
            else store->erase("chat_model");
            EXPECT_EQ(map_api_model(app, c.asked, "chat", "chat_model"), c.expected)
                << c.asked.value_or("(none)") << " / " << c.setting.value_or("(none)");
        }
    };
    // Spaces around a name are trimmed. "gpt-4o", "whisper-1" and "default" give way to the stored
    // setting, while "GPT-4" comes back as it was asked even with no setting stored. With no pack
    // installed yet, the last row falls back to "apple".
    run({{std::nullopt, std::nullopt, "apple"},
         {"  apple  ", std::nullopt, "apple"},
         {"GPT-4", std::nullopt, "GPT-4"},
         {"gpt-4o", "py-chat", "py-chat"},
         {"whisper-1", "apple", "apple"},
         {"default", "model.qwen35-2b", "apple"}});  // a pack that is not installed is passed over
    // Installed in the reverse of catalogue order, so that the first row below can tell the two
    // orders apart. That row repeats the last one above, and now finds an installed pack where it
    // ended at "apple" before.
    install("model.qwen35-4b");
    install("model.lfm25-1.2b");
    run({{"default", "model.qwen35-2b", "model.lfm25-1.2b"},  // catalogue order, not install order
         {"", "model.qwen35-4b", "model.qwen35-4b"},
         {"my-model", "model.qwen35-4b", "my-model"}});

    // map_api_model hands an unfamiliar name such as "my-model" straight back, so this separate
    // check is what refuses it. The whole id counts: "model.qwen35-4b/.." starts with a valid pack
    // id and "py-x/../../etc" with the py- prefix, yet both are refused, with the id quoted in the
    // message.
    for (std::string id : {"apple", "py-stt", "model.qwen35-4b"}) EXPECT_TRUE(check_api_model(id)) << id;
    for (std::string id : {"../..", "model.qwen35-4b/..", "a\\b", "no-such-pack", "py-x/../../etc", ""}) {
        auto r = check_api_model(id);
        ASSERT_FALSE(r) << id;
        EXPECT_EQ(r.error().message, "unknown model " + id);
    }
}

TEST(ApiRules, CuesAndTimestamps) {
    struct Stamp { double s; std::string srt; std::string vtt; };
    // Times are rounded to the nearest millisecond before they are split into fields, so the carry
    // reaches the minutes: 59.9996 s becomes 60000 ms and prints as 00:01:00, not as 59 seconds
    // and 1000 ms. Half a millisecond rounds up to 1. The hours are not cut to two digits: 360000
    // s is 100 hours.
    for (const auto& c : std::vector<Stamp>{{3723.4567, "01:02:03,457", "01:02:03.457"},
                                            {59.9996, "00:01:00,000", "00:01:00.000"},
                                            {0.0005, "00:00:00,001", "00:00:00.001"},
                                            {360000, "100:00:00,000", "100:00:00.000"}}) {
        EXPECT_EQ(subtitle_timestamp(c.s, ","), c.srt);
        EXPECT_EQ(subtitle_timestamp(c.s, "."), c.vtt);
    }

    // One-word segments close together join into one cue.
    std::vector<TimedText> words{{0, 0.8, "one"}, {1, 0.8, "two"}, {2, 0.8, "three"}, {3, 0.8, "four"}};
    // Each segment is a start, a duration and a text. The gaps here are 0.2 s, and the joined cue
    // ends where its last segment does, at 3 + 0.8 = 3.8 s.
    EXPECT_EQ(to_vtt(words), "WEBVTT\n\n00:00:00.000 --> 00:00:03.800\none two three four\n");

    // Seven words close a cue whatever the gap; a gap over 1.2 s too; a short cue shows 0.5 s.
    std::vector<TimedText> texts{{0, 1, "a b c d e f g"}, {1.1, 0.1, "next"}, {2.6, 0.1, "late"}};
    // "next" comes only 0.1 s after the first cue but starts a new one, because that cue already
    // has seven words. It ends at 1.2 s, so "late" at 2.6 s is 1.4 s away and stays apart.
    // Measured from the lengthened end at 1.6 s the gap would be 1.0 s and the two would join, so
    // short cues have to be stretched only after the merging is decided.
    EXPECT_EQ(to_srt(texts),
              "1\n00:00:00,000 --> 00:00:01,000\na b c d e f g\n\n"
              "2\n00:00:01,100 --> 00:00:01,600\nnext\n\n"
              "3\n00:00:02,600 --> 00:00:03,100\nlate\n");
    EXPECT_EQ(to_srt({}), "");
    // The header stays even without cues, since a WebVTT file has to begin with it.
    EXPECT_EQ(to_vtt({}), "WEBVTT\n\n");
    auto merged = merge_cues({{0, 1, " x "}, {1.5, 0.5, "y "}});
    ASSERT_EQ(merged.size(), 1u);
    // The texts are joined with a space and only the outer ends are trimmed, so the space after x
    // remains beside the added one. The duration runs from the first start to the last end, 1.5 +
    // 0.5 - 0.
    EXPECT_EQ(merged[0].text, "x  y");
    EXPECT_DOUBLE_EQ(merged[0].duration, 2.0);
}

namespace {

// Keeps each part's head with all of its bytes. The reader may deliver one part in many calls, so
// part_data appends to the newest entry; it relies on begin_part having come first, as back() on
// an empty vector is undefined.
struct RecordingSink : FormSink {
    std::vector<std::pair<FormPartHead, std::string>> parts;
    Result<void> begin_part(const FormPartHead& head) override {
        parts.push_back({head, ""});
        return {};
    }
    Result<void> part_data(std::string_view bytes) override {
        // Copies the bytes out of the view at once, so the record does not depend on how long the
        // reader's buffer lives.
        parts.back().second.append(bytes);
        return {};
    }
    Result<void> end_part() override { return {}; }
};

// The closing line break belongs to the delimiter that follows, not to the body. Parts can
// therefore be strung together directly, and the caller adds "--XyZ--" to end the form.
std::string part(const std::string& disposition, const std::string& body) {
    return "--XyZ\r\nContent-Disposition: form-data; " + disposition + "\r\nContent-Type: text/plain\r\n\r\n" + body + "\r\n";
}

// Stops at the first error from feed; finish runs only after the whole body has gone in, and it is
// what can notice a missing closing boundary. The last piece may be shorter, as substr clips it.
// The piece size must not be 0, or the loop would never advance.
Result<void> feed_in_pieces(MultipartReader& reader, const std::string& body, size_t piece) {
    for (size_t i = 0; i < body.size(); i += piece) TRY_VOID(reader.feed(std::string_view(body).substr(i, piece)));
    return reader.finish();
}

}  // namespace

TEST(ApiRules, MultipartReaderAcrossPieceBoundaries) {
    // Bodies that hold near-delimiters ("\r\n--XY") must come through whole, however they are cut.
    const std::string file_bytes = std::string("RIFF\r\n--XY\r\n--Xy\0end\r\n-", 24);
    const std::string body = "preamble\r\n" + part(R"(name="model")", "apple") +
                             part(R"(name="file"; filename="dir\\memo \"1\".m4a")", file_bytes) + "--XyZ--\r\nepilogue";
    // Size 1 cuts inside every delimiter, 2 and 7 cut at shifting places, and 100000 hands over
    // the whole body in one call. The results must be the same each time, with the preamble and
    // epilogue dropped.
    for (size_t piece : {1, 2, 7, 64, 100000}) {
        RecordingSink sink;
        MultipartReader reader("XyZ", sink);
        ASSERT_TRUE(feed_in_pieces(reader, body, piece)) << piece;
        ASSERT_EQ(sink.parts.size(), 2u);
        EXPECT_EQ(sink.parts[0].first.name, "model");
        EXPECT_EQ(sink.parts[0].second, "apple");
        // Backslash escapes in the quoted file name are undone, but the folder in front is kept:
        // the reader reports the name as sent and leaves any clean-up to its user.
        EXPECT_EQ(sink.parts[1].first.filename, "dir\\memo \"1\".m4a");
        EXPECT_EQ(sink.parts[1].second, file_bytes) << piece;
    }

    struct Bad { std::string body; std::string error; };
    std::string many;
    for (int i = 0; i < 17; ++i) many += part("name=\"f" + std::to_string(i) + "\"", "x");
    // Each row breaks one rule: 17 parts where 16 are allowed, a header of over 9000 bytes against
    // 8192, a body without its closing line, and a header without a colon. Feeding 5 bytes at a
    // time means that the limits must hold across calls and not just within one piece.
    for (const auto& c : std::vector<Bad>{
             {many + "--XyZ--", "the form has more than 16 parts"},
             {"--XyZ\r\nX-Long: " + std::string(9000, 'a') + "\r\n\r\nx\r\n--XyZ--", "the headers of a part are longer than 8 KiB"},
             {part("name=\"a\"", "x"), "the form ended before its closing boundary"},
             {"--XyZ\r\nno colon here\r\n\r\nx\r\n--XyZ--", "a part has a malformed header line"}}) {
        RecordingSink sink;
        MultipartReader reader("XyZ", sink);
        auto r = feed_in_pieces(reader, c.body, 5);
        ASSERT_FALSE(r) << c.error;
        EXPECT_EQ(r.error().message, c.error);
    }

    struct Type { std::string value; std::optional<std::string> boundary; };
    // The media type is matched in any case and other parameters may come first. A quoted boundary
    // may hold spaces, but not as its last character; an unquoted one ends at the semicolon. 71
    // characters is one more than the multipart standard allows, and a brace is not a boundary
    // character.
    for (const auto& c : std::vector<Type>{{"multipart/form-data; boundary=abc", "abc"},
                                           {"Multipart/Form-Data; charset=x; boundary=\"a b'(c)\"", "a b'(c)"},
                                           {"multipart/form-data; boundary=" + std::string(71, 'a'), std::nullopt},
                                           {"multipart/form-data; boundary=\"ends \"", std::nullopt},
                                           {"multipart/form-data; boundary=a;b", "a"},
                                           {"multipart/form-data; boundary=a{b", std::nullopt},
                                           {"multipart/form-data", std::nullopt},
                                           {"application/json; boundary=abc", std::nullopt}}) {
        auto b = form_boundary(c.value);
        // Turns a failed result into an empty optional, so that refused values can be compared
        // with the table directly.
        EXPECT_EQ(b ? std::optional<std::string>(*b) : std::nullopt, c.boundary) << c.value;
    }
}

TEST(ApiRules, RepliesAreCompactWithSortedMembers) {
    // Members are sorted at every depth, also in objects inside arrays, while the array itself
    // keeps its order. Non-ASCII text stays as UTF-8 and is not escaped.
    Json value{{"z", 1}, {"a", Json{{"y", true}, {"b", nullptr}}}, {"m", Json::array({Json{{"k", 0.1}, {"c", "é"}}})}};
    EXPECT_EQ(sorted_json(value), R"({"a":{"b":null,"y":true},"m":[{"c":"é","k":0.1}],"z":1})");
    auto err = api_error_reply(502, "unknown model x");
    EXPECT_EQ(err.status, 502);
    EXPECT_EQ(err.body, R"({"error":{"message":"unknown model x","type":"invalid_request_error"}})");
}

TEST(ApiRules, SpeechAndEmbeddingRequests) {
    TempHome home;
    TestApp t;
    struct Case { Json body; std::optional<std::string> voice; std::optional<std::uint32_t> speaker; std::optional<float> rate; };
    // The rates fit half the speed, held between 0.1 and 1.0: 1 gives 0.5, 3 would give 1.5 and
    // becomes 1.0, 0.1 would give 0.05 and becomes 0.1. With the model py-tts, 1.5 is passed on as
    // it is. The voice "alloy" counts as none, but "Alloy" is kept. A voice that reads as a number
    // also sets the speaker, unless it is negative or, like 4294967296, one too large for 32 bits.
    for (const auto& c : std::vector<Case>{
             {{{"input", "hi"}, {"voice", "alloy"}}, std::nullopt, std::nullopt, std::nullopt},
             {{{"input", "hi"}, {"voice", "2"}, {"speed", 1}}, "2", 2u, 0.5f},
             {{{"input", "hi"}, {"voice", "+7"}, {"speed", 3}}, "+7", 7u, 1.0f},
             {{{"input", "hi"}, {"voice", "-2"}, {"speed", 0.1}}, "-2", std::nullopt, 0.1f},
             {{{"input", "hi"}, {"voice", "Alloy"}}, "Alloy", std::nullopt, std::nullopt},
             {{{"input", "hi"}, {"voice", 3}}, std::nullopt, std::nullopt, std::nullopt},
             {{{"input", "hi"}, {"voice", "4294967296"}}, "4294967296", std::nullopt, std::nullopt},
             {{{"input", " hi "}, {"model", "py-tts"}, {"speed", 1.5}}, std::nullopt, std::nullopt, 1.5f}}) {
        auto r = read_speech_request(t.app(), c.body);
        ASSERT_TRUE(std::holds_alternative<SpeechRequest>(r)) << c.body.dump();
        auto& s = std::get<SpeechRequest>(r);
        EXPECT_EQ(s.voice, c.voice) << c.body.dump();
        EXPECT_EQ(s.speaker, c.speaker) << c.body.dump();
        EXPECT_EQ(s.rate, c.rate) << c.body.dump();
        EXPECT_EQ(s.text, c.body["input"].get<std::string>());
    }
    // Blank text, a value that is not a string and a body that is not an object all get the same
    // reply.
    for (Json bad : {Json{{"input", "   "}}, Json{{"input", 5}}, Json::array()}) {
        auto r = read_speech_request(t.app(), bad);
        ASSERT_TRUE(std::holds_alternative<ApiReply>(r));
        EXPECT_EQ(std::get<ApiReply>(r).body, api_error_reply(400, "missing 'input'").body);
    }

    // The WAV goes out whole and no scratch file stays, whether the engine succeeds or fails.
    auto ok = speech_reply(t.app(), Json{{"input", "hi"}}, [](App&, const SpeechRequest&, const fs::path& wav) -> Result<void> {
        write_text(wav, "RIFFdata");
        return {};
    });
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.content_type, "audio/wav");
    EXPECT_EQ(ok.body, "RIFFdata");
    auto failed = speech_reply(t.app(), Json{{"input", "hi"}}, [](App&, const SpeechRequest&, const fs::path&) -> Result<void> {
        return fail("no voice");
    });
    EXPECT_EQ(failed.status, 502);
    EXPECT_TRUE(fs::is_empty(*scratch_dir()));

    std::vector<std::string> asked;
    // Returns the same two vectors whatever it is given, so even the single input "a" below yields
    // two entries. Every call overwrites asked, which therefore has to be checked before the next
    // one.
    auto embed = [&](const std::vector<std::string>& texts) -> Result<std::vector<std::vector<float>>> {
        asked = texts;
        return std::vector<std::vector<float>>{{1.0f, NAN}, {0.5f, -2.0f}};
    };
    auto list = embeddings_reply(Json{{"input", Json::array({1, "a", nullptr, "b"})}, {"model", "text-embedding-3-small"}},
                                 "model.embed", embed);
    // Entries that are not strings are left out, and the indexes in the reply count only what was
    // kept. The reply names the model that was passed in, not the one the client asked for.
    EXPECT_EQ(asked, (std::vector<std::string>{"a", "b"}));
    // JSON has no NaN, so that component is written as null.
    EXPECT_EQ(list.body, R"({"data":[{"embedding":[1.0,null],"index":0,"object":"embedding"},)"
                         R"({"embedding":[0.5,-2.0],"index":1,"object":"embedding"}],"model":"model.embed","object":"list",)"
                         R"("usage":{"prompt_tokens":0,"total_tokens":0}})");
    // What OpenAI clients ask for by default: little-endian float32 bytes in base64.
    auto b64 = parse_json(embeddings_reply(Json{{"input", "a"}, {"encoding_format", "base64"}}, "m", embed).body);
    // The eight bytes are 00 00 80 3F for 1.0 and 00 00 C0 7F for NaN, which can be carried here
    // because the bits are copied and not printed as a number.
    EXPECT_EQ((*b64)["data"][0]["embedding"], "AACAPwAAwH8=");
    EXPECT_EQ((*b64)["data"][1]["embedding"], "AAAAPwAAAMA=");
    for (Json bad : {Json{{"input", Json::array()}}, Json{{"input", Json::object()}}, Json("a")})
        EXPECT_EQ(embeddings_reply(bad, "m", embed).status, 400) << bad.dump();
}

// Every module declares its own routes: the table holds each once, in the description's order,
// and refuses a method and path declared a second time.
TEST(ApiRules, RouteTableFromTheRegisteredRoutes) {
    auto registered = collect_modules().api_routes;
    auto table = RouteTable::make(registered);
    ASSERT_TRUE(table) << table.error().message;
    std::vector<std::string> paths;
    for (const auto& r : table->routes()) paths.push_back(r.path);
    // The comparison is exact, so adding, removing or moving a route means changing this list as
    // well.
    EXPECT_EQ(paths, (std::vector<std::string>{
                         "/", "/v1/models", "/v1/chat/completions", "/v1/audio/transcriptions", "/v1/audio/speech",
                         "/v1/embeddings", "/harlum/convert", "/harlum/pdf", "/harlum/extract", "/harlum/screen-record",
                         "/harlum/summarize", "/harlum/templates", "/harlum/snippets/expand", "/harlum/text/code",
                         "/harlum/privacy", "/harlum/upscale"}));
    // HEAD is found although the path is declared for another method, and the head flag tells the
    // caller so. A known path with the wrong method gets a result of its own, so it can be
    // answered differently from an unknown path.
    auto head = table->find("HEAD", "/harlum/templates");
    EXPECT_EQ(head.match, RouteMatch::Found);
    EXPECT_TRUE(head.head);
    EXPECT_EQ(table->find("GET", "/harlum/pdf").match, RouteMatch::WrongMethod);

    auto handler = [](App&, const Json&) { return api_json_reply(Json::object()); };
    for (auto twice : {ApiRoute{"GET", "/v1/models", 20, handler}, ApiRoute{"POST", "/harlum/pdf", 21, handler}}) {
        // Starts from a fresh copy each time, so that the table is refused for this one duplicate
        // and not for the one tried before.
        auto again = registered;
        again.push_back(twice);
        auto refused = RouteTable::make(again);
        ASSERT_FALSE(refused) << twice.path;
        EXPECT_TRUE(refused.error().is(ErrorKind::exists)) << refused.error().message;
    }
}
