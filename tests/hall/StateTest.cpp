// The hall's state as JSON, the Host names its server answers to, and the page as it is served
// before its script runs.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "Page.h"
#include "Server.h"
#include "State.h"

namespace {

using hall::HallState;
using hall::Phase;

TEST(HallStateJson, EveryPhaseAndTheStopsMessage) {
    struct Case {
        HallState state;
        std::string json;
    };
    const std::vector<Case> cases = {
        {{}, R"({"game":0,"calls":[],"latest":null,"phase":"playing"})"},
        {{1, {42, 39}, 39, Phase::Playing, ""},
         R"({"game":1,"calls":[42,39],"latest":39,"phase":"playing"})"},
        {{2, {7}, 7, Phase::GameOver, ""}, R"({"game":2,"calls":[7],"latest":7,"phase":"game-over"})"},
        {{2, {7}, 7, Phase::Stopped, "Device unavailable"},
         R"({"game":2,"calls":[7],"latest":7,"phase":"stopped","message":"Device unavailable"})"},
        {{1, {}, std::nullopt, Phase::Stopped, "a \"b\"\\\n"},
         R"({"game":1,"calls":[],"latest":null,"phase":"stopped","message":"a \"b\"\\\u000a"})"},
        {{3, {}, std::nullopt, Phase::Ended, "ignored"},
         R"({"game":3,"calls":[],"latest":null,"phase":"ended"})"},
    };
    for (const Case& c : cases) EXPECT_EQ(hall::stateJson(c.state), c.json);
}

TEST(HallHost, AnAddressLocalhostOrAGivenNameAndNothingElse) {
    const std::vector<std::string> names = {"bingo.example", "Hall"};
    struct Case {
        std::string host;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"127.0.0.1", true},
        {"127.0.0.1:8075", true},
        {"192.168.1.20:80", true},
        {"[::1]", true},
        {"[::1]:8075", true},
        {"[fe80::1]:1", true},
        {"localhost", true},
        {"LocalHost:8075", true},
        {"localhost.", true},
        {"bingo.example", true},
        {"BINGO.example:8075", true},
        {"hall", true},
        {"attacker.example", false},
        {"127.0.0.1.nip.io", false},
        {"localhost.attacker.example", false},
        {"", false},
        {":8075", false},
        {"[::1", false},
        {"[::1]x", false},
        {"[nonsense]", false},
        {"127.0.0.1:80x", false},
        {"bingo.example.evil", false},
        {"1.2.3", false},
    };
    for (const Case& c : cases) EXPECT_EQ(hall::hostAccepted(c.host, names), c.accepted) << c.host;
}

// The items of the list with the id `id`, in order.
std::vector<std::string> listItems(const std::string& page, const std::string& id) {
    const auto start = page.find("id=\"" + id + "\"");
    const auto end = page.find("</ol>", start);
    std::vector<std::string> items;
    const std::string list = page.substr(start, end - start);
    static const std::regex item("<li>([^<]*)</li>");
    for (auto it = std::sregex_iterator(list.begin(), list.end(), item); it != std::sregex_iterator(); ++it)
        items.push_back((*it)[1]);
    return items;
}

TEST(HallPage, TheLatestCallTheFiveBeforeItAndEveryCallInOrder) {
    const HallState state{1, {42, 39, 7, 30, 5, 61, 24}, 24, Phase::Playing, ""};
    const std::string page = hall::renderPage(state);
    EXPECT_NE(page.find("<p id=\"latest\" aria-live=\"polite\" aria-atomic=\"true\">I 24</p>"),
              std::string::npos);
    EXPECT_EQ(listItems(page, "recent"), (std::vector<std::string>{"O 61", "B 5", "I 30", "B 7", "N 39"}));
    EXPECT_EQ(listItems(page, "order"),
              (std::vector<std::string>{"N 42", "N 39", "B 7", "I 30", "B 5", "O 61", "I 24"}));
    // One heading of the first rank, one live region.
    EXPECT_EQ(std::count(page.begin(), page.end(), '\0'), 0);
    const auto count = [&](const std::string& what) {
        std::size_t n = 0;
        for (auto at = page.find(what); at != std::string::npos; at = page.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("<h1"), 1U);
    EXPECT_EQ(count("aria-live"), 1U);
    // Each number says whether it has been called.
    EXPECT_NE(page.find("aria-label=\"B 7, called\">7</li>"), std::string::npos);
    EXPECT_NE(page.find("aria-label=\"B 8, not called\">8</li>"), std::string::npos);
    EXPECT_EQ(count(", called\">"), 7U);
    EXPECT_EQ(count(", not called\">"), 68U);
}

TEST(HallPage, WhereTheRunStandsInWords) {
    struct Case {
        HallState state;
        std::string notice;
    };
    const std::vector<Case> cases = {
        {{1, {42}, 42, Phase::Playing, ""}, ""},
        {{1, {42}, 42, Phase::GameOver, ""}, "Game over"},
        {{1, {42}, 42, Phase::Stopped, "Device unavailable"}, "The caller has stopped: Device unavailable"},
        {{1, {42}, 42, Phase::Stopped, "<b>"}, "The caller has stopped: &lt;b&gt;"},
        {{1, {42}, 42, Phase::Ended, ""}, "The caller is not running"},
    };
    for (const Case& c : cases) {
        const std::string page = hall::renderPage(c.state);
        static const std::regex notice("<p id=\"notice\" data-kind=\"[a-z]+\"( hidden)?>([^<]*)</p>");
        std::smatch found;
        ASSERT_TRUE(std::regex_search(page, found, notice)) << hall::stateJson(c.state);
        EXPECT_EQ(found[2].str(), c.notice);
        EXPECT_EQ(found[1].matched, c.notice.empty());
        // Never "live" over a board that is not.
        EXPECT_EQ(page.find(">Live<"), std::string::npos);
    }
}

}  // namespace
