// Arbitrary bytes as a card stream, into the printer model alone: it takes every byte, in pieces of
// any size, and every mark it hands on lies inside the 80 columns and the page's lines, no page
// takes more marks than its bound, and the pages it counts are the pages it ended.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "PrinterModel.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

// Checks each mark; sets a blank beside every third glyph where the page has room for it, as the
// PDF painter sets spaces, so that those count against the bound too.
class CheckedMarks : public PrinterModel::Marks {
   public:
    explicit CheckedMarks(int linesPerPage) : linesPerPage_(linesPerPage) {}
    long print(const PrinterModel::Mark& mark) override {
        check(mark.ink != PrinterModel::Ink::None);
        check(mark.width == 1 || mark.width == 2);
        check(mark.column >= 0 && mark.column + mark.width <= PrinterModel::kColumns);
        check(mark.line >= 0 && mark.line < linesPerPage_);
        ++onPage_;
        check(mark.room == PrinterModel::kMarksPerPage - onPage_);
        const long spaces =
            mark.ink == PrinterModel::Ink::Glyph && ++glyphs_ % 3 == 0 && mark.room > 1 ? 1 : 0;
        onPage_ += spaces;
        check(onPage_ <= PrinterModel::kMarksPerPage);
        return spaces;
    }
    void endPage() override {
        ++ended;
        onPage_ = 0;
    }
    long long ended = 0;

   private:
    int linesPerPage_;
    long onPage_ = 0;
    long long glyphs_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the lines a page holds (A4's 70, Letter's 66 or a short 3), whether blank
    // pages are fed or left out, and the size of the pieces the stream arrives in; the rest is the
    // stream.
    const unsigned control = data[0];
    const int lines = control % 3 == 0 ? 70 : control % 3 == 1 ? 66 : 3;
    const auto blank =
        control / 3 % 2 == 0 ? PrinterModel::BlankPages::Fed : PrinterModel::BlankPages::LeftOut;
    const std::size_t piece = 1 + control / 6 % 32;
    const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);

    CheckedMarks marks(lines);
    PrinterModel model(lines, blank, marks);
    long long finished = 0;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        model.feed(stream.substr(at, piece));
        check(model.pagesFinished() >= finished);
        check(model.pagesFinished() == marks.ended);
        check(model.line() >= 0);
        finished = model.pagesFinished();
    }
    return 0;
}
