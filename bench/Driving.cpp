#include "Driving.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "CalloraScreens.h"

namespace bench {

namespace {

using namespace std::chrono_literals;

// Recording and throwing are separate steps: the gtest callback only stores the text, and the
// exception leaves from check(), called by the benchmark's own helpers. Several failures between
// two checks are joined, one per line, into one message.
class FailureWatch : public testing::EmptyTestEventListener {
   public:
    void OnTestPartResult(const testing::TestPartResult& result) override {
        if (result.failed()) failures_ += std::string(result.message()) + "\n";
    }
    void check() {
        if (failures_.empty()) return;
        // Copied and cleared before the throw, so a failure already reported is not raised again
        // by a later check if the exception is caught.
        const std::string message = failures_;
        failures_.clear();
        throw BenchError(message);
    }

   private:
    std::string failures_;
};
// Null until watchSessionFailures() has run, and used without a test for null. The listener list
// owns the object; this is only a way to reach it.
FailureWatch* gWatch = nullptr;

// Pads to the width of the panel's two-column field: 2 becomes " 2", 12 stays "12".
std::string twoDigits(int n) {
    char text[8];
    std::snprintf(text, sizeof text, "%2d", n);
    return text;
}

}  // namespace

void watchSessionFailures() {
    auto* watch = new FailureWatch;  // owned by gtest's listener list from here on
    testing::UnitTest::GetInstance()->listeners().Append(watch);
    gWatch = watch;
}

// A failed result is thrown first, with the step's name in front. A successful one still goes
// through the check, since a session fault may have been recorded meanwhile.
void require(const testing::AssertionResult& result, const std::string& step) {
    if (!result) throw BenchError(step + ": " + result.message());
    gWatch->check();
}

void send(PtySession& s, std::string_view keys) {
    s.sendKeys(keys);
    gWatch->check();
}

std::unique_ptr<PtySession> launch() {
    auto s = std::make_unique<PtySession>();
    gWatch->check();
    return s;
}

ProcessSample sample(const PtySession& s) {
    auto taken = sampleProcess(s.pid());
    if (!taken) throw BenchError("the program is gone (pid " + std::to_string(s.pid()) + ")");
    return *taken;
}

void progress(const std::string& text) {
    std::cerr << "callora_bench: " << text << std::endl;
}

bool cursorAt(const PtySession& s, int row, int col) {
    return s.cursorRow() == row && s.cursorCol() == col;
}

bool noticeShown(const PtySession& s) {
    return s.rowText(3) == kNoticeTitle && s.rowText(7) == kNoticeHeading &&
           s.rowText(23) == kNoticeQuestion && cursorAt(s, 24, 1);
}

// The empty row 23 and the cursor beside the menu tell this from an open entry, which has "?" on
// that row.
bool menuShown(const PtySession& s) {
    return s.rowText(21) == kMenuRow21 && s.rowText(22) == kMenuRow22 && s.rowText(23).empty() &&
           cursorAt(s, 16, 35);
}

bool freshBoardShown(const PtySession& s) {
    return s.rowsText(1, 25) == e2e::kBoardRows && cursorAt(s, 16, 35);
}

bool playAnotherShown(const PtySession& s) {
    return s.rowText(21).empty() &&
           s.rowText(22) == e2e::kPlayAnother.substr(0, e2e::kPlayAnother.size() - 1) &&
           s.rowText(23).empty() && cursorAt(s, 23, 1);
}

bool entryOpen(const PtySession& s, std::string_view prompt) {
    return s.rowText(21) == prompt && s.rowText(23) == "?" && cursorAt(s, 23, 3);
}

bool callShown(const PtySession& s, int ordinal) {
    if (s.textAt(9, 36, 2) != twoDigits(ordinal)) return false;
    const std::string number = s.textAt(11, 35, 2);
    // atoi gives 0 for a blank or non-numeric field, which the range test rejects. The test also
    // keeps the column within 0 to 4, the valid indexes into "BINGO".
    const int n = std::atoi(number.c_str());
    if (n < 1 || n > 75) return false;
    const int column = (n - 1) / 15;
    if (s.textAt(11, 31, 1) != std::string(1, "BINGO"[column])) return false;
    // For 47 the column is 46 / 15 = 3, the letter G, and the row 47 - 45 + 3 = 5, with brackets
    // expected at columns 17 and 20.
    const int row = n - 15 * column + 3;
    return s.textAt(row, 5 * column + 2, 1) == "[" && s.textAt(row, 5 * column + 5, 1) == "]" &&
           cursorAt(s, 16, 35);
}

Features detectFeatures() {
    Features f;
    auto s = launch();
    toBoard(*s);
    constexpr auto kGrace = 1500ms;
    send(*s, "1");
    // The waits here are not passed to require(): running out of time means the key is not
    // answered, not that the benchmark failed. The ordinal is 2 because it names the next pick
    // after this first call.
    f.numberCalling = s->waitFor([&] { return callShown(*s, 2); }, "a call", kGrace);
    send(*s, "P");
    f.cards = s->waitFor([&] { return entryOpen(*s, kCountPrompt); }, "the card count entry", kGrace);
    return f;
}

void toBoard(PtySession& s) {
    require(e2e::answerToBoard(s, 'y', 'n', 'y'), "to the board");
}

void toLetterEntry(PtySession& s) {
    send(s, "2");
    require(s.waitFor([&] { return entryOpen(s, kLetterPrompt); }, "the letter entry"), "key 2");
}

// The number 5 goes with the letter "b", as column B holds 1 to 15.
void finishVerification(PtySession& s) {
    send(s, "b\r");
    require(s.waitFor([&] { return entryOpen(s, kNumberPrompt); }, "the number entry"), "letter");
    send(s, "5\r");
    require(s.waitFor([&] { return s.rowText(22) == kMoreWinners; }, "more winners?"), "number");
    send(s, "n");
    require(s.waitFor([&] { return s.rowText(22) == kContinueGame; }, "continue?"), "more winners");
    send(s, "y");
    require(s.waitFor([&] { return menuShown(s); }, "the menu"), "continue");
}

}  // namespace bench

namespace bench {

namespace {

void waitQuietOrFail(PtySession& s, const std::string& what) {
    if (!s.waitForQuiet(50ms)) throw BenchError("the terminal did not become quiet: " + what);
}

}  // namespace

std::vector<Beside> typingPrograms() {
    std::vector<Beside> programs;
    programs.push_back({"the caller", e2e::LaunchOptions{},
                        [](PtySession& s) {
                            toBoard(s);
                            toLetterEntry(s);
                        },
                        [](PtySession& s) { s.sendSignal(SIGINT); }});
    e2e::LaunchOptions vim;
    vim.binary = "/usr/bin/vim";
    vim.args = {"--clean", "-n"};  // its own defaults, no swap file
    // vim's empty buffer in insert mode, and its way out, whatever its set-up.
    const auto vimInsert = [](PtySession& s) {
        require(s.waitFor([&] { return s.rowText(2) == "~"; }, "vim's empty buffer"), "vim");
        send(s, "i");
        require(s.waitForText("-- INSERT --"), "vim's insert mode");
        waitQuietOrFail(s, "vim");
    };
    const auto vimQuit = [](PtySession& s) { send(s, "\x1b:q!\r"); };
    programs.push_back({"vim", vim, vimInsert, vimQuit});
    // The same without any set-up of its own: the least vim does for a key.
    e2e::LaunchOptions bareVim = vim;
    bareVim.args = {"-u", "NONE", "-i", "NONE", "-N", "-n"};
    programs.push_back({"vim -u NONE", bareVim, vimInsert, vimQuit});
    e2e::LaunchOptions nano;
    nano.binary = "/usr/bin/nano";
    nano.args = {"--ignorercfiles"};
    programs.push_back({"nano", nano,
                        [](PtySession& s) {
                            require(s.waitForText("^X"), "nano's help lines");
                            waitQuietOrFail(s, "nano");
                        },
                        [](PtySession& s) {
                            send(s, "\x18");
                            if (s.waitForText("Save modified buffer", 1500ms)) send(s, "n");
                        }});
    e2e::LaunchOptions dialog;
    dialog.binary = "/usr/bin/dialog";
    dialog.args = {"--inputbox", "Your name:", "8", "40"};
    programs.push_back({"dialog --inputbox", dialog,
                        [](PtySession& s) {
                            require(s.waitForText("<Cancel>"), "dialog's input box");
                            waitQuietOrFail(s, "dialog");
                        },
                        [](PtySession& s) { send(s, "\x1b"); }});  // Esc: cancelled
    e2e::LaunchOptions less;
    less.binary = "/usr/bin/less";
    less.args = {"/usr/share/common-licenses/GPL-3"};
    programs.push_back(
        {"less", less,
         [](PtySession& s) {
             require(s.waitFor([&] { return s.cursorRow() == s.rows() && !s.rowText(1).empty(); },
                               "less's first page"),
                     "less");
             send(s, "/");
             require(s.waitFor([&] { return s.rowText(s.rows()) == "/" && cursorAt(s, s.rows(), 2); },
                               "less's search prompt"),
                     "less's /");
             waitQuietOrFail(s, "less");
         },
         // A backspace in the empty prompt leaves it; q ends less.
         [](PtySession& s) { send(s, std::string(e2e::key::kBackspace) + "q"); }});
    return programs;
}

// The cursor position is read once, as each backspace must bring the cursor back to the same cell
// before the next pair starts. `timed` only adds the pauses; the seconds are collected either way.
std::vector<double> typeAndErase(PtySession& s, int pairs, bool timed) {
    const int row = s.cursorRow();
    const int col = s.cursorCol();
    std::vector<double> seconds;
    for (int i = 0; i < pairs; ++i) {
        if (timed) std::this_thread::sleep_for(2ms);  // the program is asleep when the key comes
        const auto t0 = Clock::now();
        send(s, "x");
        require(s.waitFor([&] { return s.textAt(row, col, 1) == "x" && cursorAt(s, row, col + 1); }, "the x"),
                "a typed x");
        seconds.push_back(secondsBetween(t0, Clock::now()));
        if (timed) std::this_thread::sleep_for(2ms);
        send(s, e2e::key::kBackspace);
        // Waiting for the erased cell keeps the next "x" from being matched against the one still
        // on the screen.
        require(
            s.waitFor([&] { return s.textAt(row, col, 1) == " " && cursorAt(s, row, col); }, "the x erased"),
            "a backspace");
    }
    return seconds;
}

}  // namespace bench
