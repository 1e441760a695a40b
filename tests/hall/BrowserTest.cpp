// The page in a real browser (chromium, headless) while callora-hall plays a game in its
// pseudo-terminal: the page's script follows the event stream, says where the run stands, and
// passes axe-core's checks; the HTML alone already shows the state; the page survives a restart of
// callora-hall. The screenshots are left in the build tree (tests/hall/screenshots) to be looked at.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>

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

std::string callName(int n) {
    return std::string(1, "BINGO"[(n - 1) / 15]) + " " + std::to_string(n);
}

// The texts of a list's items, joined by "|".
std::string itemsOf(Browser& b, const std::string& id) {
    return b
        .evaluate("Array.from(document.querySelectorAll('#" + id +
                  " li')).map(function (e) { return e.textContent; }).join('|')")
        .value_or("(none)");
}

// Whether the board stands whole above the list of calls, below the notice and within the window's
// width: no part of the page lies over another.
constexpr const char* kLaidOut =
    "(function () { var last = document.querySelector('[data-number=\"75\"]').getBoundingClientRect();"
    " var order = document.querySelector('.order').getBoundingClientRect();"
    " var notice = document.getElementById('notice');"
    " var first = document.querySelector('.letter').getBoundingClientRect();"
    " return String(last.bottom <= order.top + 1 && last.right <= window.innerWidth &&"
    " (notice.hidden || notice.getBoundingClientRect().bottom <= first.top + 1)); })()";

TEST(HallBrowser, ThePageFollowsTheGameOnEveryScreenAndPassesTheAccessibilityChecks) {
    Hall hall;
    ASSERT_TRUE(e2e::answerToBoard(hall.terminal()));
    Browser tv(1920, 1080, false);
    Browser laptop(1280, 720, false);
    Browser phone(390, 844, true);
    Browser* all[] = {&tv, &laptop, &phone};
    for (Browser* b : all) ASSERT_TRUE(b->open(hall.url()));
    for (Browser* b : all) ASSERT_TRUE(b->waitFor(kBoardOnPage, "||75"));

    // Three calls, made while the pages are open: 42, 39 and 7 at noon.
    for (int next = 2; next <= 4; ++next) call(hall.terminal(), next);
    for (Browser* b : all) ASSERT_TRUE(b->waitFor(kBoardOnPage, "7,39,42|B 7|75"));
    EXPECT_EQ(tv.evaluate("document.getElementById('count').textContent"), "3");
    EXPECT_EQ(itemsOf(tv, "recent"), "N 39|N 42");
    EXPECT_EQ(tv.evaluate("document.querySelector('[data-number=\"7\"]').getAttribute('aria-label')"),
              "B 7, called");
    EXPECT_EQ(tv.evaluate("document.querySelector('[data-number=\"8\"]').getAttribute('aria-label')"),
              "B 8, not called");

    // Four more: the latest, the five before it newest first, and every call in its order.
    for (int next = 5; next <= 8; ++next) call(hall.terminal(), next);
    const std::string json = get(hall.port(), "/state").body;
    std::vector<int> calls;
    for (const auto& n : everyMatch(json.substr(0, json.find(']')), "([0-9]+)"))
        calls.push_back(std::stoi(n[1]));
    calls.erase(calls.begin());  // the game's number
    ASSERT_EQ(calls.size(), 7U) << json;
    std::string order;
    for (const int n : calls) order += (order.empty() ? "" : "|") + callName(n);
    std::string recent;
    for (int i = 5; i >= 1; --i)
        recent += (recent.empty() ? "" : "|") + callName(calls[static_cast<std::size_t>(i)]);
    for (Browser* b : all) {
        ASSERT_TRUE(b->waitFor("document.getElementById('latest').textContent", callName(calls.back())));
        EXPECT_EQ(itemsOf(*b, "recent"), recent);
        EXPECT_EQ(itemsOf(*b, "order"), order);
        EXPECT_EQ(b->evaluate("document.getElementById('status').textContent"), "Live");
        EXPECT_EQ(b->evaluate(kNotice), "");
    }

    // The latest call takes a fifth of a 16:9 screen's height; nothing spills over the edge of any
    // screen, and a television shows the whole page at once.
    const std::string fits =
        "String(document.documentElement.scrollWidth <= window.innerWidth && "
        "document.querySelector('[data-number=\"75\"]').getBoundingClientRect().right <= window.innerWidth)";
    for (Browser* b : all) EXPECT_EQ(b->evaluate(fits), "true");
    for (Browser* b : all) EXPECT_EQ(b->evaluate(kLaidOut), "true");
    EXPECT_EQ(tv.evaluate("String(document.getElementById('latest').getBoundingClientRect().height / "
                          "window.innerHeight >= 0.2)"),
              "true");
    EXPECT_EQ(tv.evaluate("String(document.documentElement.scrollHeight <= window.innerHeight)"), "true");
    EXPECT_TRUE(tv.screenshot(screenshotPath("tv-1920x1080.png")));
    EXPECT_TRUE(laptop.screenshot(screenshotPath("laptop-1280x720.png")));
    EXPECT_TRUE(phone.screenshot(screenshotPath("phone-390x844.png")));
    for (Browser* b : all) EXPECT_EQ(axeViolations(*b), "");

    // The end of the game, in words; a new game, none lit.
    hall.terminal().sendKeys("e");
    ASSERT_TRUE(hall.terminal().waitForText("PLAY ANOTHER GAME"));
    for (Browser* b : all) ASSERT_TRUE(b->waitFor(kNotice, "Game over"));
    for (Browser* b : all) EXPECT_EQ(b->evaluate(kLaidOut), "true");
    EXPECT_TRUE(tv.screenshot(screenshotPath("tv-game-over.png")));
    EXPECT_EQ(axeViolations(phone), "");
    hall.terminal().sendKeys("y");
    for (Browser* b : all) ASSERT_TRUE(b->waitFor(kBoardOnPage, "||75"));
    EXPECT_EQ(tv.evaluate("document.getElementById('game').textContent"), "2");
    EXPECT_EQ(tv.evaluate(kNotice), "");

    // The end of the run: no board shown as live.
    hall.terminal().sendKeys("e");
    ASSERT_TRUE(hall.terminal().waitForText("PLAY ANOTHER GAME"));
    hall.terminal().sendKeys("n");
    ASSERT_TRUE(hall.terminal().waitExit(kWait));
    for (Browser* b : all) ASSERT_TRUE(b->waitFor(kNotice, "The caller is not running"));
    for (Browser* b : all) EXPECT_EQ(b->evaluate(kLaidOut), "true");
    EXPECT_EQ(tv.evaluate("document.getElementById('status').textContent"), "Not connected");
    EXPECT_TRUE(phone.screenshot(screenshotPath("phone-not-running.png")));
    EXPECT_EQ(axeViolations(tv), "");
}

TEST(HallBrowser, TheErrorStopIsShownInWords) {
    Hall hall(HallOptions{.binary = CALLORA_HALL_NO_PRINTER});
    ASSERT_TRUE(e2e::answerToBoard(hall.terminal()));
    Browser laptop(1280, 720, false);
    ASSERT_TRUE(laptop.open(hall.url()));
    call(hall.terminal(), 2);
    ASSERT_TRUE(laptop.waitFor(kBoardOnPage, "42|N 42|75"));
    // The whole board called: the longest list of calls beside the notice.
    for (int next = 3; next <= 76; ++next) call(hall.terminal(), next);
    ASSERT_TRUE(laptop.waitFor("String(document.querySelectorAll('#order li').length)", "75"));
    hall.terminal().sendKeys("p");
    ASSERT_TRUE(hall.terminal().waitForText("TYPE the EVEN number"));
    hall.terminal().sendKeys("2\r");
    ASSERT_TRUE(hall.terminal().waitForText("Hit any key"));
    ASSERT_TRUE(laptop.waitFor(kNotice, "The caller has stopped: Device unavailable"));
    EXPECT_EQ(laptop.evaluate(kLaidOut), "true");
    EXPECT_TRUE(laptop.screenshot(screenshotPath("laptop-stopped.png")));
    EXPECT_EQ(axeViolations(laptop), "");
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
    EXPECT_NE(dom.find(R"(id="latest" aria-live="polite" aria-atomic="true">B 7</p>)"), std::string::npos);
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
        ASSERT_TRUE(tv.waitFor(kNotice, "The caller is not running"));
    }
    Hall second(HallOptions{.listen = "127.0.0.1:" + port});
    ASSERT_EQ(std::to_string(second.port()), port);
    ASSERT_TRUE(e2e::answerToBoard(second.terminal()));
    ASSERT_TRUE(tv.waitFor(kBoardOnPage, "||75"));
    EXPECT_EQ(tv.evaluate(kNotice), "");
    call(second.terminal(), 2);
    call(second.terminal(), 3);
    EXPECT_TRUE(tv.waitFor(kBoardOnPage, "39,42|N 39|75"));
}

}  // namespace
}  // namespace hall_test
