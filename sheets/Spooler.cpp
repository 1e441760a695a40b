#include "Spooler.h"

#include <cups/cups.h>

#include <memory>

namespace {

struct DestFree {
    void operator()(cups_dest_t* dest) const { cupsFreeDests(1, dest); }
};

Handover refused(const std::string& what) {
    return {false, "the spooler refused it: " + what};
}

}  // namespace

Handover Spooler::deliver(const FinishedJob& job) {
    const std::unique_ptr<cups_dest_t, DestFree> dest{
        cupsGetNamedDest(CUPS_HTTP_DEFAULT, destination_.empty() ? nullptr : destination_.c_str(), nullptr)};
    if (!dest) {
        if (cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE) return refused(cupsLastErrorString());
        return refused(destination_.empty() ? "there is no default destination"
                                            : "there is no destination \"" + destination_ + "\"");
    }
    const std::string title = "Bingo cards, job " + std::to_string(job.number);
    const int id =
        cupsCreateJob(CUPS_HTTP_DEFAULT, dest->name, title.c_str(), dest->num_options, dest->options);
    if (id == 0) return refused(cupsLastErrorString());

    const std::string document = "cards-" + std::to_string(job.number) + ".pdf";
    std::string why;
    const bool started = cupsStartDocument(CUPS_HTTP_DEFAULT, dest->name, id, document.c_str(),
                                           CUPS_FORMAT_PDF, 1) == HTTP_STATUS_CONTINUE;
    if (!started) why = cupsLastErrorString();
    if (started &&
        cupsWriteRequestData(CUPS_HTTP_DEFAULT, job.pdf.data(), job.pdf.size()) != HTTP_STATUS_CONTINUE)
        why = cupsLastErrorString();
    // The scheduler's answer is read even after a failed write, so the connection stays usable.
    if (started && cupsFinishDocument(CUPS_HTTP_DEFAULT, dest->name) != IPP_STATUS_OK && why.empty())
        why = cupsLastErrorString();
    if (!why.empty() || !started) {
        cupsCancelJob2(CUPS_HTTP_DEFAULT, dest->name, id, 0);
        return refused(why.empty() ? "the document could not be sent" : why);
    }
    return {true, "printed on " + std::string(dest->name) + " as job " + std::to_string(id)};
}
