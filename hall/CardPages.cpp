#include "CardPages.h"

#include <charconv>
#include <stdexcept>

#include "Page.h"

namespace hall {

namespace {

// The same palette as the board: every text at 4.5:1 or more against its background; a called
// number differs from one not called by its weight, its filled cell and its solid border as well as
// by its colours, and by its accessible name.
constexpr std::string_view kStyle = R"(<style>
*{box-sizing:border-box;margin:0;padding:0}
html{background:#0a1633;color:#fff;font-family:"DejaVu Sans",Verdana,"Helvetica Neue",Arial,sans-serif}
body{min-height:100vh;display:flex;justify-content:center;padding:3vh 3vw}
main{display:flex;flex-direction:column;gap:2.4vh;width:min(100%,95vh)}
h1{font-size:min(7vh,9vw);font-weight:bold}
h2{font-size:min(3.6vh,5vw);font-weight:normal;color:#c9d3f0}
p,li,label{font-size:min(3.2vh,4.6vw)}
#game{color:#c9d3f0}
#notice{font-size:min(4.4vh,6vw);font-weight:bold;padding:1vh 2vw;border-radius:1.5vh;background:#ffd21f;color:#101010}
#notice[hidden]{display:none}
table{border-collapse:separate;border-spacing:min(1vh,1.4vw);width:100%;table-layout:fixed}
caption{text-align:left;font-size:min(3.2vh,4.6vw);color:#c9d3f0;padding-bottom:.6vh}
th{background:#c8102e;color:#fff;font-weight:bold;font-size:min(6vh,8vw);border-radius:1.2vh;padding:.6vh 0}
td{text-align:center;font-size:min(6vh,8vw);line-height:1;padding:min(2.2vh,3vw) 0;border-radius:1.2vh;
background:#1a2b55;color:#e6ebff;font-weight:normal;border:.4vh dashed #8a9ac4}
td[data-called="true"]{background:#ffd21f;color:#101010;font-weight:900;border:.4vh solid #ffd21f}
td.free{background:#fff;color:#101010;font-weight:bold;font-size:min(3.4vh,4.6vw);border:.4vh solid #fff}
#summary b{font-size:min(5vh,7vw)}
#lines{list-style:none;display:flex;flex-wrap:wrap;gap:1vh 2vw}
#lines li{background:#fff;color:#101010;font-weight:bold;padding:.6vh 1.6vw;border-radius:1vh}
#none[hidden]{display:none}
form{display:flex;flex-wrap:wrap;align-items:center;gap:1vh 2vw}
input{font-size:min(3.2vh,4.6vw);width:10em;padding:.6vh 1vw;border-radius:1vh;border:.3vh solid #fff;background:#fff;color:#101010}
button{font-size:min(3.2vh,4.6vw);padding:.6vh 2vw;border-radius:1vh;border:.3vh solid #ffd21f;background:#ffd21f;color:#101010;font-weight:bold}
a{color:#fff}
#lines:empty{display:none}
@media (orientation:landscape){
main{display:grid;grid-template-columns:minmax(0,80vh) minmax(0,1fr);column-gap:4vw;row-gap:2.4vh;
align-content:start;width:min(100%,160vh)}
h1,#game{grid-column:1/3}
table{grid-column:1;grid-row:3/span 8}
td{padding:1.6vh 0}
main>:not(h1):not(#game):not(table){grid-column:2}
}
</style>
)";

// Marks the card's numbers anew for every state of the game and names its complete lines, as the
// server does.
constexpr std::string_view kScript = R"(<script>
(function () {
  var cells = document.querySelectorAll("td[data-n]");
  var byId = function (id) { return document.getElementById(id); };
  var names = [];
  [1, 2, 3, 4, 5].forEach(function (r) { names.push("row " + r); });
  "BINGO".split("").forEach(function (c) { names.push("column " + c); });
  names.push("diagonal down", "diagonal up", "corners", "full");
  function show(state) {
    var called = {};
    state.calls.forEach(function (n) { called[n] = true; });
    var grid = [[], [], [], [], []], count = 0;
    cells.forEach(function (e, i) {
      var n = Number(e.getAttribute("data-n"));
      var on = n === 0 || called[n] === true;
      grid[Math.floor(i / 5)][i % 5] = on;
      if (n === 0) return;
      if (on) count += 1;
      e.setAttribute("data-called", on ? "true" : "false");
      e.setAttribute("aria-label", "BINGO".charAt(i % 5) + " " + n + (on ? ", called" : ", not called"));
    });
    var lines = [], i, j, all;
    for (i = 0; i < 5; i++) { all = true; for (j = 0; j < 5; j++) all = all && grid[i][j]; if (all) lines.push(names[i]); }
    for (j = 0; j < 5; j++) { all = true; for (i = 0; i < 5; i++) all = all && grid[i][j]; if (all) lines.push(names[5 + j]); }
    all = true; for (i = 0; i < 5; i++) all = all && grid[i][i]; if (all) lines.push(names[10]);
    all = true; for (i = 0; i < 5; i++) all = all && grid[4 - i][i]; if (all) lines.push(names[11]);
    if (grid[0][0] && grid[0][4] && grid[4][0] && grid[4][4]) lines.push(names[12]);
    all = true; for (i = 0; i < 5; i++) for (j = 0; j < 5; j++) all = all && grid[i][j]; if (all) lines.push(names[13]);
    byId("count").textContent = String(count);
    byId("game").textContent = "Game " + state.game + ": " + state.calls.length +
      (state.calls.length === 1 ? " number called" : " numbers called");
    var list = byId("lines");
    list.textContent = "";
    lines.forEach(function (l) { var li = document.createElement("li"); li.textContent = l; list.appendChild(li); });
    byId("none").hidden = lines.length > 0;
    var notice = byId("notice");
    var text = state.phase === "game-over" ? "Game over" : state.phase === "stopped" ?
      "The caller has stopped: " + (state.message || "") : state.phase === "ended" ? "The caller is not running" : "";
    notice.hidden = text === "";
    notice.textContent = text;
  }
  var events = new EventSource("/events");
  events.addEventListener("state", function (e) {
    try { show(JSON.parse(e.data)); } catch (ignored) {}
  });
})();
</script>
)";

// `live`: a page that follows the game; without scripts it is loaded again every five seconds.
std::string head(std::string_view title, bool live = false) {
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<meta name=\"color-scheme\" content=\"dark\">\n<title>" +
           escapeHtml(title) + "</title>\n" +
           (live ? "<noscript><meta http-equiv=\"refresh\" content=\"5\"></noscript>\n" : "") +
           std::string(kStyle) + "</head>\n";
}

std::string gameLine(const CardGame& game) {
    const std::size_t n = game.calls.size();
    return "Game " + std::to_string(game.game) + ": " + std::to_string(n) +
           (n == 1 ? " number called" : " numbers called");
}

CardReply page(unsigned status, std::string_view title, std::string_view text) {
    CardReply reply;
    reply.status = status;
    reply.type = "text/html; charset=utf-8";
    reply.body = head("CALLORA: " + std::string(title)) + "<body>\n<main>\n<h1>" + escapeHtml(title) +
                 "</h1>\n<p>" + escapeHtml(text) + "</p>\n" + cardForm("Check a card") +
                 "<p><a href=\"/\">Back to the board</a></p>\n</main>\n</body>\n</html>\n";
    return reply;
}

}  // namespace

std::optional<long long> cardNumber(std::string_view text) {
    if (text.empty() || text.size() > 18) return std::nullopt;
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.front() == '-' ||
        text.front() == '+')
        return std::nullopt;
    return value;
}

std::string cardForm(std::string_view label) {
    return "<form action=\"/card\" method=\"get\"><label for=\"card-number\">" + escapeHtml(label) +
           "</label><input id=\"card-number\" name=\"n\" inputmode=\"numeric\" pattern=\"[0-9]*\" "
           "autocomplete=\"off\" required><button type=\"submit\">Check</button></form>\n";
}

std::string cardCheckSection() {
    return "<section class=\"check\"><style>"
           ".check{padding:1vh 1vw 2vh}.check form{display:flex;flex-wrap:wrap;align-items:center;gap:1vh "
           "2vw}"
           ".check label{font-size:3.2vh;color:#c9d3f0}"
           ".check input{font-size:3.2vh;width:8em;padding:.4vh 1vw;border-radius:1vh;border:.3vh solid #fff;"
           "background:#fff;color:#101010}"
           ".check button{font-size:3.2vh;padding:.4vh 2vw;border-radius:1vh;border:.3vh solid #ffd21f;"
           "background:#ffd21f;color:#101010;font-weight:bold}"
           "@media (orientation:portrait){.check label,.check input,.check button{font-size:4.4vw}}"
           "</style>\n" +
           cardForm("Check a card by its number") + "</section>\n";
}

std::string renderCardPage(const CardCheck& check, const CardGame& game) {
    const std::string name = "Card " + std::to_string(check.card);
    std::string html = head("CALLORA: " + name, true) + "<body>\n<main>\n<h1>" + name +
                       "</h1>\n<p id=\"game\">" + escapeHtml(gameLine(game)) +
                       "</p>\n<p id=\"notice\" role=\"status\"" + (game.notice.empty() ? " hidden>" : ">") +
                       escapeHtml(game.notice) + "</p>\n";
    html += "<table>\n<caption>The card's numbers; the called ones marked</caption>\n<thead><tr>";
    for (const char letter : std::string("BINGO"))
        html += std::string("<th scope=\"col\">") + letter + "</th>";
    html += "</tr></thead>\n<tbody>\n";
    for (std::size_t row = 0; row < 5; ++row) {
        html += "<tr>";
        for (std::size_t column = 0; column < 5; ++column) {
            const int n = check.numbers[row][column];
            if (n == 0) {
                html += "<td class=\"free\" data-n=\"0\" data-called=\"true\">Free</td>";
                continue;
            }
            const bool on = check.called[row][column];
            const std::string letter(1, "BINGO"[column]);
            html += "<td data-n=\"" + std::to_string(n) + "\" data-called=\"" + (on ? "true" : "false") +
                    "\" aria-label=\"" + letter + " " + std::to_string(n) +
                    (on ? ", called" : ", not called") + "\">" + std::to_string(n) + "</td>";
        }
        html += "</tr>\n";
    }
    html += "</tbody>\n</table>\n<p id=\"summary\"><b id=\"count\">" + std::to_string(check.calledCount) +
            "</b> of its 24 numbers called</p>\n<h2>Complete lines</h2>\n<ul id=\"lines\">";
    for (const std::string& line : check.lines) html += "<li>" + escapeHtml(line) + "</li>";
    html += std::string("</ul>\n<p id=\"none\"") + (check.lines.empty() ? ">" : " hidden>") +
            "None yet</p>\n" + cardForm("Check another card") +
            "<p><a href=\"/\">Back to the board</a></p>\n</main>\n" + std::string(kScript) +
            "</body>\n</html>\n";
    return html;
}

CardPages::CardPages(const std::string& database) : lookup_(database) {}

std::optional<CardReply> CardPages::answer(std::string_view path, const char* n, const CardGame& game) {
    if (path == "/card") {
        std::string_view text = n != nullptr ? std::string_view(n) : std::string_view();
        while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
        while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
        const std::optional<long long> number = cardNumber(text);
        if (!number)
            return page(400, "Not a card number", "A card's number is the number printed under the card.");
        CardReply reply;
        reply.status = 303;
        reply.location = "/card/" + std::to_string(*number);
        reply.type = "text/plain; charset=utf-8";
        reply.body = "See " + reply.location + "\n";
        return reply;
    }
    constexpr std::string_view kPrefix = "/card/";
    if (path.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
    std::string_view text = path.substr(kPrefix.size());
    constexpr std::string_view kJson = ".json";
    const bool json = text.size() > kJson.size() && text.substr(text.size() - kJson.size()) == kJson;
    if (json) text.remove_suffix(kJson.size());
    const std::optional<long long> number = cardNumber(text);
    if (!number)
        return page(400, "Not a card number", "A card's number is the number printed under the card.");
    std::optional<StoredCard> card;
    try {
        const std::lock_guard lock(mutex_);
        card = lookup_.card(*number);
    } catch (const std::exception& failure) {
        CardReply reply = page(503, "The cards cannot be read", "The card store cannot be read just now.");
        reply.log = std::string("card ") + std::to_string(*number) + ": " + failure.what();
        return reply;
    }
    const std::string name = "Card " + std::to_string(*number);
    if (!card)
        return page(
            404, "No " + name,
            "There is no card " + std::to_string(*number) + ". Check the number printed under the card.");
    const CardCheck check = checkCard(*number, card->numbers, game.calls);
    CardReply reply;
    if (json) {
        reply.type = "application/json";
        reply.body = cardCheckJson(check) + "\n";
    } else {
        reply.type = "text/html; charset=utf-8";
        reply.body = renderCardPage(check, game);
    }
    return reply;
}

}  // namespace hall
