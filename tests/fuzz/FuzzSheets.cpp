// Arbitrary bytes as a card stream: the renderer takes every byte, in pieces of any size, and
// always ends with a whole PDF of at least one page.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "SheetRenderer.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the paper (A4, Letter or one narrower than 8 inches) and the size of the
    // pieces the stream arrives in; the rest is the stream.
    const unsigned control = data[0];
    const PaperSize narrow{"a5", 419.528, 595.276};
    const PaperSize paper = control % 3 == 0   ? *paperByName("a4")
                            : control % 3 == 1 ? *paperByName("letter")
                                               : narrow;
    const std::size_t piece = 1 + control / 3 % 64;
    const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);

    std::string pdf;
    SheetRenderer renderer(paper, [&pdf](const unsigned char* bytes, std::size_t n) {
        pdf.append(reinterpret_cast<const char*>(bytes), n);
        return true;
    });
    int pages = 0;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        renderer.feed(stream.substr(at, piece));
        check(renderer.pages() >= pages);
        check(renderer.pages() >= renderer.pagesFinished());
        check(renderer.pages() <= renderer.pagesFinished() + 1);
        pages = renderer.pages();
    }
    const int finished = renderer.pagesFinished();
    check(renderer.finish());
    check(renderer.pages() >= 1);
    check(renderer.pages() >= finished && renderer.pages() <= finished + 1);
    check(pdf.starts_with("%PDF-"));
    check(pdf.ends_with("%%EOF\n"));
    return 0;
}
