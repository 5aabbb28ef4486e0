// The conversion route against the real server, where the work is done in Harlum itself rather
// than by a helper: a client that hangs up on a conversion to DOCX stops it, and nothing is left
// in the output folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <thread>

#include "api/raw_http.hpp"
#include "app/app.hpp"
#include "base/tasks.hpp"
#include "support/support.hpp"

using namespace harlum;
using namespace harlum::test;

namespace {

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
    return names;
}

bool requests_at_work(App& app) {
    auto running = app.tasks().running();
    return std::ranges::find(running, std::string("local API request")) != running.end();
}

template <class Done>
bool wait_for(Done done, std::chrono::seconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace

TEST(ConvertRoute, AClientThatHangsUpStopsItsDocx) {
    TempHome home;
    TestApp t;
    auto status = t.call("api_apply", Json{{"enabled", true}, {"port", 0}, {"regenerate", false}});
    ASSERT_TRUE(status) << status.error().message;
    auto port = (*status)["running"].get<std::uint16_t>();
    auto token = (*status)["token"].get<std::string>();

    // Some 40 MB of varied text: packing it takes seconds, far longer than the server takes to
    // notice a client gone.
    const fs::path doc = home / "long.md";
    const fs::path out = home / "out";
    fs::create_directories(out);
    const char* words[] = {"harbour", "lantern", "quiet", "ledger", "orchard", "signal", "copper", "meadow", "# Part", "- item"};
    std::string text;
    std::uint32_t x = 12345;
    while (text.size() < (40u << 20)) {
        for (int w = 0; w < 12; ++w) {
            x = x * 1103515245u + 12345u;
            text += words[(x >> 16) % std::size(words)];
            text += ' ';
            text += std::to_string(x % 997);
            text += ' ';
        }
        text += '\n';
    }
    write_text(doc, text);

    const std::string body = Json{{"inputs", doc.string()}, {"target", "docx"}, {"out_dir", out.string()}}.dump();
    {
        RawConnection client(port);
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(client.send("POST /harlum/convert HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
                                "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\n\r\n" + body));
        // The output appears only when whole, so the client leaves while the job is at work:
        // reading and packing the text take tens of seconds.
        ASSERT_TRUE(wait_for([&] { return requests_at_work(t.app()); }, std::chrono::seconds(120))) << "the job began";
        std::this_thread::sleep_for(std::chrono::seconds(2));
    }  // the client hangs up
    const auto hung_up = std::chrono::steady_clock::now();
    // Once the request's job has ended, whatever it was going to write is on disk.
    ASSERT_TRUE(wait_for([&] { return !requests_at_work(t.app()); }, std::chrono::seconds(120)));
    std::cout << "stopped " << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - hung_up).count()
              << " ms after the client hung up\n";
    EXPECT_EQ(names_in(out), std::vector<std::string>{});
}
