/*
 * Writes a PDF into a temporary directory of its own and answers questions about it by running
 * poppler's tools on that file and parsing what they print. Each question goes through
 * commandOutput(), which runs the tool anew, so nothing is cached between calls. A tool that fails
 * is recorded as a test failure without stopping the test, and the caller goes on with whatever
 * output there was. The file lives as long as the PdfFile, so a path taken from it must be used
 * before then.
 */
#include "sheets/PdfTools.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "harness/Patterns.h"

// Only standard output is captured. When the time is up, timeout ends the command and exits with a
// status other than 0, so a hang turns into a failed check.
std::string commandOutput(const std::string& command) {
    const std::string bounded = "timeout 20 " + command;
    FILE* pipe = popen(bounded.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return {};
    }
    std::string out;
    char buffer[65536];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    const int status = pclose(pipe);
    // The exit code means something only after a normal exit, hence the order of the two tests.
    // The message shows the raw wait status: exit code 1 reads as 256 on Linux.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command << " ended with " << status;
    return out;
}

PdfFile::PdfFile(std::string_view pdf) {
    // mkdtemp overwrites the six X in place with a unique ending, so it needs a string it can
    // write to.
    std::string pattern = (std::filesystem::temp_directory_path() / "callora-sheets-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "no temporary directory";
    dir_ = pattern;
    path_ = dir_ + "/sheet.pdf";
    std::ofstream(path_, std::ios::binary).write(pdf.data(), static_cast<std::streamsize>(pdf.size()));
}

PdfFile::~PdfFile() {
    // With an error code remove_all reports failure without throwing, which a destructor must not
    // do.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

namespace {
// The field name has to begin a line; it goes into the pattern unescaped. Group 1 is the line
// start and group 2 the value. A missing field gives an empty string.
std::string infoField(const std::string& info, const std::string& field) {
    const std::vector<std::string> line = firstMatch(info, "(^|\n)" + field + ":\\s*([^\n]*)");
    return line.empty() ? std::string{} : line[2];
}
}  // namespace

int PdfFile::pages() const {
    const std::string pages = infoField(commandOutput("pdfinfo " + path_), "Pages");
    // Without a "Pages" line the answer is -1, which no page count equals; stoi would throw on the
    // empty string.
    return pages.empty() ? -1 : std::stoi(pages);
}

std::string PdfFile::pageSize() const {
    const std::string size = infoField(commandOutput("pdfinfo " + path_), "Page size");
    // "595.276 x 841.89 pts (A4)" becomes "595.276 x 841.89".
    return size.substr(0, size.find(" pts"));
}

std::string PdfFile::text() const {
    return commandOutput("pdftotext -layout " + path_ + " -");
}

std::vector<PdfFile::Word> PdfFile::words() const {
    const std::string html = commandOutput("pdftotext -bbox " + path_ + " -");
    std::vector<Word> words;
    int page = 0;
    for (
        const auto& m : everyMatch(
            html,
            R"re(<page |<word xMin="([-0-9.]+)" yMin="([-0-9.]+)" xMax="([-0-9.]+)" yMax="([-0-9.]+)">([^<]*)</word>)re")) {
        // One pattern finds page tags and words in document order, so counting the tags gives each
        // word its page. Only a page tag leaves group 1 empty, as a word's coordinate has at least
        // one character.
        if (m[1].empty()) {
            ++page;
            continue;
        }
        words.push_back({page, std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4]), m[5]});
    }
    return words;
}

int PdfFile::Gray::at(double x, double y) const {
    // floor and not a plain cast, which would turn -0.3 into 0 and take a point left of the page
    // for the first column.
    const auto column = static_cast<long>(std::floor(x * pixelsPerPoint));
    const auto row = static_cast<long>(std::floor(y * pixelsPerPoint));
    if (column < 0 || row < 0 || column >= width || row >= height) return 255;
    return pixels[static_cast<std::size_t>(row * width + column)];
}

PdfFile::Gray PdfFile::render(int page, int dpi) const {
    const std::string pgm = commandOutput("pdftoppm -gray -r " + std::to_string(dpi) + " -f " +
                                          std::to_string(page) + " -l " + std::to_string(page) + " " + path_);
    Gray image;
    std::istringstream in(pgm);
    std::string magic;
    int maxValue = 0;
    in >> magic >> image.width >> image.height >> maxValue;
    // Exactly one whitespace byte parts the header from the pixels. Skipping more would swallow
    // pixels whose value happens to be that of a blank or a line end.
    in.get();
    EXPECT_EQ(magic, "P5");
    EXPECT_EQ(maxValue, 255);
    const auto size = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
    image.pixels.resize(size);
    in.read(reinterpret_cast<char*>(image.pixels.data()), static_cast<std::streamsize>(size));
    EXPECT_EQ(static_cast<std::size_t>(in.gcount()), size) << "short PGM";
    // At 144 dpi this is 2, so a point 72 from the left edge falls in pixel column 144.
    image.pixelsPerPoint = dpi / 72.0;
    return image;
}
