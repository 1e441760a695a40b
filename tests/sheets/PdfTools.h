// PDF files read back through poppler-utils, the way a person would look at them: page count and
// size (pdfinfo), text and word boxes (pdftotext), pixels (pdftoppm).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A PDF written to a temporary file, removed with it.
class PdfFile {
   public:
    explicit PdfFile(std::string_view pdf);
    ~PdfFile();
    PdfFile(const PdfFile&) = delete;
    PdfFile& operator=(const PdfFile&) = delete;
    const std::string& path() const { return path_; }

    int pages() const;
    // "595.276 x 841.89" and the like: the first page's size in points as pdfinfo gives it.
    std::string pageSize() const;
    // The text of every page, pages separated by a form feed (pdftotext -layout).
    std::string text() const;

    struct Word {
        int page;  // from 1
        double xMin, yMin, xMax, yMax;
        std::string text;
    };
    // The words with their boxes in points from the top left corner (pdftotext -bbox).
    std::vector<Word> words() const;

    // One page in grey levels (pdftoppm -gray), `dpi` pixels an inch.
    struct Gray {
        int width = 0;
        int height = 0;
        double pixelsPerPoint = 0;
        std::vector<std::uint8_t> pixels;
        // The pixel under the point (x, y) of the page, in points; 255 (paper) outside the page.
        int at(double x, double y) const;
    };
    Gray render(int page, int dpi) const;

   private:
    std::string dir_;
    std::string path_;
};

// The standard output of a shell command, which must end with status 0 within 20 seconds.
std::string commandOutput(const std::string& command);
