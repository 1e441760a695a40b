// A job drawn as it arrives: the bytes of the card stream go into the renderer at once and the PDF
// into a spool file a page at a time, so the service holds no more than the page being drawn,
// whatever the stream's size. A page on which nothing is printed is left out.
//
// A job lives on disk from its first byte, in the first spool folder that works: the card stream
// as it came (NAME.cards), and the PDF being drawn (.NAME.pdf.part), which takes its own name
// (NAME.pdf) once its last page is drawn; the stream is removed then. A service that ends in the
// middle finds either on its next start (leftOvers). A folder that fails while a job is drawn
// (full, read-only, gone) has the job moved to the next one, drawn again from its stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CardStore.h"
#include "NumberedSheets.h"
#include "SheetRenderer.h"
#include "SpoolFile.h"

// A job the reader has finished: its PDF, or why it could not be drawn.
struct DrawnJob {
    std::shared_ptr<const SpoolFile> pdf;  // nothing when the job could not be drawn
    std::string path;                      // of the PDF, named NAME.pdf in its spool folder
    std::string name;                      // the job's own name, unique: "cards-20270104-013012-812-3"
    int pages = 0;
    std::string paper;        // "a4", "letter", ...
    std::uint64_t bytes = 0;  // of the card stream
    std::string failure;  // why there is no PDF: "cannot draw it in /var/spool/x: No space left on device"
    std::string cards;    // with a card store: the cards' numbers, or why they have none
};

// The spool folders, in the order they are tried, and where a line about a move goes.
struct SpoolPlaces {
    std::vector<std::string> folders;
    std::function<void(const std::string& line)> log = [](const std::string&) {};
};

class JobDrawing {
   public:
    // A job ends after this many pages; the stream goes on as the next job. The spooler gets no
    // document without end, and the renderer's record of the pages stays small.
    static constexpr int kPagesPerJob = 10000;

    // Draws on `paper` into the first of `places` that works, under `name`; a job ends after
    // `pagesPerJob`. With `cards`, every card of the job is numbered and stored there (the job is
    // then drawn at its end, once its cards have their numbers).
    JobDrawing(const PaperSize& paper, const SpoolPlaces& places, std::string name,
               int pagesPerJob = kPagesPerJob, const CardStore* cards = nullptr);
    ~JobDrawing();
    JobDrawing(const JobDrawing&) = delete;
    JobDrawing& operator=(const JobDrawing&) = delete;

    // Takes the next bytes of the stream and returns how many it took: all of them, unless the job
    // came to kPagesPerJob pages on the way (then full() holds and the rest is for the next job).
    // `inStream`: the bytes are in the job's stream already (spliceFrom put them there).
    std::size_t feed(std::string_view bytes, bool inStream = false);
    bool full() const;
    // Moves up to `most` bytes from the pipe `fd` into the job's stream in the kernel (splice), so
    // that no byte leaves the pipe without being in the file, and hands them back in `bytes` to be
    // fed (inStream). Returns what splice returns: -1 with errno, also when the job has no stream.
    ssize_t spliceFrom(int fd, std::size_t most, std::string& bytes);
    // Ends the job. A job on which nothing was printed has 0 pages, and leaves nothing on disk.
    DrawnJob finish();

   private:
    // Opens the job's files in the folders from `from` on, with the stream so far and `extra`
    // after it, drawn again. False when no folder is left.
    bool moveTo(std::size_t from, std::string_view extra, const std::string& why);
    bool writeStream(std::string_view bytes);
    bool drawing() const { return renderer_ || numbered_; }
    void draw(std::string_view bytes);
    void dropDrawing();
    void dropFiles();
    std::string file(const std::string& suffix) const;

    PaperSize paper_;
    const SpoolPlaces& places_;
    std::string name_;
    int pagesPerJob_;
    std::size_t place_ = 0;
    int stream_ = -1;                   // NAME.cards, open for appending and reading
    std::uint64_t streamBytes_ = 0;     // written into it
    std::shared_ptr<SpoolFile> spool_;  // .NAME.pdf.part
    const CardStore* cards_;
    std::string storedName_;  // the job's name in the card store
    std::unique_ptr<SheetRenderer> renderer_;
    std::unique_ptr<NumberedSheets> numbered_;  // instead of renderer_, with a card store
    std::uint64_t bytes_ = 0;
    std::string failure_;  // set when no folder works
};

// A name for a new job, never given before: "job-20270104-013012-812-3", the local time, the
// process and a count.
std::string newJobName();

// What an earlier run left in the spool folders: each PDF that was drawn whole, and each stream
// whose PDF was not, drawn now on `paper` under a name from `nameOf` (into the first of `places`
// that works). Half-drawn PDFs are removed. Oldest first.
std::vector<DrawnJob> leftOvers(const SpoolPlaces& places, const PaperSize& paper,
                                const std::function<std::string()>& nameOf, const CardStore* cards = nullptr);
