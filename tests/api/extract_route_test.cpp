// Data extraction for other programs and for watched folders: the extract route against the real
// server and the "extract" automation action, both on a generated PDF read by the real trellick.
#include <gtest/gtest.h>

#include "api/raw_http.hpp"
#include "support/pdf_fixtures.hpp"
#include "support/support.hpp"

using namespace harlum;
using namespace harlum::test;

namespace {

// Two columns, far apart, on three lines.
void write_table(const fs::path& path) {
    FixturePage page;
    const char* rows[][2] = {{"Lamp", "12.50"}, {"Desk", "80.00"}, {"Chair", "45.90"}};
    // The lines stand at y 80, 110 and 140, with the names at x 72 and the amounts at x 360. No
    // line holds column titles, which the expected header and row count below depend on.
    double y = 80;
    for (const auto& row : rows) {
        page.texts.push_back({row[0], 72, y, 16});
        page.texts.push_back({row[1], 360, y, 16});
        y += 30;
    }
    write_text_pdf(path, {page});
}

}  // namespace

TEST(ExtractRoute, AnswersTheResultOrTheError) {
    TempHome home;
    TestApp t;
    // Port 0 leaves the choice of a port to the system; the one really in use is read from
    // "running".
    auto status = t.call("api_apply", Json{{"enabled", true}, {"port", 0}, {"regenerate", false}});
    ASSERT_TRUE(status) << status.error().message;
    auto port = (*status)["running"].get<std::uint16_t>();
    auto token = (*status)["token"].get<std::string>();
    auto post = [&](const std::string& body) {
        auto r = raw_request(port, "POST /harlum/extract HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
                                       "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                                       "\r\n\r\n" + body);
        // An ASSERT can't be used in a lambda that returns a value, so a failed exchange is noted
        // here and an empty reply returned, whose status the caller's own check then refuses.
        EXPECT_TRUE(r);
        return r.value_or(RawReply{});
    };
    TempDir dir;
    write_table(dir / "desk.pdf");

    // No mode means table mode; a mode that is not a string too.
    for (const auto& mode : {Json(), Json(5)}) {
        Json request{{"inputs", (dir / "desk.pdf").string()}, {"out_dir", (dir / "csv").string()}};
        // The null round leaves the key out of the request altogether; the other sends the number
        // 5.
        if (!mode.is_null()) request["mode"] = mode;
        auto r = post(request.dump());
        ASSERT_EQ(r.status, 200) << r.body;
        auto body = parse_json(r.body).value();
        EXPECT_EQ(body["mode"], "table");
        EXPECT_EQ(body["rows"], 3);
        // With no titles on the page the columns are numbered, and all three lines count as rows.
        // These made-up titles are answered here but don't appear in the CSV read below.
        EXPECT_EQ(body["header"], Json({"Column 1", "Column 2"}));
        // The preview counts from zero, so entry 1 is the second line of the page.
        EXPECT_EQ(body["preview"][1], Json({"Desk", "80.00"}));
        EXPECT_EQ(body["note"], "3 rows × 2 columns");
        EXPECT_EQ(read_text(body["file"].get<std::string>()), "Lamp,12.50\nDesk,80.00\nChair,45.90\n");
    }
    EXPECT_TRUE(fs::exists(dir / "csv" / "desk.csv"));
    // Both rounds write to the same folder from the same PDF, so the second result takes a
    // numbered name and the first file is kept.
    EXPECT_TRUE(fs::exists(dir / "csv" / "desk 2.csv"));

    struct Case {
        Json request;
        int status;
        std::string message;
    };
    // Requests without usable inputs get 400; those that are well formed but whose extraction
    // fails get 422 with the reason. The statement case reuses the table, which has amounts but no
    // dates.
    const Case cases[] = {
        {Json{{"inputs", Json::array()}}, 400, "needs 'inputs'"},
        {Json{{"inputs", 7}}, 400, "needs 'inputs'"},
        {Json{{"inputs", {(dir / "desk.pdf").string()}}, {"mode", "statement"}}, 422,
         "no dated lines with amounts were found; is this a bank statement?"},
        {Json{{"inputs", (dir / "gone.png").string()}}, 422, (dir / "gone.png").string() + " does not exist"},
    };
    for (const auto& c : cases) {
        auto r = post(c.request.dump());
        EXPECT_EQ(r.status, c.status) << c.request.dump();
        auto body = parse_json(r.body);
        ASSERT_TRUE(body) << r.body;
        EXPECT_EQ((*body)["error"]["message"], c.message);
    }
}

// No output folder is given here, unlike in the route's test, so the CSV lands next to the PDF
// under the same stem, space included.
TEST(ExtractAction, WritesTheTableBesideTheFile) {
    TempHome home;
    TestApp t;
    write_table(home / "Desk order.pdf");
    auto r = t.call("automations_run", {{"path", (home / "Desk order.pdf").string()}, {"action", "extract"}});
    ASSERT_TRUE(r) << r.error().message;
    // The action answers with the path of the written file as a plain string, not with an object
    // like the route's.
    EXPECT_EQ(*r, (home / "Desk order.csv").string());
    EXPECT_EQ(read_text(home / "Desk order.csv"), "Lamp,12.50\nDesk,80.00\nChair,45.90\n");

    // This file is never created, so the error is about its absence and not about its type.
    auto bad = t.call("automations_run", {{"path", (home / "notes.txt").string()}, {"action", "extract"}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, (home / "notes.txt").string() + " does not exist");
}
