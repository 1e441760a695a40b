// The real callora binary in a pseudo-terminal, with the terminal's screen read back through libvterm.
//
// A session starts the program on the slave side of a fresh pty (its own session, the pty as its
// controlling terminal, a clean environment) and keeps the master. Everything the program writes is fed
// into a libvterm screen of the same size; nothing is ever answered back. Rows and columns are 1-based,
// as the program counts them. Every wait is bounded; the destructor kills a program still running.
//
//   PtySession s;  // 80x25, TERM=xterm-256color, LANG=C.UTF-8
//   ASSERT_TRUE(s.waitForText("Do you need instructions?"));
//   s.sendKeys("n");
//   ASSERT_TRUE(s.waitForRows({{3, "  * * *  Does your monitor display GRAPHICS?  (Y/N)  * * *"}}));
//
// Wait for everything a check reads (all the rows, the cursor): the program's output may arrive in
// pieces, and a wait on one row can return before the rest of the screen is drawn.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace e2e {

using namespace std::chrono_literals;

inline constexpr std::chrono::milliseconds kTimeout = 20s;

// The callora binary the tests run.
std::string calloraBinary();

// Key sequences an xterm sends (the program runs with TERM=xterm-256color and the keypad on).
namespace key {
inline constexpr std::string_view kEnter = "\r";
inline constexpr std::string_view kBackspace = "\x7f";
inline constexpr std::string_view kF1 = "\x1bOP";
inline constexpr std::string_view kLeft = "\x1bOD";
inline constexpr std::string_view kRight = "\x1bOC";
}  // namespace key

struct LaunchOptions;
// Stops the program's clock at `when` ("YYYY-MM-DD hh:mm:ss", in the program's TZ): libfaketime
// preloaded into it, so every clock it reads stands still there.
void stopClockAt(LaunchOptions& options, const std::string& when);

struct LaunchOptions {
    int rows = 25;
    int cols = 80;
    // NAME=value entries added to the clean environment (TERM=xterm-256color, LANG=C.UTF-8, PATH),
    // e.g. "TZ=UTC", "FAKETIME=...", "LD_PRELOAD=...". A later entry for a name replaces an earlier one;
    // a NAME alone, without "=", takes that name out.
    std::vector<std::string> env{};
    // A command the binary is run through, e.g. {"sh", "-c", "setsid \"$0\" <&1 & exec sleep 60"};
    // its first word is looked up in PATH.
    std::vector<std::string> wrapper{};
    std::vector<std::string> args{};
    std::string binary = calloraBinary();
    // Runs the program as a shell runs a job: a process of the terminal's session starts it in a
    // process group of its own, in the foreground, and waits for it. Without such a parent a stop
    // signal that the program raises itself is discarded by the kernel (an orphaned process group).
    bool asJob = false;
    // Local mode flags (c_lflag) set in the fresh terminal before the program starts, e.g. NOFLSH.
    tcflag_t localModes = 0;
    // Whether the output is played into the libvterm screen; without it only output() holds it (for
    // terminal types whose sequences libvterm does not know, which can hang it).
    bool readBack = true;
};

// One terminal cell as libvterm holds it. Colours are palette indices (0 black, 1 red, 2 green,
// 3 yellow, 4 blue, 5 magenta, 6 cyan, 7 white, 8 to 15 bright); -1 is the terminal's default colour,
// -2 a direct RGB colour.
struct CellInfo {
    std::string text;  // UTF-8; " " for an empty cell
    int fg = -1;
    int bg = -1;
    bool bold = false;
    bool blink = false;
    bool reverse = false;
    bool underline = false;
};

enum class CursorShape { Block = 1, Underline = 2, BarLeft = 3 };

class PtySession {
   public:
    explicit PtySession(LaunchOptions options = {});
    ~PtySession();
    PtySession(const PtySession&) = delete;
    PtySession& operator=(const PtySession&) = delete;

    // Writes the bytes to the terminal as typed keys.
    void sendKeys(std::string_view bytes);
    // Waits until the program has read every byte sent to it (it may not have acted on the last
    // yet). Use it before a pause that must fall between two keys, not just between two writes.
    ::testing::AssertionResult waitForKeysRead(std::chrono::milliseconds timeout = kTimeout);

    // A wait of the program's main thread in poll() (or ppoll()): each descriptor with the events
    // waited for and the file it names (its /proc link), and the time limit (-1: none).
    struct PollWait {
        struct Descriptor {
            int fd = -1;
            short events = 0;
            std::string file;
        };
        std::vector<Descriptor> fds;
        int timeoutMs = -1;
    };
    // Reads the program's output until its main thread sleeps in poll() in a wait of which `holds`
    // is true: for what must happen only once the program waits for it (a key after a pause that
    // throws away what was typed during it; keys typed while it waits on its printer). Fails, with
    // `what`, when the time runs out or the program ends first.
    ::testing::AssertionResult waitForPoll(const std::function<bool(const PollWait&)>& holds,
                                           std::string_view what,
                                           std::chrono::milliseconds timeout = kTimeout);
    // Waits until the program sleeps in its wait for a key: on the terminal's input, with no time
    // limit (no key half read, no pause).
    ::testing::AssertionResult waitForKeyWait(std::chrono::milliseconds timeout = kTimeout);

    // Reads the program's output until `holds` is true of the screen. Fails, with `what` and the screen
    // dump, when the time runs out or the program ends first. Use as ASSERT_TRUE(s.waitFor(...)).
    ::testing::AssertionResult waitFor(const std::function<bool()>& holds, std::string_view what,
                                       std::chrono::milliseconds timeout = kTimeout);
    // Waits until rows first, first+1, ... read `rows` (as rowText gives them: trailing blanks dropped).
    ::testing::AssertionResult waitForRows(int first, const std::vector<std::string>& rows,
                                           std::chrono::milliseconds timeout = kTimeout);
    // Waits until each listed row (1-based number, text as rowText gives it) reads as given.
    ::testing::AssertionResult waitForRows(const std::map<int, std::string>& rows,
                                           std::chrono::milliseconds timeout = kTimeout);
    // Waits until `text` stands somewhere in screenText().
    ::testing::AssertionResult waitForText(std::string_view text,
                                           std::chrono::milliseconds timeout = kTimeout);
    // Waits until the words of `text` stand in this order on the screen, however its lines are broken.
    ::testing::AssertionResult waitForWords(std::string_view text,
                                            std::chrono::milliseconds timeout = kTimeout);

    int rows() const { return rows_; }
    int cols() const { return cols_; }
    // Row `row` as UTF-8 with trailing blanks dropped.
    std::string rowText(int row) const;
    // Row `row` as UTF-8, every column.
    std::string fullRow(int row) const;
    // `length` cells of row `row` from column `col`, blanks kept.
    std::string textAt(int row, int col, int length) const;
    // The rows first to last, each as rowText gives it.
    std::vector<std::string> rowsText(int first, int last) const;
    // Every row, full width, run together: a text that the terminal wrapped reads as one piece here.
    std::string screenText() const;
    CellInfo cell(int row, int col) const;

    int cursorRow() const;
    int cursorCol() const;
    bool cursorVisible() const { return cursorVisible_; }
    bool altScreen() const { return altScreen_; }
    // Whether row `row` (1-based) of the screen shown now is a double-width line (DECDWL).
    bool doubleWidthRow(int row) const;
    CursorShape cursorShape() const { return cursorShape_; }
    bool cursorBlink() const { return cursorBlink_; }
    // Every byte the program has written to the terminal so far.
    const std::string& output() const { return output_; }
    // Bells the program has rung so far.
    int bells() const { return bells_; }
    std::string dump() const;

    // Gives the terminal a new size: the kernel sends the program SIGWINCH.
    void resize(int rows, int cols);
    // Makes the terminal report a size (the kernel sends SIGWINCH) while the screen read back keeps
    // its own: for sizes no screen could have.
    void reportSize(int rows, int cols);
    // Makes the terminal report a size (the kernel sends SIGWINCH) without reading any output first,
    // as for a terminal that has stopped reading; the screen read back keeps its size.
    void reportSizeUnread(int rows, int cols);
    // Writes blanks from the terminal's program side until the terminal holds no more output, and
    // reads none of it: the terminal has stopped reading with its buffer full.
    void fillOutputUnread();
    // Reads output until none has come for `quiet`; false when the time runs out first.
    bool waitForQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout = kTimeout);
    // What a shell does with the terminal while the program is stopped: sets its own modes and writes
    // its lines, from the terminal's program side.
    void setModes(const termios& modes);
    void writeAsProgramSide(std::string_view bytes);
    // Sends `sig` to the program's process group, as a terminal's signal keys do: a wrapper the
    // program runs through (faketime) gets it as well as the program.
    void sendSignal(int sig);
    // Closes the terminal as a closed terminal window does: the program's side is hung up.
    void hangUp();
    // Reads output until the program ends (and every process of its process group with it); the wait
    // status of the process started, or nullopt when the time runs out.
    std::optional<int> waitExit(std::chrono::milliseconds timeout = kTimeout);
    // Waits for the program to end without reading its output (a terminal that has stopped reading);
    // the wait status, or nullopt when the time runs out.
    std::optional<int> waitExitUnread(std::chrono::milliseconds timeout = kTimeout);
    // The bytes the program has written that the terminal has not read yet, up to what the kernel
    // holds for reading at once.
    int unreadOutput() const;
    bool running();
    // Waits until the program is stopped (by SIGSTOP or SIGTSTP); false when the time runs out first.
    bool waitStopped(std::chrono::milliseconds timeout = kTimeout);
    // The same without reading any output (a terminal that has stopped reading).
    bool waitStoppedUnread(std::chrono::milliseconds timeout = kTimeout);
    // Whether no process of the program's session is left (it leads its own process group).
    bool noProcessLeft() const;
    // The program's process id (its /proc entry is readable while it runs); -1 if it never started.
    pid_t pid() const { return programPid_; }

    // The terminal's modes before the program started, and now (readable after the program ended,
    // until hangUp()).
    const termios& modesAtStart() const { return modesAtStart_; }
    termios currentModes() const;

   private:
    void pump(std::chrono::milliseconds timeout);
    void readAvailable();
    bool reap(bool block);

    int rows_;
    int cols_;
    int master_ = -1;
    int slave_ = -1;
    bool readBack_ = true;
    pid_t pid_ = -1;         // the process started, and waited for
    pid_t programPid_ = -1;  // the program: pid_ itself, or the job that pid_ runs
    std::optional<int> status_;
    termios modesAtStart_{};

    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
    bool cursorVisible_ = true;
    bool altScreen_ = false;
    CursorShape cursorShape_ = CursorShape::Block;
    bool cursorBlink_ = true;
    int bells_ = 0;
    std::string output_;

    friend struct VTermCallbacks;
};

// Whether two sets of terminal modes agree in every flag and control character.
::testing::AssertionResult sameModes(const termios& expected, const termios& actual);

// A run of the binary without a terminal: stdin from `stdinPath`, stdout and stderr captured.
struct PipedRun {
    int status = -1;  // wait status
    std::string out;
    std::string err;
};
PipedRun runWithoutTerminal(const std::string& stdinPath, std::chrono::milliseconds timeout = kTimeout);

}  // namespace e2e
