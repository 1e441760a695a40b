// A card's page in a real browser (chromium, headless) while callora-hall plays: it marks the
// card's called numbers live from the event stream, on a phone and on a television, and passes
// axe-core's checks, as do the board page's form that leads to it and the page of a card that is
// not there. The screenshots are left in the build tree (tests/hall/screenshots) to be looked at.
#include <gtest/gtest.h>

#include <string>

#include "Browser.h"
#include "CalloraScreens.h"
#include "CardStore.h"

namespace hall_test {
namespace {

std::string screenshotPath(const std::string& name) {
    return std::string(CALLORA_HALL_SCREENSHOTS) + "/" + name;
}

// A card that the first calls at noon (42, 39, 7, 30, 5) hit: B 5 7 9 11 13, I 16 20 25 28 30,
// N 31 39 (free) 42 45, G 46 50 52 55 60, O 61 65 68 70 75.
constexpr CardNumbers kCard{5,  16, 31, 46, 61, 7,  20, 39, 50, 65, 9,  25,
                            52, 68, 11, 28, 42, 55, 70, 13, 30, 45, 60, 75};

// The numbers the card page shows marked, ascending and joined by commas, then the count it says.
constexpr const char* kCardOnPage =
    "(function () {"
    "  var on = [];"
    "  document.querySelectorAll('td[data-n]').forEach(function (e) {"
    "    var n = Number(e.getAttribute('data-n'));"
    "    if (n > 0 && e.getAttribute('data-called') === 'true') on.push(n); });"
    "  on.sort(function (a, b) { return a - b; });"
    "  return on.join(',') + '|' + document.getElementById('count').textContent;"
    "})()";

TEST(HallCardBrowser, ACardsPageFollowsTheCallsOnAPhoneAndATelevision) {
    ScratchDir dir;
    const std::string database = dir.path() + "/cards.sqlite";
    ASSERT_EQ(CardStore(database).store("test", {{kCard, 1}}, {}).numbers, std::vector<long long>{1});
    Hall hall(HallOptions{.args = {"--cards", database}});
    ASSERT_TRUE(e2e::answerToBoard(hall.terminal()));

    Browser phone(390, 844, true);
    Browser tv(1920, 1080, false);
    for (Browser* b : {&phone, &tv}) {
        ASSERT_TRUE(b->open(hall.url("/card/1")));
        ASSERT_TRUE(b->waitFor(kCardOnPage, "|0"));
    }
    for (int call = 1; call <= 5; ++call) {
        hall.terminal().sendKeys("1");
        ASSERT_TRUE(hall.waitForState(
            [&](const std::string& json) { return callsIn(json).size() == std::size_t(call); }));
    }
    for (Browser* b : {&phone, &tv}) ASSERT_TRUE(b->waitFor(kCardOnPage, "5,7,30,39,42|5"));
    // Five calls down column B... not yet: no line is complete, and the page says so.
    EXPECT_EQ(tv.evaluate("document.getElementById('none').hidden ? 'lines' : 'none yet'"), "none yet");
    EXPECT_EQ(phone.evaluate("document.querySelector('td[data-n=\"7\"]').getAttribute('aria-label')"),
              "B 7, called");
    EXPECT_EQ(phone.evaluate("document.querySelector('td[data-n=\"9\"]').getAttribute('aria-label')"),
              "B 9, not called");
    EXPECT_TRUE(phone.screenshot(screenshotPath("card-phone-390x844.png")));
    EXPECT_TRUE(tv.screenshot(screenshotPath("card-tv-1920x1080.png")));
    EXPECT_EQ(axeViolations(phone), "");
    EXPECT_EQ(axeViolations(tv), "");

    // The board page's form leads to the card, as a checker's phone uses it.
    ASSERT_TRUE(phone.open(hall.url("/")));
    EXPECT_EQ(axeViolations(phone), "");
    ASSERT_TRUE(
        phone.evaluate("document.getElementById('card-number').value = '1';"
                       "document.querySelector('form[action=\"/card\"]').submit(); 'sent'"));
    ASSERT_TRUE(phone.waitFor("location.pathname + '|' + document.querySelector('h1').textContent",
                              "/card/1|Card 1"));
    ASSERT_TRUE(phone.waitFor(kCardOnPage, "5,7,30,39,42|5"));

    // A card that is not there: its page says so, as accessibly.
    ASSERT_TRUE(phone.open(hall.url("/card/2")));
    ASSERT_TRUE(phone.waitFor("document.querySelector('h1').textContent", "No Card 2"));
    EXPECT_TRUE(phone.screenshot(screenshotPath("card-unknown-390x844.png")));
    EXPECT_EQ(axeViolations(phone), "");
}

}  // namespace
}  // namespace hall_test
