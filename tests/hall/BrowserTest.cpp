// The page in a real browser (chromium, headless) while a game is played through callora-hall's own
// pseudo-terminal: the page's script follows the event stream, the HTML alone already shows the
// state, and the page survives a restart of callora-hall. The screenshots are left in the build
// tree (tests/hall/screenshots) for a person to look at.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <csignal>
#include <cstdio>

#include "Browser.h"
#include "CalloraScreens.h"
#include "harness/Patterns.h"

namespace hall_test {
namespace {

// Presses 1 and waits until the panel counts on to `next`.
void call(PtySession& s, int next) {
    s.sendKeys("1");
    const std::string field = next < 10 ? " " + std::to_string(next) : std::to_string(next);
    ASSERT_TRUE(s.waitFor([&] { return s.textAt(9, 36, 2) == field && s.cursorRow() == 16; },
                          "the ordinal " + field));
}

std::string screenshotPath(const std::string& name) {
    return std::string(CALLORA_HALL_SCREENSHOTS) + "/" + name;
}

TEST(HallBrowser, ThePageFollowsTheGameLiveOnATelevisionAndOnAPhone) {
    Hall hall;
    ASSERT_TRUE(e2e::answerToBoard(hall.terminal()));
    Browser tv(1920, 1080, false);
    Browser phone(390, 844, true);
    ASSERT_TRUE(tv.open(hall.url()));
    ASSERT_TRUE(phone.open(hall.url()));
    for (Browser* b : {&tv, &phone}) ASSERT_TRUE(b->waitFor(kBoardOnPage, "||75"));
    ASSERT_TRUE(hall.waitForLog("(2 watching)"));

    // Three calls, made while the pages are open: 42, 39 and 7 at noon.
    for (int next = 2; next <= 4; ++next) call(hall.terminal(), next);
    for (Browser* b : {&tv, &phone}) ASSERT_TRUE(b->waitFor(kBoardOnPage, "7,39,42|B 7|75"));
    EXPECT_EQ(tv.evaluate("document.getElementById('count').textContent"), "3");

    // The latest call takes at least a fifth of a 16:9 screen's height; nothing spills over the
    // edge of either screen.
    const auto share = tv.evaluate(
        "String(document.getElementById('latest').getBoundingClientRect().height / window.innerHeight >= "
        "0.2)");
    EXPECT_EQ(share, "true");
    const std::string fits =
        "String(document.documentElement.scrollWidth <= window.innerWidth && "
        "document.querySelector('[data-number=\"75\"]').getBoundingClientRect().right <= window.innerWidth)";
    EXPECT_EQ(tv.evaluate(fits), "true");
    EXPECT_EQ(phone.evaluate(fits), "true");
    EXPECT_EQ(tv.evaluate("String(document.documentElement.scrollHeight <= window.innerHeight)"), "true");
    EXPECT_TRUE(tv.screenshot(screenshotPath("tv-1920x1080.png")));
    EXPECT_TRUE(phone.screenshot(screenshotPath("phone-390x844.png")));

    // A new game: none lit.
    hall.terminal().sendKeys("e");
    ASSERT_TRUE(hall.terminal().waitForText("PLAY ANOTHER GAME"));
    hall.terminal().sendKeys("y");
    for (Browser* b : {&tv, &phone}) ASSERT_TRUE(b->waitFor(kBoardOnPage, "||75"));
    EXPECT_EQ(tv.evaluate("document.getElementById('game').textContent"), "2");
}

TEST(HallBrowser, ThePageAsServedShowsTheCallsBeforeAnyEvent) {
    Hall hall;
    ASSERT_TRUE(e2e::answerToBoard(hall.terminal()));
    for (int next = 2; next <= 4; ++next) call(hall.terminal(), next);
    ASSERT_TRUE(
        hall.waitForState([](const std::string& j) { return j.find("[42,39,7]") != std::string::npos; }));
    // --dump-dom writes the page as loaded; a virtual time budget would never run out while the
    // page's event stream is open, so a plain time limit ends the load.
    const std::string command = "chromium --headless --no-sandbox --disable-gpu --dump-dom --timeout=5000 '" +
                                hall.url() + "' 2>/dev/null";
    FILE* out = popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string dom;
    std::array<char, 4096> buffer{};
    for (std::size_t n; (n = fread(buffer.data(), 1, buffer.size(), out)) > 0;) dom.append(buffer.data(), n);
    EXPECT_EQ(pclose(out), 0);
    std::vector<int> lit;
    for (const auto& number : everyMatch(dom, R"rx(data-number="(\d+)" data-called="true")rx"))
        lit.push_back(std::stoi(number[1]));
    std::sort(lit.begin(), lit.end());
    EXPECT_EQ(lit, (std::vector<int>{7, 39, 42})) << dom.substr(0, 2000);
    EXPECT_NE(dom.find(R"(id="latest" aria-live="polite">B 7</div>)"), std::string::npos);
}

TEST(HallBrowser, ThePageComesBackWhenCalloraHallIsStartedAgain) {
    std::string port;
    Browser tv(1280, 720, false);
    {
        Hall first;
        ASSERT_TRUE(e2e::answerToBoard(first.terminal()));
        call(first.terminal(), 2);
        port = std::to_string(first.port());
        ASSERT_TRUE(tv.open(first.url()));
        ASSERT_TRUE(tv.waitFor(kBoardOnPage, "42|N 42|75"));
        first.terminal().sendSignal(SIGTERM);
        ASSERT_TRUE(first.terminal().waitExit(kWait));
    }
    Hall second(HallOptions{.listen = "127.0.0.1:" + port});
    ASSERT_EQ(std::to_string(second.port()), port);
    ASSERT_TRUE(e2e::answerToBoard(second.terminal()));
    ASSERT_TRUE(tv.waitFor(kBoardOnPage, "||75"));
    call(second.terminal(), 2);
    call(second.terminal(), 3);
    EXPECT_TRUE(tv.waitFor(kBoardOnPage, "39,42|N 39|75"));
}

}  // namespace
}  // namespace hall_test
