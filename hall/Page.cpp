#include "Page.h"

#include <bitset>

namespace hall {

namespace {

// Every text stands at 4.5:1 or more against its background, numbers and labels alike; a called
// number differs from one not called by its weight and its filled cell as well as by its colours.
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
.page{height:100vh;display:flex;flex-direction:column;gap:1.4vh;padding:1.4vh 2vw}
h1{font-size:2.6vh;font-weight:normal;color:#c9d3f0;letter-spacing:.04em}
.top{display:flex;align-items:stretch;gap:2vw;flex:0 0 auto}
.call{display:flex;flex-direction:column;justify-content:center;padding:1vh 2vw;border-radius:2vh;
background:#13244f;min-width:30vw}
.label{font-size:3.4vh;color:#c9d3f0;letter-spacing:.03em;font-weight:normal}
#latest{font-size:22vh;line-height:1;font-weight:bold;color:#ffd21f;white-space:nowrap;min-height:1.05em}
.recent{flex:1;display:flex;flex-direction:column;justify-content:center;gap:1vh;padding:1vh 2vw;
border-radius:2vh;background:#13244f;min-width:0}
#recent{list-style:none;display:flex;gap:1vh 1vw;flex-wrap:wrap}
#recent li{font-size:6vh;font-weight:bold;color:#fff;white-space:nowrap;padding:.1em .45em;border-radius:1vh;
background:#1a2b55}
#recent li+li{color:#c9d3f0}
.facts{display:flex;flex-direction:column;justify-content:center;align-items:flex-end;gap:1vh;font-size:3.6vh;
color:#c9d3f0;padding:1vh 1vw}
.facts b{font-size:6vh;color:#fff}
#status{font-size:2.8vh}
#status::before{content:"\25CF\00A0"}
.offline #status::before{content:"\25CB\00A0"}
#notice{font-size:5.5vh;font-weight:bold;text-align:center;padding:.8vh 2vw;border-radius:2vh;background:#ffd21f;
color:#101010}
.page:has(#notice:not([hidden])) #latest{font-size:15vh}
.page:has(#notice:not([hidden])) #recent li{font-size:4.5vh}
.page:has(#notice:not([hidden])) .letter,.page:has(#notice:not([hidden])) .n{font-size:min(4.6vh,3.3vw)}
#notice[data-kind="stopped"]{background:#fff;color:#b00020}
#notice[data-kind="gone"]{background:#2b3a66;color:#fff}
#notice[hidden]{display:none}
.board{flex:1 1 0;display:flex;flex-direction:column;gap:1vh;min-height:0}
.line{flex:1;display:grid;grid-template-columns:minmax(0,1fr) minmax(0,15fr);gap:.6vw}
.line ul{list-style:none;display:grid;grid-template-columns:repeat(15,minmax(0,1fr));gap:.6vw}
.letter,.n{display:flex;align-items:center;justify-content:center;border-radius:1.2vh;line-height:1;
font-size:min(6vh,3.3vw);min-height:0}
.letter{background:#c8102e;color:#fff;font-weight:bold}
.n{background:#1a2b55;color:#aab6dc;font-weight:normal;border:.3vh dashed #5f709c}
.n[data-called="true"]{background:#ffd21f;color:#101010;font-weight:900;border:.3vh solid #ffd21f}
.n.latest{background:#fff;color:#b00020;border-color:#fff;box-shadow:0 0 0 .6vh #ffd21f}
.order{flex:none;padding:0 1vw}
.order h2{margin-bottom:.4vh}
#order{list-style:none;display:flex;flex-wrap:wrap;gap:.4vh 1.2vw;font-size:2.8vh;color:#fff}
#order li{white-space:nowrap}
@media (orientation:portrait){
.page{height:auto;min-height:100vh;gap:2vw;padding:3vw}
h1{font-size:4vw}
.top{flex-direction:column;gap:2vw}
.call{min-width:0;align-items:center;padding:2vw 4vw;border-radius:3vw}
.label{font-size:4.4vw}
#latest{font-size:24vw}
.recent{padding:2vw 4vw;border-radius:3vw}
#recent li{font-size:6vw;border-radius:1.5vw}
.facts{flex-direction:row;justify-content:space-between;align-items:baseline;font-size:4.4vw;padding:0 1vw}
.facts b{font-size:6.5vw}
#status{font-size:4vw}
#notice{font-size:7vw;border-radius:3vw}
.page:has(#notice:not([hidden])) #latest{font-size:24vw}
.page:has(#notice:not([hidden])) #recent li{font-size:6vw}
.page:has(#notice:not([hidden])) .letter,.page:has(#notice:not([hidden])) .n{font-size:5.2vw}
.board{flex:none;flex-direction:row;flex-wrap:wrap;gap:1.5vw}
.board>h2{flex-basis:100%}
.line{flex:1}
.line{grid-template-columns:minmax(0,1fr);grid-template-rows:auto 1fr;gap:1.2vw}
.line ul{grid-template-columns:minmax(0,1fr);gap:1.2vw}
.letter,.n{font-size:5.2vw;border-radius:1.5vw;padding:1.6vw 0;min-height:0}
.n.latest{box-shadow:0 0 0 .8vw #ffd21f}
.order h2{font-size:4.4vw}
#order{font-size:5vw;gap:1vw 3vw}
}
</style>
</head>
)";

constexpr std::string_view kScript = R"(<script>
(function () {
  var numbers = document.querySelectorAll("[data-number]");
  var byId = function (id) { return document.getElementById(id); };
  var latest = byId("latest"), label = byId("label"), recent = byId("recent"), order = byId("order");
  var count = byId("count"), game = byId("game"), status = byId("status"), notice = byId("notice");
  var current = null, failures = 0, gone = false;
  function name(n) { return "BINGO".charAt(Math.floor((n - 1) / 15)) + " " + n; }
  function fill(list, calls) {
    list.textContent = "";
    calls.forEach(function (n) {
      var item = document.createElement("li");
      item.textContent = name(n);
      list.appendChild(item);
    });
  }
  function say(kind, text) {
    if (!text) { notice.hidden = true; notice.textContent = ""; return; }
    notice.hidden = false;
    notice.setAttribute("data-kind", kind);
    notice.textContent = text;
  }
  function showPhase() {
    if (gone || (current && current.phase === "ended")) {
      say("gone", "The caller is not running");
      status.textContent = "Not connected";
      return;
    }
    if (!current) return;
    if (current.phase === "game-over") say("over", "Game over");
    else if (current.phase === "stopped") say("stopped", "The caller has stopped: " + (current.message || ""));
    else say("", "");
  }
  function show(state) {
    current = state;
    var called = {};
    state.calls.forEach(function (n) { called[n] = true; });
    numbers.forEach(function (e) {
      var n = Number(e.getAttribute("data-number"));
      var on = called[n] === true;
      e.setAttribute("data-called", on ? "true" : "false");
      e.setAttribute("aria-label", name(n) + (on ? ", called" : ", not called"));
      e.classList.toggle("latest", n === state.latest);
    });
    var text = state.latest ? name(state.latest) : "";
    if (latest.textContent !== text) latest.textContent = text;
    label.textContent = state.latest ? "Latest call" : "Waiting for the first call";
    fill(recent, state.calls.slice(Math.max(0, state.calls.length - 6), Math.max(0, state.calls.length - 1)).reverse());
    fill(order, state.calls);
    count.textContent = String(state.calls.length);
    game.textContent = String(state.game);
    showPhase();
  }
  function connect() {
    // Relative: the page works as well under a path of a front server (https://example.org/bingo/).
    var events = new EventSource("events");
    events.onopen = function () { failures = 0; };
    events.addEventListener("state", function (e) {
      failures = 0;
      gone = false;
      document.body.classList.remove("offline");
      status.textContent = "Live";
      try { show(JSON.parse(e.data)); } catch (ignored) {}
    });
    events.onerror = function () {
      document.body.classList.add("offline");
      failures += 1;
      // The stream ends with the run; once it cannot be had again the caller is not running.
      if (failures >= 2 || events.readyState === EventSource.CLOSED) gone = true;
      status.textContent = gone ? "Not connected" : "Reconnecting";
      showPhase();
      // A refused stream is not tried again by the browser itself: start a new one.
      if (events.readyState === EventSource.CLOSED) setTimeout(connect, 3000);
    };
  }
  connect();
})();
</script>
)";

std::string callName(int n) {
    return std::string(1, letterOf(n)) + " " + std::to_string(n);
}

std::string listItems(const std::vector<int>& calls) {
    std::string items;
    for (const int n : calls) items += "<li>" + escapeHtml(callName(n)) + "</li>";
    return items;
}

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

std::string phaseNotice(const HallState& state) {
    switch (state.phase) {
        case Phase::Playing: return "";
        case Phase::GameOver: return "Game over";
        case Phase::Stopped: return "The caller has stopped: " + state.message;
        case Phase::Ended: return "The caller is not running";
    }
    return "";
}

std::string renderPage(const HallState& state, std::string_view more) {
    std::vector<int> calls;
    std::bitset<76> called;
    for (const int n : state.calls) {
        if (n < 1 || n > 75) continue;
        calls.push_back(n);
        called.set(static_cast<std::size_t>(n));
    }
    const bool hasLatest = state.latest && *state.latest >= 1 && *state.latest <= 75;
    const std::vector<int> before(calls.size() > 6 ? calls.end() - 6 : calls.begin(),
                                  calls.empty() ? calls.end() : calls.end() - 1);
    const std::vector<int> recent(before.rbegin(), before.rend());
    const std::string notice = phaseNotice(state);
    const char* kind = state.phase == Phase::Stopped ? "stopped"
                       : state.phase == Phase::Ended ? "gone"
                                                     : "over";

    std::string page(kHead);
    page +=
        "<body>\n<main class=\"page\">\n<h1>CALLORA bingo: the numbers called</h1>\n<header class=\"top\">\n";
    page += "<section class=\"call\"><h2 class=\"label\" id=\"label\">";
    page += hasLatest ? "Latest call" : "Waiting for the first call";
    page += "</h2>\n<p id=\"latest\" aria-live=\"polite\" aria-atomic=\"true\">" +
            (hasLatest ? escapeHtml(callName(*state.latest)) : "") + "</p></section>\n";
    page +=
        "<section class=\"recent\"><h2 class=\"label\">The calls before it, newest first</h2>\n<ol "
        "id=\"recent\">" +
        listItems(recent) + "</ol></section>\n";
    page += "<div class=\"facts\"><p>Calls <b id=\"count\">" + std::to_string(calls.size()) +
            "</b> of 75</p><p>Game <b id=\"game\">" + std::to_string(state.game) +
            "</b></p><p id=\"status\">Connecting</p></div>\n</header>\n";
    page += "<p id=\"notice\" data-kind=\"" + std::string(kind) + "\"" + (notice.empty() ? " hidden" : "") +
            ">" + escapeHtml(notice) + "</p>\n";
    page += "<section class=\"board\">\n<h2 class=\"label\">The board</h2>\n";
    for (int column = 0; column < 5; ++column) {
        const char letter = "BINGO"[column];
        page += "<div class=\"line\"><div class=\"letter\" aria-hidden=\"true\">";
        page += letter;
        page += "</div><ul aria-label=\"Column ";
        page += letter;
        page += "\">";
        for (int n = 15 * column + 1; n <= 15 * column + 15; ++n) {
            const bool on = called.test(static_cast<std::size_t>(n));
            page += "<li class=\"n";
            if (hasLatest && n == *state.latest) page += " latest";
            page += "\" data-number=\"" + std::to_string(n) + "\" data-called=\"" + (on ? "true" : "false") +
                    "\" aria-label=\"" + escapeHtml(callName(n)) + (on ? ", called" : ", not called") +
                    "\">" + std::to_string(n) + "</li>";
        }
        page += "</ul></div>\n";
    }
    page +=
        "</section>\n<section class=\"order\"><h2 class=\"label\">Every call of this game, in "
        "order</h2>\n<ol id=\"order\">" +
        listItems(calls) + "</ol></section>\n" + std::string(more) + "</main>\n";
    page += kScript;
    page += "</body>\n</html>\n";
    return page;
}

}  // namespace hall
