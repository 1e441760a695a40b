// A job drawn as it arrives: the bytes of the card stream go into the renderer at once and the PDF
// into a spool file a page at a time, so the service holds no more than the page being drawn,
// whatever the stream's size. A page on which nothing is printed is left out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "CardStore.h"
#include "NumberedSheets.h"
#include "SheetRenderer.h"
#include "SpoolFile.h"

// A job the reader has finished: its PDF, or why it could not be drawn.
struct DrawnJob {
    std::shared_ptr<const SpoolFile> pdf;  // nothing when the job could not be drawn
    int pages = 0;
    std::string paper;        // "a4", "letter", ...
    std::uint64_t bytes = 0;  // of the card stream
    std::string failure;  // why there is no PDF: "cannot draw it in /var/spool/x: No space left on device"
    std::string cards;    // with a card store: the cards' numbers, or why they have none
};

class JobDrawing {
   public:
    // A job ends after this many pages; the stream goes on as the next job. The spooler gets no
    // document without end, and the renderer's record of the pages stays small.
    static constexpr int kPagesPerJob = 10000;

    // Draws on `paper` into a new spool file in `spoolDirectory`; a job ends after `pagesPerJob`.
    // With `cards`, every card of the job is numbered and stored there (the job is then drawn at
    // its end, once its cards have their numbers).
    JobDrawing(const PaperSize& paper, const std::string& spoolDirectory, int pagesPerJob = kPagesPerJob,
               const CardStore* cards = nullptr);
    ~JobDrawing();
    JobDrawing(const JobDrawing&) = delete;
    JobDrawing& operator=(const JobDrawing&) = delete;

    // Takes the next bytes of the stream and returns how many it took: all of them, unless the job
    // came to kPagesPerJob pages on the way (then full() holds and the rest is for the next job).
    std::size_t feed(std::string_view bytes);
    bool full() const;
    // Ends the job. A job on which nothing was printed has 0 pages.
    DrawnJob finish();

   private:
    std::string directory_;
    std::string paperName_;
    int pagesPerJob_;
    int spoolError_ = 0;  // before spool_, which sets it when it is made
    std::shared_ptr<SpoolFile> spool_;
    std::uint64_t bytes_ = 0;
    std::unique_ptr<SheetRenderer> renderer_;
    std::unique_ptr<NumberedSheets> numbered_;  // instead of renderer_, with a card store
};
