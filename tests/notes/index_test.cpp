#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <thread>

#include "app/settings.hpp"
#include "base/instrumented.hpp"
#include "base/json.hpp"
#include "documents/office_fixtures.hpp"
#include "engines/install.hpp"
#include "notes/embed.hpp"
#include "notes/embed_fixtures.hpp"
#include "notes/index.hpp"
#include "notes/semantic.hpp"
#include "notes/vault_fixture.hpp"
#include "support/pdf_fixtures.hpp"
#include "support/chat_fixture.hpp"

using namespace harlum;
using namespace harlum::notes;
using namespace harlum::test;

namespace {

std::vector<size_t> sizes(const std::vector<std::string>& chunks) {
    std::vector<size_t> out;
    for (const auto& c : chunks) out.push_back(c.size());
    return out;
}

struct IndexedVault : VaultFixture {
    IndexedVault() {
        install_onnx_engine();
        install_embed_pack("model.embed-bge-small", "masked-sum");
    }
    Json update() { return ok("notes_index"); }
    Index file() { return *parse_index(read_text(*notes_index_path())); }
};

}  // namespace

TEST(NotesIndex, ChunksParagraphsAndCutsLongOnes) {
    std::string p400(400, 'a');
    struct Case {
        std::string text;
        std::vector<size_t> sizes;
    };
    std::vector<Case> cases = {
        {std::string(1400, 'x'), {1400}},
        {std::string(1401, 'x'), {1200, 201}},
        {std::string(3000, 'x'), {1200, 1200, 600}},
        {p400 + "\n\n" + p400 + "\n\n" + p400, {802, 400}},
        {"\n\n   \n\n", {}},
        {"  one  \n\n\n\ntwo\n  \n", {8}},
        {"one\n  \ntwo", {10}},  // a line of spaces does not split
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 20));
        EXPECT_EQ(sizes(chunk_note_text(c.text)), c.sizes);
    }
    // A cut through a two-byte character leaves a replacement character on both sides.
    std::string accented = std::string(1199, 'x') + "\xc3\xa9" + std::string(300, 'y');
    auto chunks = chunk_note_text(accented);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_TRUE(chunks[0].ends_with("x\xef\xbf\xbd"));
    EXPECT_TRUE(chunks[1].starts_with("\xef\xbf\xbdy"));
}

TEST(NotesIndex, FileFormatIsExactAndStrict) {
    Index index;
    index.backend = "model.embed-bge-small";
    index.dim = 3;
    index.mtimes = {{"b.md", 20}, {"A.md", 10}, {"file:/x/\"q\".txt", 30}};
    index.chunks = {{"A.md", "Ä \"t\"", "line\nnext", {0.1f, -1e-7f, std::numeric_limits<float>::quiet_NaN()}},
                    {"b.md", "b", "", {1.0f, 0.0f, -0.5f}}};
    std::string text = serialize_index(index);
    EXPECT_EQ(text,
              "{\"backend\":\"model.embed-bge-small\",\"dim\":3,\"mtimes\":{\"A.md\":10,\"b.md\":20,\"file:/x/\\\"q\\\".txt\":30},"
              "\"chunks\":[{\"rel\":\"A.md\",\"title\":\"Ä \\\"t\\\"\",\"text\":\"line\\nnext\",\"vec\":[0.1,-1e-07,null]},"
              "{\"rel\":\"b.md\",\"title\":\"b\",\"text\":\"\",\"vec\":[1,0,-0.5]}]}");
    auto back = parse_index(text);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(back->mtimes, index.mtimes);
    EXPECT_EQ(back->chunks[0].vec[0], 0.1f);
    EXPECT_EQ(back->chunks[0].vec[1], -1e-7f);
    EXPECT_TRUE(std::isnan(back->chunks[0].vec[2]));
    EXPECT_EQ(serialize_index(*back), text);

    for (const char* bad : {R"({"backend":"a","backend":"b","dim":0,"mtimes":{},"chunks":[]})",
                            R"({"backend":"a","dim":0,"mtimes":{"x":1,"x":2},"chunks":[]})",
                            R"({"backend":"a","dim":0,"mtimes":{},"chunks":[{"rel":"x","title":"t","text":"","vec":["1"]}]})",
                            R"({"backend":"a","dim":0,"mtimes":{},"chunks":[)", "[]",
                            R"({"backend":"a","dim":0,"mtimes":{},"chunks":[]} {})",
                            R"({"backend":"a","dim":0,"mtimes":{"x":-1},"chunks":[]})",
                            R"({"backend":"a","dim":0,"mtimes":{"x":1.5},"chunks":[]})",
                            R"({"backend":1,"dim":0,"mtimes":{},"chunks":[]})",
                            R"({"dim":0,"mtimes":{},"chunks":[]})",
                            R"({"backend":"a","dim":0,"mtimes":{},"chunks":[{"rel":"x","title":"t","vec":[]}]})",
                            R"({"backend":"a","dim":0,"mtimes":{},"chunks":[{"rel":"x","title":"t","text":"","vec":[[1]]}]})",
                            R"({"backend":"a","dim":0,"mtimes":{},"chunks":[1]})",
                            R"({"backend":"a","dim":0,"mtimes":[],"chunks":[]})",
                            R"({"backend":"a","x":{"y":1,"y":2},"dim":0,"mtimes":{},"chunks":[]})"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parse_index(bad));
    }
    // Members it does not know, whatever they hold, are passed over; a `dim` that is no count is
    // not used.
    auto lenient = parse_index(R"({"x":[{"a":[1,null]},true],"backend":"a","dim":"3","mtimes":{"m.md":7},)"
                               R"("chunks":[{"rel":"m.md","more":{"b":[]},"title":"t","text":"s","vec":[1,-2,0.5]}],"y":null})");
    ASSERT_TRUE(lenient) << lenient.error().message;
    EXPECT_EQ(lenient->dim, 0u);
    EXPECT_EQ(lenient->mtimes.at("m.md"), 7u);
    ASSERT_EQ(lenient->chunks.size(), 1u);
    EXPECT_EQ(lenient->chunks[0].vec, (Vector{1.0f, -2.0f, 0.5f}));

    // Strings are written as the JSON library writes them; bytes that are not UTF-8 are replaced.
    Index odd;
    odd.chunks = {{"a\\b", "\x01\x7f\t", "bad \xff end", {}}};
    auto written = serialize_index(odd);
    std::string want = "\"rel\":\"a\\\\b\",\"title\":\"\\u0001\x7f\\t\",\"text\":\"bad \xef\xbf\xbd end\"";
    EXPECT_NE(written.find(want), std::string::npos) << written;
}

// A real vault, the fixture embedding pack and the real runtime.
TEST(NotesIndex, UpdatesIncrementally) {
    IndexedVault v;
    v.note("Inbox/Apple.md", "---\ntags: [food]\n---\n# Apple pie\n\napple pie recipe flour", 1000);
    v.note("Inbox/Train.md", "train ticket berlin\n\nparis train", 1000);
    v.note("Daily/Empty.md", "---\ntitle: Nothing\n---\n\n\n", 1000);
    EXPECT_EQ(v.update(), (Json{{"backend", "model.embed-bge-small"}, {"notes", 3}, {"chunks", 2}, {"reindexed", 3}}));
    auto first = v.file();
    auto apple = std::find_if(first.chunks.begin(), first.chunks.end(), [](const Chunk& c) { return c.rel == "Inbox/Apple.md"; });
    ASSERT_NE(apple, first.chunks.end());
    EXPECT_EQ(apple->text, "# Apple pie\n\napple pie recipe flour");
    EXPECT_EQ(apple->title, "Apple pie");
    EXPECT_EQ(first.dim, 4u);
    EXPECT_EQ(v.update()["reindexed"], 0);

    // A new time re-embeds even the same text; a deleted note loses its chunks and time.
    v.note("Inbox/Train.md", "train ticket berlin\n\nparis train", 2000);
    fs::remove(v.root / "Inbox/Apple.md");
    EXPECT_EQ(v.update(), (Json{{"backend", "model.embed-bge-small"}, {"notes", 2}, {"chunks", 1}, {"reindexed", 1}}));
    EXPECT_FALSE(v.file().mtimes.contains("Inbox/Apple.md"));

    // Index folders: text, web pages, PDFs and office files are read, a damaged PDF and other
    // kinds are left out, deep folders and hidden entries are not entered.
    TempDir docs;
    write_text(docs / "plan.TXT", "budget plan");
    write_text(docs / "page.html", "<html><head><title>T</title><script>x()</script></head><body><h1>Soup</h1><p>bread</p></body></html>");
    write_text(docs / "report.pdf", "%PDF-1.4");
    write_text_pdf(docs / "letter.pdf", {words_page(1)});
    write_text(docs / "memo.docx", docx_of(paragraph("minutes of the meeting")));
    write_text(docs / "notes.markdown", "not indexed");
    write_text(docs / ".hidden/a.txt", "hidden");
    write_text(docs / "1/2/3/near.txt", "near");
    write_text(docs / "1/2/3/4/far.txt", "far");
    set_setting(**settings_store(v.t.app()), "index_folders", Json::array({docs.path().string() + "/", "/no/such/folder"}));
    auto stats = v.update();
    EXPECT_EQ(stats["notes"], 7);
    auto index = v.file();
    EXPECT_TRUE(index.mtimes.contains("file:" + (docs / "plan.TXT").string()));
    EXPECT_TRUE(index.mtimes.contains("file:" + (docs / "1/2/3/near.txt").string()));
    EXPECT_FALSE(index.mtimes.contains("file:" + (docs / "report.pdf").string()));
    EXPECT_FALSE(index.mtimes.contains("file:" + (docs / "1/2/3/4/far.txt").string()));
    auto page = std::find_if(index.chunks.begin(), index.chunks.end(), [](const Chunk& c) { return c.title == "page.html"; });
    ASSERT_NE(page, index.chunks.end());
    EXPECT_EQ(page->text, "# Soup\n\nbread");
    auto memo = std::find_if(index.chunks.begin(), index.chunks.end(), [](const Chunk& c) { return c.title == "memo.docx"; });
    ASSERT_NE(memo, index.chunks.end());
    EXPECT_EQ(memo->text, "# memo\n\nminutes of the meeting");
    EXPECT_TRUE(index.mtimes.contains("file:" + (docs / "letter.pdf").string()));

    // Another embedder rebuilds everything.
    install_embed_pack("model.embed-arctic-xs", "first-token");
    ASSERT_TRUE(remove_pack("model.embed-bge-small"));
    auto switched = v.update();
    EXPECT_EQ(switched["backend"], "model.embed-arctic-xs");
    EXPECT_EQ(switched["reindexed"], switched["notes"]);
}

// Rewriting the index is what made an unchanged update slow with a large document: an update
// that changes nothing leaves the file alone, and one that drops a note writes it.
TEST(NotesIndex, AnUnchangedUpdateWritesNothing) {
    IndexedVault v;
    v.note("Inbox/a.md", "apple", 1000);
    v.note("Inbox/b.md", "pear", 1000);
    TempDir docs;
    std::string big;
    for (int i = 0; big.size() < (2u << 20); ++i) big += "paragraph " + std::to_string(i) + " of a long text\n\n";
    write_text(docs / "big.txt", big);
    set_setting(**settings_store(v.t.app()), "index_folders", Json::array({docs.path().string()}));
    v.update();
    auto identity = [&] {
        struct stat st{};
        EXPECT_EQ(::stat(notes_index_path()->c_str(), &st), 0);
        return std::pair{st.st_ino, st.st_mtim.tv_nsec + st.st_mtim.tv_sec * 1000000000LL};
    };
    auto before = identity();
    EXPECT_EQ(v.update()["reindexed"], 0);
    EXPECT_EQ(identity(), before);

    fs::remove(v.root / "Inbox/b.md");
    EXPECT_EQ(v.update()["notes"], 2);
    EXPECT_NE(identity(), before);
    EXPECT_FALSE(v.file().mtimes.contains("Inbox/b.md"));
}

TEST(NotesIndex, ConcurrentUpdatesLeaveOneWholeFile) {
    IndexedVault v;
    for (int i = 0; i < 12; ++i) v.note("Inbox/n" + std::to_string(i) + ".md", "cat sat on the mat " + std::to_string(i));
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            if (!update_notes_index(v.t.app())) ++failures;
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures, 0);
    auto index = v.file();
    EXPECT_EQ(index.mtimes.size(), 12u);
    EXPECT_EQ(index.chunks.size(), 12u);  // each note once, not once per update
    EXPECT_EQ(v.update()["reindexed"], 0);
}

// Dropping the chunks of each changed note with its own pass over the index made an update cost
// changed notes × all chunks, and every note's text was held until the end: an update now looks
// at each stored chunk once and takes in the text of the changed files only.
TEST(NotesIndex, AnUpdateWorksOnWhatChangedOnly) {
    IndexedVault v;
    auto two_chunks = [](int i, char c) { return std::string(500, c) + " " + std::to_string(i) + "\n\n" + std::string(500, 'y'); };
    const int notes = 40;
    for (int i = 0; i < notes; ++i) v.note("F" + std::to_string(i / 10) + "/n" + std::to_string(i) + ".md", two_chunks(i, 'a'), 1000);
    IndexWork built;
    ASSERT_TRUE(update_notes_index(v.t.app(), &built));
    EXPECT_EQ(built.texts_read, 40u);
    EXPECT_EQ(built.embed_calls, 40u);
    auto before = v.file();
    ASSERT_EQ(before.chunks.size(), 80u);

    // Three notes changed and one gone: one look at each stored chunk, three texts, three calls.
    std::vector<std::string> changed = {"F0/n3.md", "F2/n25.md", "F3/n39.md"};
    for (const auto& rel : changed) v.note(rel, two_chunks(7, 'b'), 2000);
    fs::remove(v.root / "F1/n12.md");
    IndexWork work;
    auto stats = update_notes_index(v.t.app(), &work);
    ASSERT_TRUE(stats) << stats.error().message;
    EXPECT_EQ(work.texts_read, 3u);
    EXPECT_EQ(work.embed_calls, 3u);
    EXPECT_EQ(work.chunks_visited, 80u);
    EXPECT_EQ(stats->reindexed, 3u);
    EXPECT_EQ(stats->notes, 39u);

    // The kept chunks stay in their order, the changed notes' chunks come after them.
    auto after = v.file();
    ASSERT_EQ(after.chunks.size(), 78u);
    std::vector<std::string> kept;
    for (const auto& c : before.chunks)
        if (c.rel != "F1/n12.md" && std::ranges::find(changed, c.rel) == changed.end()) kept.push_back(c.text);
    for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(after.chunks[i].text, kept[i]);
    std::set<std::string> tail;
    for (std::size_t i = kept.size(); i < after.chunks.size(); ++i) {
        tail.insert(after.chunks[i].rel);
        EXPECT_EQ(after.chunks[i].text.front(), i % 2 == 0 ? 'b' : 'y');
    }
    EXPECT_EQ(tail, std::set<std::string>(changed.begin(), changed.end()));

    IndexWork idle;
    ASSERT_TRUE(update_notes_index(v.t.app(), &idle));
    EXPECT_EQ(idle.texts_read, 0u);
    EXPECT_EQ(idle.embed_calls, 0u);
}

TEST(NotesSearch, RanksAndAnswersWithSources) {
    IndexedVault v;
    EXPECT_EQ(v.ok("notes_semantic_search", Json{{"query", "apple"}}), Json::array());  // no index yet
    v.note("Inbox/Apple.md", "apple pie recipe", 1000);
    v.note("Inbox/Garden.md", "garden tomatoes water", 1000);
    v.note("Inbox/Train.md", "train ticket berlin", 1000);
    v.update();
    auto hits = v.ok("notes_semantic_search", Json{{"query", "apple pie recipe"}});
    ASSERT_EQ(hits.size(), 3u);
    EXPECT_EQ(hits[0]["rel"], "Inbox/Apple.md");
    EXPECT_FLOAT_EQ(hits[0]["score"].get<float>(), 1.0f);
    EXPECT_GE(hits[1]["score"].get<float>(), hits[2]["score"].get<float>());
    EXPECT_EQ(v.ok("notes_semantic_search", Json{{"query", "apple"}, {"k", 1}}).size(), 1u);
    EXPECT_EQ(v.ok("notes_semantic_search", Json{{"query", "apple"}, {"k", 0}}), Json::array());
    EXPECT_EQ(v.ok("notes_semantic_search", Json{{"query", "   "}}), Json::array());

    // A question: the fixture language server records the exact messages and streams the answer.
    ChatFixtureServer server;
    server.push(sse_answer({"Bake ", "it [1]."}));
    server.push(sse_answer({"Scoped."}));
    use_fixture_server(v.t.app(), "model.lfm25-1.2b", server.port());
    auto answer = v.ok("notes_ask", Json{{"requestId", "q1"}, {"model", "model.lfm25-1.2b"}, {"question", "apple pie recipe"}});
    EXPECT_EQ(answer["answer"], "Bake it [1].");
    EXPECT_EQ(answer["steps"], Json::array({"indexed", "searched \u00b7 3 sources"}));
    ASSERT_EQ(answer["sources"].size(), 3u);
    EXPECT_EQ(answer["sources"][0]["rel"], "Inbox/Apple.md");
    auto body = server.bodies().at(0);
    EXPECT_EQ(body["messages"][0]["content"], kAskSystemPrompt);
    std::string user = body["messages"][1]["content"];
    EXPECT_TRUE(user.starts_with("Sources:\n\n[1] Apple (Inbox/Apple.md)\napple pie recipe\n\n[2] ")) << user;
    EXPECT_TRUE(user.ends_with("\n\nQuestion: apple pie recipe")) << user;
    EXPECT_FLOAT_EQ(body["temperature"].get<float>(), 0.2f);
    auto done = v.t.wait_event("chat-done", std::chrono::seconds(5));
    ASSERT_TRUE(done);
    EXPECT_EQ(done->payload, (Json{{"id", "q1"}, {"text", "Bake it [1]."}}));

    // A scope note with no hit comes first with its body; a scope outside the vault is ignored.
    v.note("Trips/Long.md", "# Trip\n\n" + std::string(3000, 'z'), 1000);
    for (int i = 0; i < 6; ++i) v.note("Inbox/More" + std::to_string(i) + ".md", "apple", 1000);
    fs::remove(v.root / "Inbox/Train.md");
    v.update();
    auto scoped = v.ok("notes_ask", Json{{"requestId", "q2"}, {"model", "model.lfm25-1.2b"}, {"question", "apple"},
                                          {"scopeRel", "Trips/Long.md"}});
    EXPECT_EQ(scoped["sources"][0]["rel"], "Trips/Long.md");
    EXPECT_EQ(scoped["sources"][0]["score"], 1.0);
    EXPECT_EQ(scoped["sources"][0]["text"].get<std::string>().size(), 2500u);
    server.push(sse_answer({"x"}));
    auto outside = v.ok("notes_ask", Json{{"requestId", "q3"}, {"model", "model.lfm25-1.2b"}, {"question", "apple"},
                                           {"scopeRel", "../../etc/passwd"}});
    for (const auto& s : outside["sources"]) EXPECT_NE(s["rel"], "../../etc/passwd");
}

// An index that is there but cannot be read is said, not answered as no passages; searches keep
// the index read until the file changes, and see each update.
TEST(NotesSearch, SaysWhenTheIndexCannotBeReadAndFollowsUpdates) {
    IndexedVault v;
    v.note("Inbox/Apple.md", "apple pie recipe", 1000);
    v.update();
    EXPECT_EQ(v.ok("notes_semantic_search", Json{{"query", "apple"}})[0]["rel"], "Inbox/Apple.md");
    v.note("Inbox/Train.md", "train ticket berlin", 1000);
    v.update();
    auto hits = v.ok("notes_semantic_search", Json{{"query", "train ticket berlin"}});
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0]["rel"], "Inbox/Train.md");

    auto path = *notes_index_path();
    std::string whole = read_text(path);
    for (const std::string& damaged : {whole.substr(0, whole.size() / 2), std::string("{\"backend\":\"x\"}")}) {
        write_text(path, damaged);
        auto said = v.error("notes_semantic_search", Json{{"query", "apple"}});
        EXPECT_NE(said.find("the notes index " + path.string() + " could not be read"), std::string::npos) << said;
    }
    // A question brings the index up to date first, which builds it again.
    ChatFixtureServer server;
    server.push(sse_answer({"Bake it [1]."}));
    use_fixture_server(v.t.app(), "model.lfm25-1.2b", server.port());
    auto answer = v.ok("notes_ask", Json{{"requestId", "q"}, {"model", "model.lfm25-1.2b"}, {"question", "apple"}});
    EXPECT_EQ(answer["sources"].size(), 2u);
    fs::remove(path);
    EXPECT_EQ(v.ok("notes_semantic_search", Json{{"query", "apple"}}), Json::array());
}

// An index that parses but contradicts itself lost part of what an update wrote: it is told as
// one that cannot be read, and the next update builds it again. A note that gives no passage, or
// that changed since, has none without that being a contradiction.
TEST(NotesIndex, AnIndexThatContradictsItselfIsBuiltAgain) {
    IndexedVault v;
    v.note("Inbox/Apple.md", "apple pie recipe", 1000);
    v.note("Inbox/Train.md", "train ticket berlin", 1000);
    v.note("Daily/Empty.md", "---\ntitle: Nothing\n---\n\n  \n", 1000);
    ASSERT_EQ(v.update()["chunks"], 2);
    const Index sound = v.file();
    ASSERT_EQ(sound.dim, 4u);
    auto path = *notes_index_path();
    auto drop = [](Index& i, const std::string& rel) { std::erase_if(i.chunks, [&](const Chunk& c) { return c.rel == rel; }); };

    struct Case {
        std::string name;
        std::function<void(Index&)> change;
        std::string why;  // empty: the index is sound
        int reindexed;
    };
    std::vector<Case> cases = {
        {"a vector shorter than the rest", [](Index& i) { i.chunks[0].vec.pop_back(); }, "its vectors are not all of one length (3 and 4 numbers)", 3},
        {"a vector longer than the rest", [](Index& i) { i.chunks[1].vec.push_back(0.5f); }, "its vectors are not all of one length (4 and 5 numbers)", 3},
        {"every vector another length than dim", [](Index& i) { i.dim = 5; }, "its vectors hold 4 numbers where its dim says 5", 3},
        {"no chunks while every note is listed", [](Index& i) { i.chunks.clear(); }, "it lists Inbox/Apple.md as indexed but holds none of its passages", 3},
        {"a listed note without its chunks", [&](Index& i) { drop(i, "Inbox/Train.md"); }, "it lists Inbox/Train.md as indexed but holds none of its passages", 3},
        {"a note without chunks that changed since", [&](Index& i) {
             drop(i, "Inbox/Train.md");
             v.note("Inbox/Train.md", "train ticket berlin", 2000);
         }, "", 1},
        // Ids the walk of the vault does not make are no notes an update keeps, whatever file
        // they would lead to.
        {"listed ids that are no note now", [&](Index& i) {
             for (std::string rel : {"Inbox/Gone.md", "../Outside.md", "Inbox/.old.md"}) {
                 i.mtimes[rel] = 1000;
                 if (rel != "Inbox/Gone.md") v.note(rel, "a text of its own", 1000);
             }
         }, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        v.note("Inbox/Train.md", "train ticket berlin", 1000);
        Index changed = sound;
        c.change(changed);
        write_text(path, serialize_index(changed));
        if (c.why.empty()) {
            EXPECT_EQ(v.ok("notes_semantic_search", Json{{"query", "apple pie recipe"}})[0]["rel"], "Inbox/Apple.md");
        } else {
            auto said = v.error("notes_semantic_search", Json{{"query", "apple"}});
            EXPECT_EQ(said, "the notes index " + path.string() + " could not be read: " + c.why);
        }
        auto updated = v.update();
        EXPECT_EQ(updated["reindexed"], c.reindexed);
        EXPECT_EQ(updated["chunks"], 2);
        EXPECT_EQ(v.update()["reindexed"], 0);
        EXPECT_EQ(v.ok("notes_semantic_search", Json{{"query", "train ticket berlin"}})[0]["rel"], "Inbox/Train.md");
    }
}

// The index of a large vault is read back whatever its size: past a gibibyte (a very wide test
// model makes one from a few thousand notes), an update with nothing changed embeds nothing and
// leaves the file as it is, and a search answers from it.
TEST(NotesIndex, AnIndexPastAGibibyteIsReadBack) {
    if (kInstrumented) GTEST_SKIP() << "the instrumented build reads the smaller indexes of the other tests";
    VaultFixture v;
    install_onnx_engine();
    install_embed_pack("model.embed-bge-small", "wide-32768");
    const auto& words = fixture_vocab();
    const int notes = 3200;
    auto text_of = [&](int i) { return words[5 + i % 59] + " " + words[5 + i / 59 % 59] + " " + words[5 + i * 7 % 59]; };
    for (int i = 0; i < notes; ++i) v.note("F" + std::to_string(i / 100) + "/n" + std::to_string(i) + ".md", text_of(i), 1000);
    auto built = v.ok("notes_index");
    ASSERT_EQ(built["chunks"], notes);
    auto path = *notes_index_path();
    EXPECT_GT(fs::file_size(path), std::uintmax_t{1} << 30);
    auto identity = [&] {
        struct stat st{};
        EXPECT_EQ(::stat(path.c_str(), &st), 0);
        return std::pair{st.st_ino, st.st_mtim.tv_nsec + st.st_mtim.tv_sec * 1000000000LL};
    };
    auto before = identity();

    IndexWork idle;
    auto again = update_notes_index(v.t.app(), &idle);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(again->reindexed, 0u);
    EXPECT_EQ(again->chunks, static_cast<std::uint64_t>(notes));
    EXPECT_EQ(idle.embed_calls, 0u);
    EXPECT_EQ(identity(), before);

    // Reading a gibibyte of index back takes tens of seconds, minutes beside other suites.
    auto searched = v.t.call("notes_semantic_search", Json{{"query", text_of(77)}, {"k", 3}}, std::chrono::minutes(15));
    ASSERT_TRUE(searched) << searched.error().message;
    const auto& hits = *searched;
    ASSERT_EQ(hits.size(), 3u);
    EXPECT_GT(hits[0]["score"].get<float>(), 0.9999f);
}
