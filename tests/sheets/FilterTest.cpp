// callora-sheets as a filter: the PDF written in few large writes, and the paper it draws on when
// the system's setting names a size it does not know.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>

#include "FileSink.h"
#include "ServeTesting.h"
#include "SheetRenderer.h"
#include "cards/CardReference.h"

namespace {

using namespace serve_testing;

// The bytes that come out of a pipe, read on a thread of their own until the writing end closes.
class PipeReader {
   public:
    // The thread starts in the constructor's body, when every member exists, received_ included,
    // which is declared after reader_. Reading has to go on beside the test: a pipe holds a
    // limited number of bytes, and a writer with more than that would block until somebody reads.
    // If pipe() fails, both ends are -1, the first read fails and the thread ends by itself.
    PipeReader() {
        if (::pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
        reader_ = std::thread([this] {
            char buffer[8192];
            for (;;) {
                const ssize_t got = ::read(fds_[0], buffer, sizeof buffer);
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0) break;
                received_.append(buffer, static_cast<std::size_t>(got));
            }
        });
    }
    // The order matters: the thread leaves its loop when read() returns 0, which needs the writing
    // end closed, so a join before that would wait forever. The reading end is closed last, when
    // no thread uses it.
    ~PipeReader() {
        closeWriter();
        if (reader_.joinable()) reader_.join();
        if (fds_[0] >= 0) ::close(fds_[0]);
    }
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;
    int writer() const { return fds_[1]; }
    // Everything written, once the writing end is closed.
    const std::string& received() {
        // The join also makes received_ readable without a lock, since only the reader thread
        // appends to it. A second call finds the end closed and the thread joined, and just
        // returns the bytes.
        closeWriter();
        if (reader_.joinable()) reader_.join();
        return received_;
    }

   private:
    void closeWriter() {
        if (fds_[1] >= 0) ::close(fds_[1]);
        // The mark keeps the destructor from closing the descriptor again after received(), when
        // its number may already belong to another file.
        fds_[1] = -1;
    }
    int fds_[2] = {-1, -1};
    std::thread reader_;
    std::string received_;
};

TEST(FileSink, WritesThePdfOfACardRunInFewLargeWrites) {
    PipeReader pipe;
    ASSERT_GE(pipe.writer(), 0);
    FileSink sink(pipe.writer());
    std::string given;
    SheetRenderer renderer(*paperByName("a4"), [&](const unsigned char* data, std::size_t size) {
        // The copy is taken before the sink sees the bytes, so the comparison at the end covers
        // all that the sink does with them.
        given.append(reinterpret_cast<const char*>(data), size);
        return sink.write(data, size);
    });
    renderer.feed(expectedRun(2000, true, 0x5A0000));
    ASSERT_TRUE(renderer.finish());
    ASSERT_TRUE(sink.flush());
    EXPECT_EQ(sink.error(), 0);
    // Division rounded up: with a chunk of 100, 250 bytes would need (250 + 99) / 100 = 3 writes.
    // One write more than this is let through below.
    const std::size_t fewest = (given.size() + FileSink::kChunk - 1) / FileSink::kChunk;
    EXPECT_GT(given.size(), 200'000u);
    EXPECT_LE(sink.writeCalls(), fewest + 1) << given.size() << " bytes";
    EXPECT_EQ(pipe.received(), given);
}

// With a chunk of 100 the sizes reach each case in turn: 60 stays below it, 60 + 60 passes it, 250
// is above it alone, and 1 goes out by flush() only. Each piece has its own letter, so pieces
// swapped or lost among the 371 bytes show in the last comparison.
TEST(FileSink, GathersSmallPiecesAndWritesLargeOnesAtOnce) {
    PipeReader pipe;
    FileSink sink(pipe.writer(), 100);
    std::string sent;
    const auto send = [&](std::size_t size, char fill) {
        const std::string piece(size, fill);
        sent += piece;
        return sink.write(reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
    };
    EXPECT_TRUE(send(60, 'a'));
    EXPECT_EQ(sink.writeCalls(), 0u) << "60 bytes wait for more";
    EXPECT_TRUE(send(60, 'b'));
    EXPECT_EQ(sink.writeCalls(), 1u) << "120 bytes go out together";
    EXPECT_TRUE(send(250, 'c'));
    EXPECT_EQ(sink.writeCalls(), 2u) << "a piece larger than the chunk goes out at once";
    EXPECT_TRUE(send(1, 'd'));
    EXPECT_TRUE(sink.flush());
    EXPECT_EQ(sink.writeCalls(), 3u);
    EXPECT_TRUE(sink.flush());
    EXPECT_EQ(sink.writeCalls(), 3u) << "nothing left to write";
    EXPECT_EQ(pipe.received(), sent);
}

TEST(FileSink, ReportsAFailedWriteAndTakesNothingMore) {
    // On Linux every write to /dev/full fails with ENOSPC, as on a full disk.
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    FileSink sink(full, 16);
    const std::string piece(40, 'x');
    const auto* bytes = reinterpret_cast<const unsigned char*>(piece.data());
    // 40 bytes exceed the chunk of 16, so the write is tried within this call and its failure is
    // seen here and not at flush().
    EXPECT_FALSE(sink.write(bytes, piece.size()));
    EXPECT_EQ(sink.error(), ENOSPC);
    const std::size_t calls = sink.writeCalls();
    // One byte would fit in the buffer and wait there; it is refused because the sink remembers
    // its error. The unchanged count shows that neither this call nor flush() tried the descriptor
    // again.
    EXPECT_FALSE(sink.write(bytes, 1));
    EXPECT_FALSE(sink.flush());
    EXPECT_EQ(sink.writeCalls(), calls);
    ::close(full);
}

// The program with PAPERSIZE set for it and the paper size file at a path of the test's.
class FilterPaper : public testing::Test {
   protected:
    // The variables are set in the test's own process for the child to inherit, and put back as
    // soon as the Child is constructed, so the child must have its environment by then. A null
    // papersize removes PAPERSIZE. Nothing in this fixture creates the file that PAPERCONF names,
    // which keeps the machine's own paper setting out of the result.
    std::optional<int> run(const char* papersize, std::vector<std::string> args) {
        setenv("PAPERCONF", (dir / "papersize").c_str(), 1);
        if (papersize != nullptr)
            setenv("PAPERSIZE", papersize, 1);
        else
            unsetenv("PAPERSIZE");
        args.insert(args.begin(), CALLORA_SHEETS_BINARY);
        args.push_back(stream);
        Child child{args, "/dev/null", dir / "out.pdf", dir / "stderr"};
        restore("PAPERSIZE", papersize_);
        restore("PAPERCONF", paperconf_);
        return child.wait();
    }
    std::string err() const { return readFile(dir / "stderr"); }
    // Gives pdfinfo's whole line, label and unit included, so the tests search in it. It is empty
    // when pdfinfo cannot run or finds no PDF, and then the search fails.
    std::string pageSize() const {
        FILE* p = ::popen(("pdfinfo '" + (dir / "out.pdf") + "' 2>/dev/null").c_str(), "r");
        std::string size;
        char line[256];
        while (p && std::fgets(line, sizeof line, p))
            if (std::string_view(line).rfind("Page size:", 0) == 0) size = line;
        if (p) ::pclose(p);
        return size;
    }

    TempDir dir;
    // Must stay below dir, which it uses: members are initialised in the order of their
    // declaration. The unnamed ofstream is closed at the end of its statement, so the file is
    // complete before a child reads it.
    const std::string stream = [this] {
        std::ofstream(dir / "run", std::ios::binary) << expectedRun(2, true, 0x5A0000);
        return dir / "run";
    }();

   private:
    // The value is copied because setenv may invalidate the pointer getenv gave. An unset variable
    // stays distinct from an empty one, so restore() can remove it again.
    static std::optional<std::string> saved(const char* name) {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    }
    static void restore(const char* name, const std::optional<std::string>& value) {
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    std::optional<std::string> papersize_ = saved("PAPERSIZE");
    std::optional<std::string> paperconf_ = saved("PAPERCONF");
};

TEST_F(FilterPaper, AnUnknownSystemPaperSizeIsNamedWithThePaperUsed) {
    ASSERT_EQ(run("nosuchpaper", {}), 0) << err();
    EXPECT_EQ(err(),
              "callora-sheets: the system's paper size \"nosuchpaper\" is not known; drawing on a4 paper\n");
    EXPECT_NE(pageSize().find("595.276 x 841.89"), std::string::npos) << pageSize();
}

TEST_F(FilterPaper, AKnownOneOrAPaperAskedForGivesNoWarning) {
    ASSERT_EQ(run("letter", {}), 0) << err();
    EXPECT_EQ(err(), "");
    EXPECT_NE(pageSize().find("612 x 792"), std::string::npos) << pageSize();
    // The same unknown size as in the test above, but with --paper the program has no need to ask
    // the system.
    ASSERT_EQ(run("nosuchpaper", {"--paper", "letter"}), 0) << err();
    EXPECT_EQ(err(), "") << "the system's setting is not read";
}

}  // namespace
