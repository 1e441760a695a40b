// The real caller printing into callora-sheets --serve: each printing run one job, whole, and a
// service restarted again and again under a caller that prints, with the FIFO held open as systemd
// holds it, losing and reordering nothing. The clock of the caller stands at noon, so its cards are
// the ones the card tests expect for that random state.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "CalloraScreens.h"
#include "PrintingAtNoon.h"
#include "PtySession.h"
#include "cards/CardReference.h"

extern char** environ;

namespace e2e {
namespace {

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Waits until `ready` holds, at most `limit`.
template <typename Ready>
bool waitUntil(Ready ready, std::chrono::milliseconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// A scratch folder of the test's own, with the printer FIFO the test caller prints into.
class Scratch {
   public:
    Scratch() {
        std::string pattern = (std::filesystem::temp_directory_path() / "callora-serve-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
        std::filesystem::create_directory(path_ + "/out");
        ::unlink(CALLORA_FIFO_PRINTER);
        EXPECT_EQ(::mkfifo(CALLORA_FIFO_PRINTER, 0600), 0) << std::strerror(errno);
    }
    ~Scratch() {
        ::unlink(CALLORA_FIFO_PRINTER);
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    // The PDFs written into out/, in the order they were written. Jobs written within one tick of
    // the file system's clock have the same time; their names then tell the order: a job named
    // after a second that has one already is numbered on from 2 ("cards-DATE-TIME-2.pdf").
    std::vector<std::string> pdfs() const {
        struct Found {
            std::filesystem::file_time_type written;
            std::string stamp;  // "cards-DATE-TIME"
            unsigned number;    // 1 for the first job of its second
            std::string path;
            bool operator<(const Found& other) const {
                return std::tie(written, stamp, number) < std::tie(other.written, other.stamp, other.number);
            }
        };
        std::vector<Found> found;
        for (const auto& entry : std::filesystem::directory_iterator(path_ + "/out")) {
            if (entry.path().extension() != ".pdf") continue;
            std::string stamp = entry.path().stem().string();
            unsigned number = 1;
            const std::size_t dash = stamp.rfind('-');
            // The stamp itself has two dashes; a third is the number.
            if (std::count(stamp.begin(), stamp.end(), '-') == 3) {
                number = static_cast<unsigned>(std::stoul(stamp.substr(dash + 1)));
                stamp.resize(dash);
            }
            found.push_back({entry.last_write_time(), stamp, number, entry.path().string()});
        }
        std::sort(found.begin(), found.end());
        std::vector<std::string> names;
        for (const auto& f : found) names.push_back(f.path);
        return names;
    }

   private:
    std::string path_;
};

// callora-sheets --serve on the test caller's FIFO, writing each job into out/; with `passed`, as
// systemd starts it: that descriptor as descriptor 3, named in LISTEN_FDS and LISTEN_PID.
class Service {
   public:
    Service(const Scratch& scratch, int passed, const std::string& log) : log_(log) {
        std::vector<std::string> words{
            "/bin/sh",
            "-c",
            "if [ \"$PASSED\" = yes ]; then export LISTEN_PID=$$ LISTEN_FDS=1; fi; "
            "exec \"$0\" \"$@\"",
            CALLORA_SHEETS_BINARY,
            "--serve",
            CALLORA_FIFO_PRINTER,
            "--out",
            scratch / "out",
            "--paper",
            "a4"};
        std::vector<std::string> settings;
        for (char** e = environ; *e != nullptr; ++e)
            if (std::string_view(*e).rfind("LISTEN_", 0) != 0) settings.emplace_back(*e);
        settings.emplace_back(passed >= 0 ? "PASSED=yes" : "PASSED=no");
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&files, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (passed >= 0) posix_spawn_file_actions_adddup2(&files, passed, 3);
        std::vector<char*> args, env;
        for (std::string& w : words) args.push_back(w.data());
        args.push_back(nullptr);
        for (std::string& s : settings) env.push_back(s.data());
        env.push_back(nullptr);
        if (posix_spawn(&pid_, args[0], &files, nullptr, args.data(), env.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&files);
    }
    ~Service() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    pid_t pid() const { return pid_; }
    // How many bytes the service has read so far (of the FIFO, mostly).
    long long bytesRead() const {
        std::ifstream io("/proc/" + std::to_string(pid_) + "/io");
        std::string name;
        long long value = 0;
        while (io >> name >> value)
            if (name == "rchar:") return value;
        return 0;
    }
    // SIGTERM, and the exit status once it has ended (within 30 s); -1 when it did not end so.
    int stop() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        const bool ended = waitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; });
        if (!ended) return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

   private:
    std::string log_;
    pid_t pid_ = -1;
};

// How many times `text` stands in the file at `path`.
int countIn(const std::string& path, const std::string& text) {
    const std::string all = readAll(path);
    int n = 0;
    for (std::size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
}

std::string shell(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

int pages(const std::string& pdf) {
    const std::string info = shell("pdfinfo '" + pdf + "' 2>/dev/null");
    const std::size_t at = info.find("Pages:");
    return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + 6);
}

// The printed characters of a PDF, line by line as they stand on each page (pdftotext -layout),
// without the white space: what the cards say, however the stream was cut into jobs and pages. The
// order in which the page draws its text (a piece it has in common with the page before comes
// first, in a form) follows where its job began, and pdftotext's reading order follows that.
std::string printed(const std::string& pdf) {
    std::string text = shell("pdftotext -layout '" + pdf + "' - 2>/dev/null");
    text.erase(std::remove_if(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; }),
               text.end());
    return text;
}

// The printed characters of a card stream as callora-sheets draws it alone, in one job.
std::string printedStream(const Scratch& scratch, const std::string& stream) {
    const std::string in = scratch / "stream.bin", out = scratch / "stream.pdf";
    std::ofstream(in, std::ios::binary) << stream;
    shell(std::string(CALLORA_SHEETS_BINARY) + " --paper a4 -o '" + out + "' '" + in + "'");
    return printed(out);
}

const std::vector<std::string> kMenu{"----------------------------------------",
                                     "  1 = Pick Number   2 = Verify Winner",
                                     "  E = End Game      P = Print Cards"};

void endCaller(PtySession& caller) {
    caller.sendKeys("en");
    const auto status = caller.waitExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

// Two printing runs half a second apart, far less than the quiet time that ends a job of a writer
// without the run lock: two jobs, the first run whole in the first.
TEST(ServeE2e, TwoRunsHalfASecondApartAreTwoJobsEachWhole) {
    Scratch scratch;
    const std::string log = scratch / "serve.log";
    Service service(scratch, -1, log);
    ASSERT_TRUE(waitUntil([&] { return countIn(log, "serving") == 1; })) << readAll(log);
    PtySession caller(printingAtNoon());
    ASSERT_TRUE(answerToBoard(caller, 'y', 'n', 'y'));
    for (const std::string count : {"10", "2"}) {
        caller.sendKeys("P" + count);
        ASSERT_TRUE(caller.waitForRows({{23, "? " + count}}));
        caller.sendKeys("\r");
        ASSERT_TRUE(caller.waitForRows({{21, kMenu[1]}, {23, ""}}));
        std::this_thread::sleep_for(500ms);  // the pause between the two runs of this case
    }
    ASSERT_TRUE(waitUntil([&] { return scratch.pdfs().size() >= 2; })) << readAll(log);
    const std::vector<std::string> pdfs = scratch.pdfs();
    ASSERT_EQ(pdfs.size(), 2u) << readAll(log);
    EXPECT_EQ(pages(pdfs[0]), 2);
    EXPECT_EQ(pages(pdfs[1]), 1);
    EXPECT_EQ(printed(pdfs[0]), printedStream(scratch, expectedRun(10, true, kNoonState)));
    EXPECT_EQ(service.stop(), 0) << readAll(log);
    endCaller(caller);
}

// The FIFO held open by the test as systemd holds it, and the service stopped and started again 20
// times while the caller prints 10,000 cards: the caller sees no error, and the jobs together hold
// every card of the run, in order.
TEST(ServeE2e, RestartsUnderAPrintingCallerLoseNothing) {
    constexpr int kCards = 10000;
    constexpr int kRestarts = 20;
    Scratch scratch;
    const int held = ::open(CALLORA_FIFO_PRINTER, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(held, 0) << std::strerror(errno);
    const std::string log = scratch / "serve.log";
    std::optional<Service> service;
    service.emplace(scratch, held, log);
    ASSERT_TRUE(waitUntil([&] { return countIn(log, "serving") == 1; })) << readAll(log);

    PtySession caller(printingAtNoon());
    ASSERT_TRUE(answerToBoard(caller, 'y', 'n', 'y'));
    caller.sendKeys("P" + std::to_string(kCards));
    ASSERT_TRUE(caller.waitForRows({{23, "? " + std::to_string(kCards)}}));
    caller.sendKeys("\r");
    // The caller prints faster than the service draws: until the run's last bytes the pipe is full.
    const auto pipeEmpty = [&] {
        int bytes = 0;
        return ::ioctl(held, FIONREAD, &bytes) == 0 && bytes == 0;
    };
    int during = 0;
    for (int restart = 1; restart <= kRestarts; ++restart) {
        // Each service has begun to read before it is stopped, while the run lasts.
        const long long before = service->bytesRead();
        ASSERT_TRUE(waitUntil([&] { return service->bytesRead() > before || pipeEmpty(); }));
        if (!pipeEmpty()) ++during;
        ASSERT_EQ(service->stop(), 0) << readAll(log);
        service.emplace(scratch, held, log);
        ASSERT_TRUE(waitUntil([&] { return countIn(log, "serving") == restart + 1; })) << readAll(log);
    }
    ASSERT_TRUE(caller.waitForRows({{20, kMenu[0]}, {21, kMenu[1]}, {22, kMenu[2]}, {23, ""}}, 120s))
        << caller.dump();
    // The service draws about as fast as the caller prints, so the pipe runs empty at times while
    // the run lasts and a restart then does not count; a quarter shows the restarts came during it.
    EXPECT_GE(during, kRestarts / 4) << "most restarts came after the run had ended";
    // The last service reads what is left, and its job is written when it stops.
    ASSERT_TRUE(waitUntil(pipeEmpty));
    EXPECT_EQ(service->stop(), 0) << readAll(log);
    ::close(held);

    std::string got;
    for (const std::string& pdf : scratch.pdfs()) got += printed(pdf);
    const std::string expected = printedStream(scratch, expectedRun(kCards, true, kNoonState));
    const auto same = std::mismatch(expected.begin(), expected.end(), got.begin(), got.end()).first;
    EXPECT_TRUE(got == expected) << "the jobs print " << got.size() << " characters for the run's "
                                 << expected.size() << "; the first " << (same - expected.begin())
                                 << " agree\n"
                                 << readAll(log);
    endCaller(caller);
}

}  // namespace
}  // namespace e2e
