// The 25-row text screen and the keyboard, as every screen of the program uses them.
#pragma once

#include <array>
#include <bitset>
#include <initializer_list>
#include <string>
#include <string_view>

#include "console/Errors.h"
#include "console/LineEditor.h"
#include "console/Screen.h"
#include "console/Terminal.h"

// What the run tells the shell it started from: 0 after the normal end, 1 after an error stop (a
// failure), 130 after *Break*, as a shell reports a program ended by Ctrl+C (128 + SIGINT).
namespace exitStatus {
inline constexpr int kNormalEnd = 0;
inline constexpr int kErrorStop = 1;
inline constexpr int kBreak = 130;
}  // namespace exitStatus

// Thrown once the run is over (after the error stop's key wait), with the status the run ends
// with; the program loop catches it and ends the run the normal way.
struct RunStopped {
    int exitStatus;
};

class TextConsole {
   public:
    static constexpr int kEntryLimit = static_cast<int>(LineEditor::kLimit);

    explicit TextConsole(Terminal& terminal, int startWidth = 80);

    const Screen& screen() const { return screen_; }

    void clearScreen();
    void setWidth(int columns);
    void setColour(int foreground, int background, int border);
    void keyLineOff();
    void setTextMode();
    void locate(int row, int column);
    void locate(int row, int column, int visible);
    void locate(int row, int column, int visible, int startLine, int stopLine);

    void printText(std::string_view text);
    void printLine(std::string_view text = {});
    void printUsing(std::string_view format, std::initializer_list<double> values);

    std::string pollKey();
    // See Terminal::answerSignals.
    void answerSignals() { terminal_.answerSignals(); }
    // The key wait every screen uses: pollKey until a key comes, idling in between.
    std::string awaitKey();
    void beep();

    float inputNumber();
    std::string inputText();

    // Rows 1 to `rows` (at most 24) stand still under line entries: as each inputNumber or
    // inputText begins they are kept as they stand, and once one of its entries has scrolled the
    // scroll area they are put back: before the entry waits for its next key, those above the
    // entry's prompt row; before the finished entry is handed back, all of them; and once more, all
    // of them, when the input hands back its value after one of its entries scrolled its own prompt
    // up (a shortened entry, and a rejection and an entry after it, may then stand on rows that no
    // later scroll puts back). The cursor and the entry stay where they are. 0: none stands still.
    void keepRowsAboveEntries(int rows);

    // The error stop: message, key wait, then the run ends (RunStopped). The place that raised the
    // error is shown as its address.
    [[noreturn]] void stopWithError(const Error& error, RaisedAt where = RaisedAt::current());
    // The display part of the end of the run: the width found at start comes back, the cursor
    // shape found at start is restored.
    void restoreDisplay();
    // The error stop's message line (error text, module and location), or "" when the run did not
    // end in it: what must stay readable after the run.
    const std::string& stopMessage() const { return stopMessage_; }
    // Once the run is stopping (an error stop, or *Break* in an entry): the error's text, or
    // "Break". "" before.
    const std::string& stopReason() const { return stopReason_; }

   private:
    void putChar(unsigned char c);
    void endLine();
    void scrollUp();
    void blankRow(int row, int fg, int bg);
    void writeRaw(std::string_view text);
    void checkPosition(int row, int column);

    struct EntryLine;
    std::string lineEntry();
    void drawEntry(EntryLine& line, const LineEditor& editor);
    void putBackAfterScroll(int freeRows);
    void putBackAfterInput();
    void keepRows();
    void rejectEntry(bool overflow);
    [[noreturn]] void breakStop();
    [[noreturn]] void finishStop(int status);

    Terminal& terminal_;
    Screen screen_;
    int startWidth_;
    int startCursorStart_;
    int startCursorStop_;
    int keptRows_ = 0;
    std::array<Screen::Row, Screen::kScrollRows> kept_{};  // rows 1 to keptRows_ as the input began
    bool scrolled_ = false;      // the scroll area has moved since the kept rows were last put back
    bool entryClimbed_ = false;  // an entry of this input has scrolled its prompt up
    std::string stopMessage_;
    std::string stopReason_;
    // The cells that hold a line entry's echo and that nothing else has written since. An entry
    // drawn again blanks those that are no longer its own: the tail of a shortened entry, and the
    // tail of an earlier one that stood below the row its line was ended from.
    std::array<std::bitset<Screen::kMaxWidth>, Screen::kRows> echoed_{};
};
