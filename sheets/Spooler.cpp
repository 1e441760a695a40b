#include "Spooler.h"

#include <cups/cups.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct DestFree {
    void operator()(cups_dest_t* dest) const { cupsFreeDests(1, dest); }
};
struct InfoFree {
    void operator()(cups_dinfo_t* info) const { cupsFreeDestInfo(info); }
};
struct HttpClose {
    void operator()(http_t* http) const { httpClose(http); }
};

// One conversation with the scheduler on a connection of its own, bounded in time by the wall
// clock: whatever libcups asks on it and however it waits (a scheduler that stopped answering, one
// that sends a byte now and then), the connection is shut down at the end of the time, and every
// wait on it ends there. libcups also asks every second whether to wait on, and the answer is no
// once the time is up.
class Session {
   public:
    explicit Session(std::chrono::milliseconds limit) : limit_(limit), end_(Clock::now() + limit) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
        http_.reset(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                                 static_cast<int>(std::max<long long>(left, 1)), nullptr));
        if (http_) {
            httpSetTimeout(http_.get(), 1.0, &Session::waitOn, this);
            watchdog_ = std::thread([this] { watch(); });
        }
        if (!http_ && Clock::now() >= end_) expired_ = true;
    }
    ~Session() {
        {
            const std::lock_guard lock(mutex_);
            over_ = true;
        }
        wake_.notify_all();
        if (watchdog_.joinable()) watchdog_.join();
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    http_t* http() const { return http_.get(); }
    // The scheduler was given up on: it did not answer in time.
    bool expired() const { return expired_; }
    std::string silence() const {
        const double seconds = std::chrono::duration<double>(limit_).count();
        char within[32];
        std::snprintf(within, sizeof within, "%g", seconds);
        return "the scheduler at " + std::string(cupsServer()) + " did not answer within " + within + " s";
    }

   private:
    static int waitOn(http_t*, void* self) {
        auto* session = static_cast<Session*>(self);
        if (Clock::now() < session->end_) return 1;
        session->expired_ = true;
        return 0;
    }
    void watch() {
        std::unique_lock lock(mutex_);
        if (wake_.wait_until(lock, end_, [this] { return over_; })) return;
        expired_ = true;
        // The descriptor stays open (libcups closes it): only its traffic ends, at once. libcups
        // connects again after a failure, so whatever connection it has is shut down until the
        // conversation is over.
        do ::shutdown(httpGetFd(http_.get()), SHUT_RDWR);
        while (!wake_.wait_for(lock, std::chrono::milliseconds{20}, [this] { return over_; }));
    }

    std::chrono::milliseconds limit_;
    Clock::time_point end_;
    std::atomic<bool> expired_{false};
    std::unique_ptr<http_t, HttpClose> http_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool over_ = false;  // guarded by mutex_
    std::thread watchdog_;
};

// libcups's last reason, without the full stop it ends with: it is followed by more of the line.
std::string lastError() {
    std::string text = cupsLastErrorString() ? cupsLastErrorString() : "";
    while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
    return text.empty() ? "no reason given" : text;
}

// Cancels a job that was made but not sent whole, so that it does not wait on the queue: on the
// conversation at hand, and where that fails (a scheduler closes the connection of a request it
// refused, or the conversation's time is up) on a conversation of its own.
void cancelJob(const Session& session, const char* destination, int id, std::chrono::milliseconds limit) {
    if (!session.expired() && cupsCancelJob2(session.http(), destination, id, 0) == IPP_STATUS_OK) return;
    const Session again{limit};
    if (again.http()) cupsCancelJob2(again.http(), destination, id, 0);
}

// Whether the scheduler's last answer was a refusal of the job itself (no such destination, not
// accepting jobs, a document it will not take), rather than a scheduler that was not there.
bool answeredNo() {
    const ipp_status_t status = cupsLastError();
    return (status >= IPP_STATUS_ERROR_BAD_REQUEST && status < IPP_STATUS_ERROR_INTERNAL) ||
           status == IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS;
}

Handover refused(const std::string& what, bool unanswered = false) {
    return {false, "the spooler did not take it: " + what, unanswered, !unanswered && answeredNo()};
}

using Dest = std::unique_ptr<cups_dest_t, DestFree>;

// One IPP request on the conversation's connection; the answer, or nothing (cupsLastError says why).
struct IppFree {
    void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
std::unique_ptr<ipp_t, IppFree> ask(http_t* http, ipp_t* request) {
    return std::unique_ptr<ipp_t, IppFree>{cupsDoRequest(http, request, "/")};
}

// The name of the destination to print on: the one asked for, or the user's (LPDEST, PRINTER), or
// the scheduler's default, asked on `http` alone. libcups's own lookups of a default open a
// connection of their own, which no time limit of the service's reaches.
std::optional<std::string> destinationName(http_t* http, const std::string& asked) {
    if (!asked.empty()) return asked;
    for (const char* variable : {"LPDEST", "PRINTER"})
        if (const char* name = std::getenv(variable); name && *name && std::string_view(name) != "lp")
            return name;
    const auto answer = ask(http, ippNewRequest(IPP_OP_CUPS_GET_DEFAULT));
    ipp_attribute_t* name = answer ? ippFindAttribute(answer.get(), "printer-name", IPP_TAG_NAME) : nullptr;
    if (!name || !ippGetString(name, 0, nullptr)) return std::nullopt;
    return ippGetString(name, 0, nullptr);
}

// The destination as the scheduler has it, asked on `http` alone (Get-Printer-Attributes): its
// name, its URI and its default media, as libcups's own destinations carry them.
Dest lookUpDest(http_t* http, const std::string& asked) {
    const std::optional<std::string> name = destinationName(http, asked);
    if (!name) return nullptr;
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(),
                     "/printers/%s", name->c_str());
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    static const char* const wanted[] = {"printer-name", "printer-uri-supported", "media-default"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3, nullptr, wanted);
    const auto answer = ask(http, request);
    if (!answer || cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE) return nullptr;
    ipp_attribute_t* own = ippFindAttribute(answer.get(), "printer-name", IPP_TAG_NAME);
    // Made by libcups, so that cupsFreeDests frees all of it: it frees a destination's name as a
    // string of libcups's own pool, and a name from anywhere else would be left behind.
    cups_dest_t* dest = nullptr;
    if (cupsAddDest(own && ippGetString(own, 0, nullptr) ? ippGetString(own, 0, nullptr) : name->c_str(),
                    nullptr, 0, &dest) != 1 ||
        dest == nullptr)
        return nullptr;
    Dest found{dest};
    for (const char* attribute : {"printer-uri-supported", "media-default"}) {
        ipp_attribute_t* a = ippFindAttribute(answer.get(), attribute, IPP_TAG_ZERO);
        const char* value = a ? ippGetString(a, 0, nullptr) : nullptr;
        if (value)
            dest->num_options =
                cupsAddOption(std::string_view(attribute) == "media-default" ? "media" : attribute, value,
                              dest->num_options, &dest->options);
    }
    return found;
}

// A job of the destination by its name, as the scheduler has it.
struct KnownJob {
    int id = 0;
    ipp_jstate_t state = IPP_JSTATE_PENDING;
    int documents = 0;
};

// The name of job `id` as the scheduler has it (Get-Job-Attributes), which reads again what it
// keeps of a job on disk: nothing when it gave no answer (`answered` is then false).
std::optional<std::string> jobName(http_t* http, const char* uri, int id, bool& answered) {
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", id);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    static const char* const wanted[] = {"job-name"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 1, nullptr, wanted);
    const auto answer = ask(http, request);
    answered = answer && cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE;
    ipp_attribute_t* name = answered ? ippFindAttribute(answer.get(), "job-name", IPP_TAG_ZERO) : nullptr;
    if (!name || !ippGetString(name, 0, nullptr)) return std::nullopt;
    return ippGetString(name, 0, nullptr);
}

// Asks the scheduler for the job named `name` on `destination` (Get-Jobs, every job it remembers).
// The newest such job; nothing when it has none, or gave no answer (`answered` is then false, and
// cupsLastError says why). A job that has ended is listed by the scheduler, soon after its end,
// with only a few of its attributes and no name; each such job of ours newer than the newest one
// named so is asked for its name on its own.
std::optional<KnownJob> findJob(http_t* http, const char* destination, const std::string& name,
                                bool& answered) {
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(),
                     "/printers/%s", destination);
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOBS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
    static const char* const wanted[] = {"job-id", "job-name", "job-state", "number-of-documents",
                                         "job-originating-user-name"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 5, nullptr, wanted);
    const auto answer = ask(http, request);
    answered = answer && cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE;
    if (!answered) return std::nullopt;
    struct Listed {
        KnownJob job;
        bool hasName = false;
        bool named = false;
        bool ours = true;
    };
    std::vector<Listed> listed;
    Listed job;
    const auto take = [&] {
        if (job.job.id > 0) listed.push_back(job);
        job = {};
    };
    for (ipp_attribute_t* a = ippFirstAttribute(answer.get()); a; a = ippNextAttribute(answer.get())) {
        const char* attribute = ippGetName(a);
        if (!attribute) {
            take();  // the end of one job's attributes
            continue;
        }
        const std::string_view what = attribute;
        const char* text = ippGetString(a, 0, nullptr);
        if (what == "job-id") job.job.id = ippGetInteger(a, 0);
        if (what == "job-state") job.job.state = static_cast<ipp_jstate_t>(ippGetInteger(a, 0));
        if (what == "number-of-documents") job.job.documents = ippGetInteger(a, 0);
        if (what == "job-name") {
            job.hasName = true;
            job.named = text && name == text;
        }
        if (what == "job-originating-user-name") job.ours = text && std::string_view(text) == cupsUser();
    }
    take();
    std::optional<KnownJob> found;
    for (const Listed& l : listed)
        if (l.named && (!found || l.job.id > found->id)) found = l.job;
    std::sort(listed.begin(), listed.end(),
              [](const Listed& a, const Listed& b) { return a.job.id > b.job.id; });
    for (const Listed& l : listed) {
        if (found && l.job.id <= found->id) break;
        if (l.hasName || !l.ours) continue;
        const std::optional<std::string> itsName = jobName(http, uri, l.job.id, answered);
        if (!answered) return std::nullopt;
        if (itsName == name) return l.job;
    }
    return found;
}

// Lets a job made held go to the printer (Release-Job). Whether the scheduler did.
bool releaseJob(http_t* http, const char* destination, int id) {
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(),
                     "/printers/%s", destination);
    ipp_t* request = ippNewRequest(IPP_OP_RELEASE_JOB);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", id);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    const auto answer = ask(http, request);
    return answer && cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE;
}

std::optional<PaperSize> paperOf(pwg_media_t* media) {
    if (!media || media->width <= 0 || media->length <= 0) return std::nullopt;
    const auto points = [](int hundredthsOfMm) { return hundredthsOfMm * 72.0 / 2540.0; };
    PaperSize paper{media->pwg ? media->pwg : "", points(media->width), points(media->length)};
    // A4 and Letter by their short names and exact sizes.
    for (const char* name : {"a4", "letter"}) {
        const PaperSize known = *paperByName(name);
        if (std::fabs(known.widthPoints - paper.widthPoints) < 1 &&
            std::fabs(known.heightPoints - paper.heightPoints) < 1)
            return known;
    }
    return paper;
}

// The destination's default media: from what the scheduler knows of the printer's media, or, for
// a queue that knows none (a raw queue), from its "media" default.
std::optional<PaperSize> defaultMedia(http_t* http, cups_dest_t* dest) {
    const std::unique_ptr<cups_dinfo_t, InfoFree> info{cupsCopyDestInfo(http, dest)};
    cups_size_t size{};
    if (info && cupsGetDestMediaDefault(http, dest, info.get(), 0, &size)) {
        if (auto paper = paperOf(pwgMediaForPWG(size.media))) return paper;
        if (size.width > 0 && size.length > 0) {
            pwg_media_t* bySize = pwgMediaForSize(size.width, size.length);
            if (auto paper = paperOf(bySize)) return paper;
        }
    }
    const char* media = cupsGetOption("media", dest->num_options, dest->options);
    if (!media) return std::nullopt;
    if (auto paper = paperOf(pwgMediaForPWG(media))) return paper;
    if (auto paper = paperOf(pwgMediaForLegacy(media))) return paper;
    return paperOf(pwgMediaForPPD(media));
}

}  // namespace

std::optional<PaperSize> Spooler::paper() const {
    std::unique_lock lock(mutex_);
    lookedUp_.wait_for(lock, limit_, [this] { return looked_; });
    return paper_;
}

std::optional<PaperSize> Spooler::lookUpPaper() {
    std::optional<PaperSize> found;
    bool answered = false;
    {
        const Session session{limit_};
        if (session.http()) {
            const Dest dest = lookUpDest(session.http(), destination_);
            if (dest && !session.expired()) found = defaultMedia(session.http(), dest.get());
            answered = dest && !session.expired();
        }
    }
    {
        const std::lock_guard lock(mutex_);
        if (answered) paper_ = found;
        looked_ = true;
        found = paper_;
    }
    lookedUp_.notify_all();
    return found;
}

Handover Spooler::deliver(const FinishedJob& job) {
    // A connection of its own for every job: a scheduler that was restarted in between is no matter.
    const Session session{limit_};
    // libcups keeps no reason worth showing here (every failure reads "Host is down").
    if (!session.http()) {
        if (session.expired()) return refused(session.silence(), true);
        Handover unreached = refused("cannot reach the scheduler at " + std::string(cupsServer()));
        unreached.refused = false;  // nothing answered: the job waits
        return unreached;
    }
    http_t* http = session.http();
    const Dest dest = lookUpDest(http, destination_);
    if (session.expired()) return refused(session.silence(), true);
    if (!dest) return refused(lastError());
    // A job that may have reached the scheduler already is not printed twice: it is looked for by
    // its name first. Every job is made held and let go only once its document is there whole, so
    // one seen held is not printing: with its document it is let go; without it, it is cancelled
    // and made again. A document still on its way from a killed run (the scheduler reads what a
    // closed connection left after answering this look-up) then lands in a held or cancelled job,
    // never in one that prints.
    if (job.mayBeThere && !job.name.empty()) {
        bool answered = false;
        const std::optional<KnownJob> known = findJob(http, dest->name, job.name, answered);
        if (session.expired()) return refused(session.silence(), true);
        if (!answered) {
            Handover unknown = refused("cannot ask it for the job already there: " + lastError());
            unknown.refused = false;  // not a refusal of the job: it waits
            return unknown;
        }
        const bool gone =
            known && (known->state == IPP_JSTATE_CANCELED || known->state == IPP_JSTATE_ABORTED);
        const bool held = known && known->state == IPP_JSTATE_HELD;
        if (known && held && known->documents > 0) {
            if (!releaseJob(http, dest->name, known->id)) {
                if (session.expired()) return refused(session.silence(), true);
                Handover unreleased =
                    refused("cannot let job " + std::to_string(known->id) + " go: " + lastError());
                unreleased.refused = false;  // it is there, held: the next attempt lets it go
                return unreleased;
            }
            return {true, "already on " + std::string(dest->name) + " as job " + std::to_string(known->id)};
        }
        if (known && !gone && !held && known->documents > 0)
            return {true, "already on " + std::string(dest->name) + " as job " + std::to_string(known->id)};
        if (known && !gone) cupsCancelJob2(http, dest->name, known->id, 0);
        if (session.expired()) return refused(session.silence(), true);
    }
    const std::string title = job.name.empty() ? "Bingo cards, job " + std::to_string(job.number) : job.name;
    cups_option_t hold{const_cast<char*>("job-hold-until"), const_cast<char*>("indefinite")};
    const int id = cupsCreateJob(http, dest->name, title.c_str(), 1, &hold);
    if (session.expired()) return refused(session.silence(), true);
    if (id == 0) return refused(lastError());

    const std::string document =
        (job.name.empty() ? "cards-" + std::to_string(job.number) : job.name) + ".pdf";
    std::string why;
    const bool started =
        cupsStartDocument(http, dest->name, id, document.c_str(), CUPS_FORMAT_PDF, 1) == HTTP_STATUS_CONTINUE;
    if (!started) why = lastError();
    if (started && !(job.pdf && job.pdf->forEachPiece([http](const char* data, std::size_t size) {
            return cupsWriteRequestData(http, data, size) == HTTP_STATUS_CONTINUE;
        })))
        why = job.pdf ? lastError() : "there is no document";
    // The scheduler's answer is read even after a failed write: it says why.
    if (started && cupsFinishDocument(http, dest->name) != IPP_STATUS_OK && why.empty()) why = lastError();
    if (session.expired()) why = session.silence();
    if (!why.empty() || !started) {
        // The scheduler made the job and then would not take its document: a refusal of this job.
        Handover failed = refused(why.empty() ? "the document could not be sent" : why, session.expired());
        failed.refused = !session.expired();
        cancelJob(session, dest->name, id, limit_);
        return failed;
    }
    // The document is there whole: the job may print. Where the scheduler did not answer, the job
    // waits held, and the next attempt finds it and lets it go.
    if (!releaseJob(http, dest->name, id)) {
        if (session.expired()) return refused(session.silence(), true);
        Handover unreleased = refused("cannot let job " + std::to_string(id) + " go: " + lastError());
        unreleased.refused = answeredNo();
        if (unreleased.refused) cancelJob(session, dest->name, id, limit_);
        return unreleased;
    }
    // The paper for the jobs to come, while the scheduler is at hand.
    const std::optional<PaperSize> media = defaultMedia(http, dest.get());
    if (!session.expired()) {
        const std::lock_guard lock(mutex_);
        paper_ = media;
    }
    return {true, "printed on " + std::string(dest->name) + " as job " + std::to_string(id)};
}
