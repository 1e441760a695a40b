// A real browser, Debian's chromium, headless, driven over the DevTools protocol on a pipe
// (--remote-debugging-pipe: JSON messages ended by a NUL byte on descriptors 3 and 4), so a test can
// open a page, wait until the page's own script has shown a state, and take a screenshot.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

#include "HallTesting.h"

namespace hall_test {

class Browser {
   public:
    // A window of width x height CSS pixels; `mobile` as a phone shows a page.
    Browser(int width, int height, bool mobile);
    ~Browser();
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    ::testing::AssertionResult open(const std::string& url);
    // The value of a JavaScript expression that gives a string (or a promise of one, waited for);
    // nullopt when it fails.
    std::optional<std::string> evaluate(const std::string& expression);
    // Waits until the expression gives `expected`.
    ::testing::AssertionResult waitFor(const std::string& expression, const std::string& expected,
                                       std::chrono::milliseconds timeout = kWait);
    ::testing::AssertionResult screenshot(const std::string& path);

   private:
    // Sends one command and returns the whole answer to it (events in between are passed over).
    std::optional<std::string> command(const std::string& method, const std::string& params,
                                       bool inSession = true);

    ScratchDir profile_;
    pid_t pid_ = -1;
    int toBrowser_ = -1;
    int fromBrowser_ = -1;
    std::string buffer_;
    int nextId_ = 1;
    std::string session_;
    int width_;
    int height_;
    bool mobile_;
};

// The numbers the page shows lit, ascending and joined by commas, the text of the latest call and
// the count of numbers, "|" between them: "7,39,42|B 7|75".
inline constexpr const char* kBoardOnPage =
    "(function () {"
    "  var lit = [];"
    "  var all = document.querySelectorAll('[data-number]');"
    "  all.forEach(function (e) { if (e.getAttribute('data-called') === 'true') "
    "lit.push(Number(e.getAttribute('data-number'))); });"
    "  lit.sort(function (a, b) { return a - b; });"
    "  var latest = document.getElementById('latest');"
    "  return lit.join(',') + '|' + (latest ? latest.textContent : '(none)') + '|' + all.length;"
    "})()";

// The text of the page's notice of where the run stands ("Game over"), "" while it is hidden.
inline constexpr const char* kNotice =
    "(function () { var n = document.getElementById('notice');"
    " return n.hidden ? '' : n.textContent; })()";

// axe-core's checks of the page as it stands, WCAG 2.2 A and AA and its best practices: the
// violations, one line each, or "" for none.
std::string axeViolations(Browser& b);

}  // namespace hall_test
