// The command line of callora-sheets: a card stream in, a PDF out, and clear words for every mistake.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "ServeTesting.h"
#include "cards/CardReference.h"

namespace {

using namespace serve_testing;

// Runs the built program as a child process and judges it from outside, by its exit status and by
// what it leaves on standard output, on standard error and in files. The fixture gives each test
// its own temporary folder, where input streams are written and the output of a run is caught. A
// run writes to the same two capture files as the one before, so a test reads them before it
// starts the program again. Usage and file mistakes are rows of a table that share one test body,
// while good runs, full devices and the help text have tests of their own.
class Cli : public testing::Test {
   protected:
    void SetUp() override { ASSERT_FALSE(dir.path().empty()); }
    // Runs the program with `args`, standard input from `in`; returns its exit status.
    std::optional<int> run(std::vector<std::string> args, const std::string& in = "/dev/null",
                           const std::string& out = "") {
        // The program's path becomes the first argument; `args` is a copy, so the caller's list
        // stays as it was.
        args.insert(args.begin(), CALLORA_SHEETS_BINARY);
        // An empty `out` selects the file that the tests read back as "stdout". The status is an
        // optional, and an empty one equals no number, so a run without a status fails its check.
        Child child{args, in, out.empty() ? dir / "stdout" : out, dir / "stderr"};
        return child.wait();
    }
    std::string err() const { return readFile(dir / "stderr"); }
    // Binary mode keeps control bytes as they are. The temporary ofstream closes at the end of its
    // statement, so the file is complete before its path is handed to a run.
    std::string stream(const std::string& name, const std::string& bytes) const {
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return dir / name;
    }
    TempDir dir;
};

TEST_F(Cli, TurnsAStreamIntoAPdfFromStandardInputOrAFile) {
    // A page takes four pairs of cards: 18 cards are 9 pairs, laid out as 4, 4 and 1.
    const std::string threePages = stream("three", expectedRun(18, true, 0x314159));
    ASSERT_EQ(run({}, threePages), 0) << err();
    EXPECT_EQ(pdfPages(dir / "stdout"), 3);
    EXPECT_EQ(err(), "");

    ASSERT_EQ(run({"--paper", "letter", "-o", dir / "two.pdf", stream("two", expectedRun(10, false, 1))}), 0)
        << err();
    EXPECT_EQ(pdfPages(dir / "two.pdf"), 2);
    // The run before left a PDF in this file, so the check also needs each run to start it empty.
    EXPECT_EQ(readFile(dir / "stdout"), "") << "the PDF went to the file";
    // If pdfinfo cannot be started the text stays empty, and the search below fails instead of
    // reading from a null pipe.
    const std::string info = [&] {
        FILE* p = ::popen(("pdfinfo '" + (dir / "two.pdf") + "'").c_str(), "r");
        std::string text;
        char line[256];
        while (p && std::fgets(line, sizeof line, p)) text += line;
        if (p) ::pclose(p);
        return text;
    }();
    EXPECT_NE(info.find("612 x 792 pts (letter)"), std::string::npos) << info;

    ASSERT_EQ(run({"-"}, threePages), 0) << err();
    EXPECT_EQ(pdfPages(dir / "stdout"), 3) << "- is standard input";
}

struct Mistake {
    const char* name;
    std::vector<std::string> args;
    // 2 for a command line that is refused, 1 for a file, folder or device that fails.
    int status;
    std::string message;  // the whole of standard error
};
void PrintTo(const Mistake& m, std::ostream* os) {
    *os << m.name;
}

// Cli is already a testing::Test, so only the parameter interface is added; TestWithParam would
// bring in a second Test base.
class CliMistake : public Cli, public testing::WithParamInterface<Mistake> {};

TEST_P(CliMistake, IsReportedWithTheProgramsNameAndAnExitStatus) {
    const Mistake& m = GetParam();
    EXPECT_EQ(run(m.args), m.status);
    EXPECT_EQ(err(), "callora-sheets: " + m.message + "\n");
    if (m.status == 2) {
        EXPECT_EQ(readFile(dir / "stdout"), "") << "no PDF after a usage error";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Mistakes, CliMistake,
    testing::Values(
        Mistake{"UnknownOption", {"--colour"}, 2, "unknown option --colour (see callora-sheets --help)"},
        Mistake{"MissingValue", {"--paper"}, 2, "option --paper needs a value"},
        Mistake{"UnknownPaper", {"-p", "a5"}, 2, "unknown paper size \"a5\" (a4 or letter)"},
        Mistake{"BadQuietTime",
                {"--serve", "/nowhere", "-t", "soon"},
                2,
                "\"soon\" is not a number of seconds (more than 0, at most 86400)"},
        Mistake{"NoQuietTime",
                {"--serve", "/nowhere", "-t", "0"},
                2,
                "\"0\" is not a number of seconds (more than 0, at most 86400)"},
        Mistake{"TwoFiles", {"a", "b"}, 2, "one input file at most (see callora-sheets --help)"},
        Mistake{"ServeWithAFile",
                {"--serve", "/nowhere", "a"},
                2,
                "--serve reads the FIFO, not a file (see callora-sheets --help)"},
        Mistake{"ServeWithOutput",
                {"--serve", "/nowhere", "-o", "x.pdf"},
                2,
                "--output is for a single stream; with --serve use --out DIR (see callora-sheets --help)"},
        Mistake{"OutAndDestination",
                {"--serve", "/nowhere", "--out", "/tmp", "-d", "cards"},
                2,
                "--out and --destination exclude each other (see callora-sheets --help)"},
        Mistake{"ServeOptionWithoutServe",
                {"--out", "/tmp"},
                2,
                "--destination, --out, --keep, --spool, --quiet-time and --retry need --serve (see "
                "callora-sheets "
                "--help)"},
        Mistake{
            "MissingInput", {"/nowhere/cards"}, 1, "cannot read /nowhere/cards: No such file or directory"},
        Mistake{"FullOutput", {"-o", "/dev/full"}, 1, "cannot write /dev/full: No space left on device"},
        Mistake{"MissingFifo",
                {"--serve", "/nowhere/printer", "--out", "/tmp"},
                1,
                "cannot make /nowhere/printer: No such file or directory"},
        Mistake{"NotAFifo", {"--serve", "/dev/null", "--out", "/tmp"}, 1, "/dev/null is not a FIFO"},
        Mistake{"MissingFolder",
                {"--serve", "/dev/null", "--out", "/nowhere"},
                1,
                "cannot use /nowhere: No such file or directory"},
        Mistake{"KeepNotAFolder",
                {"--serve", "/dev/null", "--keep", "/dev/null"},
                1,
                "cannot use /dev/null: not a directory"}),
    [](const testing::TestParamInfo<Mistake>& test) { return std::string(test.param.name); });

TEST_F(Cli, AFailedWriteLeavesNoHalfPdfBehind) {
    // Standard output on a full device: reported, status 1.
    EXPECT_EQ(run({stream("run", expectedRun(2, true, 1))}, "/dev/null", "/dev/full"), 1);
    EXPECT_EQ(err(), "callora-sheets: cannot write standard output: No space left on device\n");

    SmallDisk disk{dir / "disk", 64};
    // Mounting needs privileges; the checks on /dev/full above have already run by then.
    if (!disk.mounted()) GTEST_SKIP() << "no right to mount a tmpfs here";
    disk.fill("filler");
    // The input lies outside the small disk, so only writing the PDF can run out of space.
    EXPECT_EQ(run({"-o", dir / "disk/cards.pdf", stream("run", expectedRun(2, true, 2))}), 1);
    EXPECT_EQ(err(),
              "callora-sheets: cannot write " + (dir / "disk/cards.pdf") + ": No space left on device\n");
    // Neither cards.pdf nor a temporary file may remain beside the filler.
    EXPECT_EQ(namesIn(dir / "disk"), std::vector<std::string>{"filler"});
}

TEST_F(Cli, HelpAndVersion) {
    ASSERT_EQ(run({"--help"}), 0);
    const std::string help = readFile(dir / "stdout");
    for (const char* option : {"--output", "--paper", "--serve", "--destination", "--out", "--keep",
                               "--quiet-time", "--retry", "--help", "--version"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
    ASSERT_EQ(run({"--version"}), 0);
    // rfind from position 0 can match only at the start, so this tests the prefix and leaves the
    // version number open.
    EXPECT_EQ(readFile(dir / "stdout").rfind("callora-sheets ", 0), 0u);
}

}  // namespace
