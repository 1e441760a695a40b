// callora-sheets: the card stream of the bingo caller as PDF pages, from a file or standard input,
// or served from the printer FIFO the caller prints into and sent on to the system's spooler.
#include <fcntl.h>
#include <getopt.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "CardStore.h"
#include "FileSink.h"
#include "JobFolder.h"
#include "NumberedSheets.h"
#include "ServeFifo.h"
#include "ServeOutbox.h"
#include "SheetRenderer.h"
#include "Spooler.h"

namespace {

// kFailed tells that a conversion or the service failed, kUsage that the command line cannot be
// obeyed as given. convert() also returns kUsage when the PDF would land on a terminal.
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// One line on standard error, written at once so lines of two threads never mix.
void report(const std::string& text) {
    const std::string line = "callora-sheets: " + text + "\n";
    // There is nowhere left to tell of a failed write to standard error, so the result is taken
    // and dropped.
    [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
}

void printHelp() {
    std::fputs(
        "Usage: callora-sheets [OPTION]... [FILE]\n"
        "       callora-sheets --serve FIFO [OPTION]...\n"
        "Draws the card sheets that the CALLORA bingo caller prints as PDF pages.\n"
        "\n"
        "Reads the card stream from FILE, or from standard input when FILE is missing or -, and\n"
        "writes the PDF to standard output. With --serve, reads the printer FIFO the caller prints\n"
        "into and prints every printing run as one PDF job on the system's spooler.\n"
        "\n"
        "  -o, --output=FILE         write the PDF to FILE instead of standard output\n"
        "  -p, --paper=SIZE          a4 or letter (default: the system's paper size)\n"
        "      --cards=DATABASE      number every card on the sheets and keep it in DATABASE\n"
        "  -s, --serve=FIFO          serve the printer FIFO until stopped\n"
        "  -d, --destination=DEST    print on DEST, not on the spooler's default destination\n"
        "      --out=DIR             write each job as a PDF file into DIR instead of printing it\n"
        "      --spool=DIR           keep each job in DIR/outgoing until it is delivered, and those\n"
        "                            the spooler refuses in DIR/kept; deliver what an earlier run\n"
        "                            left in DIR/outgoing first\n"
        "      --keep=DIR            keep each job the spooler refuses as a PDF file in DIR\n"
        "  -t, --quiet-time=SECONDS  a job ends when the stream stays quiet this long after a\n"
        "                            form feed (default 2)\n"
        "      --retry=SECONDS       how often a job that could not be delivered is tried again\n"
        "                            (default 30)\n"
        "  -h, --help                show this help and exit\n"
        "      --version             show the version and exit\n",
        stdout);
}

struct Options {
    std::optional<std::string> input;
    std::optional<std::string> output;
    std::optional<PaperSize> paper;
    std::optional<std::string> fifo;
    std::optional<std::string> destination;
    std::optional<std::string> outDir;
    std::optional<std::string> keepDir;
    std::optional<std::string> spoolDir;
    std::optional<std::chrono::milliseconds> quiet;
    std::optional<std::chrono::milliseconds> retry;
    std::optional<std::string> cards;
};

// Takes the whole text as a decimal number of seconds and gives milliseconds: "1.5" becomes 1500
// ms. Returns nothing for text that is not a number, for zero and below, and for more than 86400.
std::optional<std::chrono::milliseconds> parseSeconds(const char* text) {
    char* end = nullptr;
    // strtod sets errno when a value is out of range but does not clear it on success, so an older
    // error would otherwise look like a failure of this number.
    errno = 0;
    const double seconds = std::strtod(text, &end);
    // end == text means that no number was found, as in an empty argument; a character left at end
    // rejects "2s". strtod also reads "inf" and "nan", which isfinite() turns away.
    if (end == text || *end != '\0' || errno != 0 || !std::isfinite(seconds) || seconds <= 0 ||
        seconds > 86400)
        return std::nullopt;
    // Rounding could turn a tiny positive value into zero: 0.0001 seconds is 0.1 ms and rounds to
    // 0. The lower bound makes it 1 ms, so the result is at least that.
    return std::chrono::milliseconds{std::max(1L, std::lround(seconds * 1000))};
}

// Returns the options, or the exit status when the program is to end at once.
std::variant<Options, int> parse(int argc, char** argv) {
    enum { kOut = 256, kKeep, kSpool, kRetry, kVersion, kCards };
    static const option longOptions[] = {{"output", required_argument, nullptr, 'o'},
                                         {"paper", required_argument, nullptr, 'p'},
                                         {"serve", required_argument, nullptr, 's'},
                                         {"destination", required_argument, nullptr, 'd'},
                                         {"out", required_argument, nullptr, kOut},
                                         {"keep", required_argument, nullptr, kKeep},
                                         {"spool", required_argument, nullptr, kSpool},
                                         {"quiet-time", required_argument, nullptr, 't'},
                                         {"retry", required_argument, nullptr, kRetry},
                                         {"cards", required_argument, nullptr, kCards},
                                         {"help", no_argument, nullptr, 'h'},
                                         {"version", no_argument, nullptr, kVersion},
                                         {nullptr, 0, nullptr, 0}};
    Options o;
    opterr = 0;
    for (;;) {
        const int previous = optind;
        const int c = getopt_long(argc, argv, ":o:p:s:d:t:h", longOptions, nullptr);
        if (c == -1) break;
        const std::string name = previous < argc ? argv[previous] : "";
        switch (c) {
            case 'o': o.output = optarg; break;
            case 'p':
                o.paper = paperByName(optarg);
                if (!o.paper) {
                    report("unknown paper size \"" + std::string(optarg) + "\" (a4 or letter)");
                    return kUsage;
                }
                break;
            case 's': o.fifo = optarg; break;
            case 'd': o.destination = optarg; break;
            case kOut: o.outDir = optarg; break;
            case kKeep: o.keepDir = optarg; break;
            case kCards: o.cards = optarg; break;
            case kSpool: o.spoolDir = optarg; break;
            case 't':
            case kRetry: {
                const auto value = parseSeconds(optarg);
                if (!value) {
                    report("\"" + std::string(optarg) +
                           "\" is not a number of seconds (more than 0, at most 86400)");
                    return kUsage;
                }
                (c == 't' ? o.quiet : o.retry) = value;
                break;
            }
            case 'h': printHelp(); return 0;
            case kVersion: std::printf("callora-sheets %s\n", CALLORA_VERSION); return 0;
            case ':': report("option " + name + " needs a value"); return kUsage;
            default: report("unknown option " + name + " (see callora-sheets --help)"); return kUsage;
        }
    }
    if (optind < argc) o.input = argv[optind++];
    if (optind < argc) {
        report("one input file at most (see callora-sheets --help)");
        return kUsage;
    }
    const char* conflict = nullptr;
    if (o.fifo) {
        if (o.input)
            conflict = "--serve reads the FIFO, not a file";
        else if (o.output)
            conflict = "--output is for a single stream; with --serve use --out DIR";
        else if (o.outDir && o.destination)
            conflict = "--out and --destination exclude each other";
    } else if (o.destination || o.outDir || o.keepDir || o.spoolDir || o.quiet || o.retry) {
        conflict = "--destination, --out, --keep, --spool, --quiet-time and --retry need --serve";
    }
    if (conflict) {
        report(std::string(conflict) + " (see callora-sheets --help)");
        return kUsage;
    }
    return o;
}

// The system's paper size, with a line on standard error when the one it is set to is not known.
PaperSize paperOfTheSystem() {
    std::string warning;
    PaperSize paper = systemPaper(&warning);
    if (!warning.empty()) report(warning);
    return paper;
}

// One stream in, one PDF out.
int convert(const Options& o) {
    const std::string inputName = o.input && *o.input != "-" ? *o.input : "standard input";
    const std::string outputName = o.output ? *o.output : "standard output";
    if (!o.output && ::isatty(STDOUT_FILENO)) {
        report("standard output is a terminal; write the PDF with -o FILE or into a pipe");
        return kUsage;
    }
    int in = STDIN_FILENO;
    if (o.input && *o.input != "-") {
        in = ::open(o.input->c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0) {
            report("cannot read " + inputName + ": " + std::strerror(errno));
            return kFailed;
        }
    }
    int out = STDOUT_FILENO;
    if (o.output) {
        out = ::open(o.output->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (out < 0) {
            report("cannot write " + outputName + ": " + std::strerror(errno));
            return kFailed;
        }
    }

    FileSink sink(out);
    const PaperSize paper = o.paper ? *o.paper : paperOfTheSystem();
    const auto write = [&sink](const unsigned char* data, std::size_t size) {
        return sink.write(data, size);
    };
    std::optional<CardStore> store;
    std::optional<SheetRenderer> plain;
    std::optional<NumberedSheets> numbered;
    if (o.cards)
        numbered.emplace(paper, write, SheetRenderer::BlankPages::Fed, store.emplace(*o.cards), inputName);
    else
        plain.emplace(paper, write);
    std::vector<char> buffer(std::size_t{64} * 1024);
    int readError = 0;
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) readError = errno;
        if (got <= 0) break;
        const std::string_view bytes{buffer.data(), static_cast<std::size_t>(got)};
        numbered ? numbered->feed(bytes) : plain->feed(bytes);
    }
    const bool finished = (numbered ? numbered->finish() : plain->finish()) && sink.flush();
    if (numbered && numbered->failed()) report(numbered->numbering() + "; the sheets are drawn without them");
    int writeError = sink.error();
    if (out != STDOUT_FILENO && ::close(out) != 0 && writeError == 0) writeError = errno;

    if (readError != 0) report("cannot read " + inputName + ": " + std::strerror(readError));
    if (writeError != 0 || !finished)
        report("cannot write " + outputName + ": " + std::strerror(writeError != 0 ? writeError : EIO));
    if (readError == 0 && writeError == 0 && finished) return 0;
    if (o.output) {
        // No half-written PDF is left behind under the name asked for.
        struct stat status {};
        if (::stat(o.output->c_str(), &status) == 0 && S_ISREG(status.st_mode)) ::unlink(o.output->c_str());
    }
    return kFailed;
}

// Tells whether files can be created in the folder, which takes both write and search permission,
// and reports the reason when not. serve() asks this before anything else, so a wrong folder ends
// the program at the start and not at the first job.
bool usableFolder(const std::string& dir) {
    struct stat status {};
    if (::stat(dir.c_str(), &status) != 0) {
        report("cannot use " + dir + ": " + std::strerror(errno));
        return false;
    }
    if (!S_ISDIR(status.st_mode)) {
        report("cannot use " + dir + ": not a directory");
        return false;
    }
    if (::access(dir.c_str(), W_OK | X_OK) != 0) {
        report("cannot use " + dir + ": " + std::strerror(errno));
        return false;
    }
    return true;
}

// A folder of this user's own under `parent` (made when missing); nothing when there is none that
// is safe to use: another user's, or not a directory.
std::optional<std::string> ownFolder(const std::string& parent, const std::string& name) {
    const std::string dir = parent + "/" + name;
    ::mkdir(dir.c_str(), 0700);
    struct stat status {};
    if (::lstat(dir.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() ||
        (status.st_mode & 0077) != 0)
        return std::nullopt;
    return dir;
}

// Where the jobs wait until they are delivered, in the order tried: the spool folder's outgoing/,
// the runtime folder (the service's own, or the user's), the temporary folder. The first of them
// is where an earlier run's jobs are looked for, and so is the service's runtime folder.
struct Spool {
    SpoolPlaces places;
    std::vector<std::string> leftOvers;
};
Spool spoolPlaces(const Options& o) {
    Spool spool;
    std::vector<std::string>& folders = spool.places.folders;
    if (o.spoolDir) {
        folders.push_back(*o.spoolDir + "/outgoing");
        spool.leftOvers.push_back(folders.back());
    }
    if (const char* runtime = std::getenv("RUNTIME_DIRECTORY"); runtime && *runtime == '/') {
        folders.emplace_back(runtime);
        spool.leftOvers.push_back(folders.back());
    } else if (const char* user = std::getenv("XDG_RUNTIME_DIR"); user && *user == '/') {
        if (auto own = ownFolder(user, "callora-sheets")) folders.push_back(*own);
    }
    const char* tmp = std::getenv("TMPDIR");
    if (auto own =
            ownFolder(tmp && *tmp == '/' ? tmp : "/tmp", "callora-sheets-" + std::to_string(::geteuid())))
        folders.push_back(*own);
    spool.places.log = report;
    return spool;
}

int serve(const Options& o) {
    if (o.outDir && !usableFolder(*o.outDir)) return kFailed;
    if (o.keepDir && !usableFolder(*o.keepDir)) return kFailed;
    if (o.spoolDir) {
        // Its two folders are made here when missing.
        for (const char* sub : {"", "/outgoing", "/kept"}) ::mkdir((*o.spoolDir + sub).c_str(), 0770);
        for (const char* sub : {"", "/outgoing", "/kept"})
            if (!usableFolder(*o.spoolDir + sub)) return kFailed;
    }
    const std::optional<std::string> keepDir = o.keepDir    ? o.keepDir
                                               : o.spoolDir ? std::optional(*o.spoolDir + "/kept")
                                                            : std::nullopt;

    std::unique_ptr<JobDestination> destination;
    Spooler* spooler = nullptr;
    std::string where;
    if (o.outDir) {
        destination = std::make_unique<JobFolder>(*o.outDir);
        where = "written into " + *o.outDir;
    } else {
        auto own = std::make_unique<Spooler>(o.destination.value_or(""));
        spooler = own.get();
        destination = std::move(own);
        where =
            o.destination ? "printed on " + *o.destination : "printed on the spooler's default destination";
    }
    std::unique_ptr<JobFolder> keep;
    if (keepDir && !o.outDir) {
        keep = std::make_unique<JobFolder>(*keepDir);
        where += ", or kept in " + *keepDir;
    }

    // The paper: as asked; else, printing, the destination's own, so that the spooler need not
    // scale the cards to fit; else the system's.
    const PaperSize system = o.paper ? *o.paper : paperOfTheSystem();
    std::string paperText = system.name + " paper";
    if (spooler && !o.paper)
        paperText = "the destination's paper, or " + system.name + " where it names none";
    JobDrafting drafting;
    const Spool spool = spoolPlaces(o);
    drafting.places = spool.places;
    std::optional<CardStore> store;  // before the outbox, which takes jobs until it is closed
    if (o.cards) {
        drafting.cards = &store.emplace(*o.cards);
        where += "; its cards numbered and kept in " + *o.cards;
    }
    if (spooler && !o.paper)
        drafting.paper = [spooler, system] { return spooler->paper().value_or(system); };
    else
        drafting.paper = [system]() -> const PaperSize& { return system; };

    // A scheduler that goes away in the middle of a job is an error of that job, not the end.
    std::signal(SIGPIPE, SIG_IGN);
    // The FIFO as systemd passes it, taken before anything else is opened.
    const int passed = passedFifo(*o.fifo);
    // Before the outbox starts its thread, so that thread never takes the stop signals.
    StopSignals stop;
    Outbox outbox{*destination, keep.get(), o.retry.value_or(std::chrono::seconds{30}), report};
    // What an earlier run left goes first.
    SpoolPlaces earlier = drafting.places;
    earlier.folders = spool.leftOvers;
    for (DrawnJob& job : leftOvers(earlier, system, newJobName, drafting.cards))
        outbox.post(std::move(job), true);
    const bool served =
        serveFifo(*o.fifo, passed, o.quiet.value_or(std::chrono::seconds{2}), drafting, outbox, stop, report,
                  "serving " + *o.fifo + " (" + paperText + "); each job is " + where);
    const std::size_t lost = outbox.close();
    if (lost > 0) report(std::to_string(lost) + (lost == 1 ? " job was" : " jobs were") + " lost");
    return served && lost == 0 ? 0 : kFailed;
}

}  // namespace

int main(int argc, char** argv) {
    // Every page is recorded in memory, written out and freed; without these glibc would hand the
    // top of the heap back to the kernel after each page and ask for it again for the next one,
    // two system calls and a round of page faults a page.
    mallopt(M_TRIM_THRESHOLD, 16 * 1024 * 1024);
    mallopt(M_TOP_PAD, 1024 * 1024);
    // The pages' contents go into the PDF as they are, not deflated: deflating them took a fifth of
    // the time of a card run, for a PDF that goes to a file or to the spooler on this machine (10,000
    // cards: 2.3 MB rather than 1.3 MB; the fonts are still compressed). This variable, read when a
    // PDF is begun, is the only way cairo offers; it is set here, before any thread, and is left as it
    // is where the caller has set it.
    setenv("CAIRO_DEBUG_PDF", "1", 0);
    try {
        const auto parsed = parse(argc, argv);
        if (const int* status = std::get_if<int>(&parsed)) return *status;
        const Options& options = std::get<Options>(parsed);
        return options.fifo ? serve(options) : convert(options);
    } catch (const std::exception& failure) {
        report(std::string("stopped: ") + failure.what());
        return kFailed;
    }
}
