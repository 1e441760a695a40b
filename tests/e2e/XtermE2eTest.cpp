// The board in a real xterm (Debian's, under Xvfb): with the answer N to GRAPHICS it stands in the
// left part of an 80-column screen; with Y its 40 columns are double-width rows that span the window.
// In both, with COLOR N, the window around the text has the terminal's own background. The pictures
// are kept (PNG, beside the test program) for a person to look at; the test checks their pixels.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

bool installed(const char* program) {
    for (const char* dir : {"/usr/bin/", "/usr/local/bin/"})
        if (access((std::string(dir) + program).c_str(), X_OK) == 0) return true;
    return false;
}

// Starts `argv` with the given descriptors as its 0, 1 and 2 (-1: /dev/null) and `keep` left open
// under its own number; in a session of its own.
pid_t start(const std::vector<std::string>& argv, const std::vector<std::string>& env, int in, int out,
            std::vector<int> keep = {}) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    setsid();
    const int null = open("/dev/null", O_RDWR);
    dup2(in >= 0 ? in : null, 0);
    dup2(out >= 0 ? out : null, 1);
    dup2(out >= 0 ? out : null, 2);
    if (in >= 0 && isatty(0)) ioctl(0, TIOCSCTTY, 0);
    for (int fd : keep) fcntl(fd, F_SETFD, 0);
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

void stop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

// A line read from `fd` within `timeout`, or nothing (also where the writer closes it first). A
// byte at a time, each as soon as poll() says it is there, so that nothing after the line is taken.
std::optional<std::string> readLine(int fd, std::chrono::milliseconds timeout) {
    std::string line;
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (auto now = std::chrono::steady_clock::now(); now < end; now = std::chrono::steady_clock::now()) {
        pollfd ready{fd, POLLIN, 0};
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - now).count();
        const int polled = poll(&ready, 1, static_cast<int>(left));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) break;
        char c = 0;
        if (read(fd, &c, 1) != 1) break;
        if (c == '\n') return line;
        line += c;
    }
    return std::nullopt;
}

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;
    unsigned pixel(int x, int y) const {
        const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 3;
        return (unsigned{rgb[at]} << 16) | (unsigned{rgb[at + 1]} << 8) | rgb[at + 2];
    }
    // The colour most pixels have: what the terminal shows where nothing is written.
    unsigned background() const {
        std::map<unsigned, int> count;
        for (int y = 0; y < height; y += 2)
            for (int x = 0; x < width; x += 2) ++count[pixel(x, y)];
        return std::max_element(count.begin(), count.end(),
                                [](const auto& a, const auto& b) { return a.second < b.second; })
            ->first;
    }
    // The window's own frame, a few pixels around the terminal's cells, is left out.
    static constexpr int kFrame = 4;
    // The lowest row with a pixel that is not the background, as a share of the height.
    double lowestInk() const {
        const unsigned bg = background();
        for (int y = height - 1 - kFrame; y >= kFrame; --y)
            for (int x = kFrame; x < width - kFrame; ++x)
                if (pixel(x, y) != bg) return static_cast<double>(y + 1) / height;
        return 0;
    }
    // The rightmost column with a pixel that is not the background, as a share of the width.
    double rightmostInk() const {
        const unsigned bg = background();
        for (int x = width - 1 - kFrame; x >= kFrame; --x)
            for (int y = kFrame; y < height - kFrame; ++y)
                if (pixel(x, y) != bg) return static_cast<double>(x + 1) / width;
        return 0;
    }
};

// A binary PPM (P6) as convert writes it.
std::optional<Picture> readPpm(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // The header: four words, a comment (# to the end of the line) between any two of them.
    std::vector<std::string> header;
    while (header.size() < 4 && in) {
        std::string word;
        in >> word;
        if (word.starts_with("#")) {
            std::getline(in, word);
            continue;
        }
        header.push_back(word);
    }
    in.get();
    if (header.size() != 4 || header[0] != "P6" || header[3] != "255") return std::nullopt;
    Picture p;
    p.width = std::stoi(header[1]);
    p.height = std::stoi(header[2]);
    p.rgb.resize(static_cast<std::size_t>(p.width) * p.height * 3);
    if (!in.read(reinterpret_cast<char*>(p.rgb.data()), static_cast<std::streamsize>(p.rgb.size())))
        return std::nullopt;
    return p;
}

class Xterm {
   public:
    Xterm(int rows, int columns) {
        int ready[2];
        if (pipe(ready) != 0) return;
        xvfb_ = start({"Xvfb", "-displayfd", std::to_string(ready[1]), "-screen", "0", "1280x800x24",
                       "-nolisten", "tcp", "-noreset"},
                      {}, -1, -1, {ready[1]});
        close(ready[1]);
        const auto display = readLine(ready[0], 10s);
        close(ready[0]);
        if (!display) return;
        display_ = "DISPLAY=:" + *display;

        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        const std::string slaveName = ptsname(master_);
        winsize size{static_cast<unsigned short>(rows), static_cast<unsigned short>(columns), 0, 0};
        ioctl(master_, TIOCSWINSZ, &size);
        slave_ = open(slaveName.c_str(), O_RDWR | O_NOCTTY);
        // xterm in slave mode: it is the terminal of the pty whose master it is given, and writes its
        // window's id there first, which the program side reads.
        const std::string name = slaveName.substr(slaveName.rfind('/') + 1);
        xterm_ = start({"xterm", "-S" + name + "/" + std::to_string(master_), "-geometry",
                        std::to_string(columns) + "x" + std::to_string(rows) + "+0+0", "-fa",
                        "DejaVu Sans Mono", "-fs", "10", "-xrm", "XTerm*cursorBlink: false"},
                       {display_}, -1, -1, {master_});
        windowId_ = readLine(slave_, 15s).value_or("");
        // What xterm may have sent besides (none is expected) is no key for the program.
        tcflush(slave_, TCIFLUSH);
    }
    ~Xterm() {
        if (program_ > 0) {
            kill(program_, SIGKILL);
            waitpid(program_, nullptr, 0);
        }
        stop(xterm_);
        stop(xvfb_);
        if (slave_ >= 0) close(slave_);
        if (master_ >= 0) close(master_);
    }
    Xterm(const Xterm&) = delete;
    Xterm& operator=(const Xterm&) = delete;

    bool up() const { return !windowId_.empty(); }

    void run(const std::string& binary) {
        program_ = start({binary}, {"TERM=xterm", "LANG=C.UTF-8"}, slave_, slave_);
    }
    void type(std::string_view keys) {
        ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    // Whether the program ended (with its status) within `timeout`.
    std::optional<int> waitExit(std::chrono::milliseconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (waitpid(program_, &status, WNOHANG) == program_) {
                program_ = -1;
                return status;
            }
            std::this_thread::sleep_for(20ms);
        }
        return std::nullopt;
    }

    // The window as it is now, kept as `name`.png (and .ppm) in `dir`.
    std::optional<Picture> picture(const fs::path& dir, const std::string& name) {
        const fs::path xwd = dir / (name + ".xwd");
        const fs::path ppm = dir / (name + ".ppm");
        const std::string display = display_.substr(std::string("DISPLAY=").size());
        const std::string take = "xwd -silent -display " + display + " -id 0x" + windowId_ + " > " +
                                 xwd.string() + " && convert xwd:" + xwd.string() + " ppm:" + ppm.string() +
                                 " && convert xwd:" + xwd.string() +
                                 " png:" + (dir / (name + ".png")).string();
        if (std::system(take.c_str()) != 0) return std::nullopt;
        return readPpm(ppm);
    }
    // Takes pictures until `holds` is true of one (the terminal has drawn it) or `timeout` passes;
    // the last picture taken.
    template <typename Holds>
    std::optional<Picture> pictureWhen(const fs::path& dir, const std::string& name, Holds holds,
                                       std::chrono::milliseconds timeout = 10s) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        std::optional<Picture> last;
        do {
            last = picture(dir, name);
            if (last && holds(*last)) return last;
        } while (std::chrono::steady_clock::now() < end);
        return last;
    }

   private:
    pid_t xvfb_ = -1;
    pid_t xterm_ = -1;
    pid_t program_ = -1;
    int master_ = -1;
    int slave_ = -1;
    std::string display_;
    std::string windowId_;
};

}  // namespace

TEST(Xterm, TheFortyColumnBoardSpansTheWindowAndTheBorderHasTheTerminalsBackground) {
    for (const char* program : {"xterm", "Xvfb", "xwd", "convert"})
        if (!installed(program))
            GTEST_SKIP() << program
                         << " is not installed: the board is not looked at in a real xterm (scripts/"
                            "install-deps test installs xterm, xvfb, x11-apps and imagemagick)";
    const fs::path dir = fs::path(CALLORA_XTERM_PICTURES);
    fs::create_directories(dir);
    struct Case {
        char graphics;
        const char* name;
        int rows, columns;
        double inkFrom, inkTo;  // where the rightmost text ends, as a share of the window's width
    };
    // The board's text ends in column 40 (the line above the menu). 40 double-width columns: at 80
    // % of a window of 100 columns, at its right edge in one of 80; single width at 40 %.
    const Case cases[] = {
        {'n', "board-80-columns", 30, 100, 0.30, 0.45},
        {'y', "board-40-columns", 30, 100, 0.72, 0.82},
        {'y', "board-40-columns-in-80", 25, 80, 0.92, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Xterm xterm(c.rows, c.columns);
        ASSERT_TRUE(xterm.up()) << "xterm did not start under Xvfb";
        xterm.run(CALLORA_BINARY);
        // No instructions, GRAPHICS as the case says, COLOR N, printer Y: keys typed ahead are kept.
        xterm.type(std::string("n") + c.graphics + (c.graphics == 'y' ? "ny" : "y"));
        auto board = xterm.pictureWhen(dir, c.name, [&](const Picture& p) {
            // The board reaches down to its menu, 22 of the window's 30 rows; the questions before it
            // stand near the top.
            const double ink = p.rightmostInk();
            return ink >= c.inkFrom && ink <= c.inkTo && p.lowestInk() > 0.65;
        });
        ASSERT_TRUE(board) << "no picture of the window";
        EXPECT_GE(board->rightmostInk(), c.inkFrom) << "see " << (dir / c.name).string() << ".png";
        EXPECT_LE(board->rightmostInk(), c.inkTo) << "see " << (dir / c.name).string() << ".png";
        // The colour 0 of the text area is the terminal's own background, up to the window's edges.
        const unsigned bg = board->background();
        const int edge = Picture::kFrame;
        for (const auto& [x, y] : {std::pair{board->width - edge - 1, board->height / 2},
                                   std::pair{board->width - edge - 1, board->height - edge - 1},
                                   std::pair{edge, board->height - edge - 1}})
            EXPECT_EQ(board->pixel(x, y), bg) << "pixel " << x << "," << y << " of " << c.name;
        xterm.type("e");
        xterm.type("n");
        const auto status = xterm.waitExit(10s);
        ASSERT_TRUE(status) << "the program did not end";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    }
}
