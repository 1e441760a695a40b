#include "Spooler.h"

#include <cups/cups.h>

#include <memory>

namespace {

struct DestFree {
    void operator()(cups_dest_t* dest) const { cupsFreeDests(1, dest); }
};
struct HttpClose {
    void operator()(http_t* http) const { httpClose(http); }
};

Handover refused(const std::string& what) {
    return {false, "the spooler did not take it: " + what};
}

}  // namespace

Handover Spooler::deliver(const FinishedJob& job) {
    // A connection of its own for every job: a scheduler that was restarted in between is no matter.
    const std::unique_ptr<http_t, HttpClose> connection{
        httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 30000, nullptr)};
    // libcups keeps no reason worth showing here (every failure reads "Host is down").
    if (!connection) return refused("cannot reach the scheduler at " + std::string(cupsServer()));
    http_t* http = connection.get();
    const std::unique_ptr<cups_dest_t, DestFree> dest{
        cupsGetNamedDest(http, destination_.empty() ? nullptr : destination_.c_str(), nullptr)};
    if (!dest) return refused(cupsLastErrorString());
    const std::string title = "Bingo cards, job " + std::to_string(job.number);
    const int id = cupsCreateJob(http, dest->name, title.c_str(), dest->num_options, dest->options);
    if (id == 0) return refused(cupsLastErrorString());

    const std::string document = "cards-" + std::to_string(job.number) + ".pdf";
    std::string why;
    const bool started =
        cupsStartDocument(http, dest->name, id, document.c_str(), CUPS_FORMAT_PDF, 1) == HTTP_STATUS_CONTINUE;
    if (!started) why = cupsLastErrorString();
    if (started && cupsWriteRequestData(http, job.pdf.data(), job.pdf.size()) != HTTP_STATUS_CONTINUE)
        why = cupsLastErrorString();
    // The scheduler's answer is read even after a failed write: it says why.
    if (started && cupsFinishDocument(http, dest->name) != IPP_STATUS_OK && why.empty())
        why = cupsLastErrorString();
    if (!why.empty() || !started) {
        cupsCancelJob2(http, dest->name, id, 0);
        return refused(why.empty() ? "the document could not be sent" : why);
    }
    return {true, "printed on " + std::string(dest->name) + " as job " + std::to_string(id)};
}
