/*
 * Builds the page from one HallState, between a constant head with the styles and a constant
 * script. renderPage writes the state into the markup, so the board is complete before the script
 * runs, and the script then rewrites the same elements on each state event. The two sides meet
 * only in the ids, the data attributes, the class names and the label texts, so a change to one of
 * these has to be made in the markup, the styles and the script alike.
 */
#include "Page.h"

#include <bitset>

namespace hall {

namespace {

// A browser without scripting follows the game through the noscript refresh, which loads the page
// again every 5 seconds. A line has 16 grid cells, the letter and its 15 numbers; in portrait the
// lines stand side by side as columns. The .n.latest rule has to stay below the data-called one:
// both weigh the same in CSS, so the later one wins and gives the latest call its own colours.
constexpr std::string_view kHead = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="color-scheme" content="dark">
<title>CALLORA: the board</title>
<noscript><meta http-equiv="refresh" content="5"></noscript>
<style>
*{box-sizing:border-box;margin:0;padding:0}
html{background:#0a1633;color:#fff;font-family:"DejaVu Sans",Verdana,"Helvetica Neue",Arial,sans-serif}
body{height:100vh;display:flex;flex-direction:column;gap:2vh;padding:2vh 2vw}
.call{flex:0 0 36vh;display:flex;align-items:center;gap:4vw;padding:0 2vw;border-radius:2vh;
background:#13244f}
.call .now{display:flex;flex-direction:column;justify-content:center;min-width:52vh}
.label{font-size:4.2vh;color:#b9c6ea;letter-spacing:.04em}
#latest{font-size:28vh;line-height:1;font-weight:bold;color:#ffd21f;white-space:nowrap;min-height:1.05em}
.facts{margin-left:auto;display:flex;flex-direction:column;align-items:flex-end;gap:1.5vh;font-size:5vh;
color:#dfe6fb}
.facts b{font-size:9vh;color:#fff}
.live{font-size:2.6vh;color:#7d8cb6}
.live::before{content:"";display:inline-block;width:1.6vh;height:1.6vh;border-radius:50%;
background:#3ccf6e;margin-right:.8vh;vertical-align:middle}
.offline .live::before{background:#e2474b}
.board{flex:1;display:flex;flex-direction:column;gap:1.2vh;min-height:0}
.line{flex:1;display:grid;grid-template-columns:repeat(16,minmax(0,1fr));gap:.7vw;min-height:0}
.letter,.n{display:flex;align-items:center;justify-content:center;border-radius:1.2vh;font-weight:bold;
font-size:min(6.4vh,3.5vw);line-height:1}
.letter{background:#c8102e;color:#fff}
.n{background:#1a2b55;color:#5f709c}
.n[data-called="true"]{background:#ffd21f;color:#101010}
.n.latest{background:#fff;color:#c8102e;box-shadow:0 0 0 .5vh #ffd21f}
@media (orientation:portrait){
body{height:auto;min-height:100vh;gap:2vw;padding:3vw}
.call{flex:none;flex-direction:column;align-items:stretch;gap:1vw;padding:3vw 4vw;border-radius:3vw}
.call .now{min-width:0;align-items:center}
.label{font-size:4.5vw}
#latest{font-size:24vw}
.facts{margin:0;flex-direction:row;justify-content:space-between;align-items:baseline;font-size:4.5vw}
.facts b{font-size:7vw}
.live{font-size:3.5vw}
.live::before{width:2.6vw;height:2.6vw;margin-right:1.2vw}
.board{flex-direction:row;gap:1.5vw}
.line{grid-template-columns:minmax(0,1fr);grid-auto-rows:1fr;gap:1.2vw}
.letter,.n{font-size:5.2vw;border-radius:1.5vw;padding:1.6vw 0}
.n.latest{box-shadow:0 0 0 .8vw #ffd21f}
}
</style>
</head>
)";

// Each event carries the whole state, so show sets every number anew, which also puts out those of
// a finished game, and a page that missed events is right again after the next. The data needs the
// keys game, calls and latest, as stateJson writes them; data that does not parse is dropped. An
// error marks the page offline until another state event arrives. While the stream is not closed
// the browser reconnects by itself, so a timer there would open a second stream.
constexpr std::string_view kScript = R"(<script>
(function () {
  var numbers = document.querySelectorAll("[data-number]");
  var latest = document.getElementById("latest");
  var label = document.getElementById("label");
  var count = document.getElementById("count");
  var game = document.getElementById("game");
  function show(state) {
    var called = {};
    state.calls.forEach(function (n) { called[n] = true; });
    numbers.forEach(function (e) {
      var n = Number(e.getAttribute("data-number"));
      e.setAttribute("data-called", called[n] ? "true" : "false");
      e.classList.toggle("latest", n === state.latest);
    });
    latest.textContent = state.latest ? "BINGO".charAt(Math.floor((state.latest - 1) / 15)) + " " + state.latest : "";
    label.textContent = state.latest ? "Latest call" : "Waiting for the first call";
    count.textContent = String(state.calls.length);
    game.textContent = String(state.game);
  }
  function connect() {
    var events = new EventSource("/events");
    events.addEventListener("state", function (e) {
      document.body.classList.remove("offline");
      try { show(JSON.parse(e.data)); } catch (ignored) {}
    });
    events.onerror = function () {
      document.body.classList.add("offline");
      // A refused stream is not tried again by the browser itself: start a new one.
      if (events.readyState === EventSource.CLOSED) setTimeout(connect, 3000);
    };
  }
  connect();
})();
</script>
)";

}  // namespace

// Goes over the input once and never over its own output: a less-than sign becomes four
// characters, not the eight that escaping the new ampersand again would give. Bytes of UTF-8
// sequences pass through unchanged.
std::string escapeHtml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c; break;
        }
    }
    return out;
}

std::string renderPage(const HallState& state) {
    std::bitset<76> called;
    // Numbers outside 1 to 75 are skipped, because bitset::set throws for a position beyond its 76
    // bits.
    for (const int n : state.calls)
        if (n >= 1 && n <= 75) called.set(static_cast<std::size_t>(n));
    // Checked before letterOf, which needs this range. A latest call outside it is shown as if
    // there were none.
    const bool hasLatest = state.latest && *state.latest >= 1 && *state.latest <= 75;
    // The same form as the script's, so the first event does not alter the text: 33 gives "N 33".
    const std::string latestText =
        hasLatest ? std::string(1, letterOf(*state.latest)) + " " + std::to_string(*state.latest) : "";

    std::string page(kHead);
    page += "<body>\n<header class=\"call\">\n<div class=\"now\"><div class=\"label\" id=\"label\">";
    page += hasLatest ? "Latest call" : "Waiting for the first call";
    page += "</div>\n<div id=\"latest\" aria-live=\"polite\">" + escapeHtml(latestText) + "</div></div>\n";
    // The count is the length of the list, as in the script, so a repeated number counts twice
    // though it lights one cell.
    page += "<div class=\"facts\"><div>Calls <b id=\"count\">" + std::to_string(state.calls.size()) +
            "</b> of 75</div><div>Game <b id=\"game\">" + std::to_string(state.game) +
            "</b></div><div class=\"live\">live</div></div>\n</header>\n<main class=\"board\">\n";
    for (int column = 0; column < 5; ++column) {
        const char letter = "BINGO"[column];
        page += "<div class=\"line\"><div class=\"letter\">";
        page += letter;
        page += "</div>";
        // Column 2 holds 31 to 45, the same split by fifteens as in letterOf, so a cell's letter
        // agrees with the one shown for the latest call.
        for (int n = 15 * column + 1; n <= 15 * column + 15; ++n) {
            const bool on = called.test(static_cast<std::size_t>(n));
            const std::string number = std::to_string(n);
            page += "<div class=\"n";
            // Added while the class attribute is still open; the next piece closes it.
            if (hasLatest && n == *state.latest) page += " latest";
            // Written as the words true and false, since the style matches the text "true" and the
            // script sets the same two.
            page += "\" data-number=\"" + escapeHtml(number) + "\" data-called=\"" + (on ? "true" : "false") +
                    "\">" + escapeHtml(number) + "</div>";
        }
        page += "</div>\n";
    }
    page += "</main>\n";
    // The script looks up its elements as soon as it is parsed, so it has to come after the board.
    page += kScript;
    page += "</body>\n</html>\n";
    return page;
}

}  // namespace hall
