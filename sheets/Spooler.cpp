#include "Spooler.h"

#include <cups/cups.h>

#include <algorithm>
#include <cmath>
#include <memory>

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

// One conversation with the scheduler, bounded in time: libcups asks every second whether to wait
// on, and the answer is no once the time is up.
class Session {
   public:
    explicit Session(std::chrono::milliseconds limit) : limit_(limit), end_(Clock::now() + limit) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
        http_.reset(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                                 static_cast<int>(std::max<long long>(left, 1)), nullptr));
        if (http_) httpSetTimeout(http_.get(), 1.0, &Session::waitOn, this);
        if (!http_ && Clock::now() >= end_) expired_ = true;
    }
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

    std::chrono::milliseconds limit_;
    Clock::time_point end_;
    bool expired_ = false;
    std::unique_ptr<http_t, HttpClose> http_;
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

Handover refused(const std::string& what, bool unanswered = false) {
    return {false, "the spooler did not take it: " + what, unanswered};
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
            const std::unique_ptr<cups_dest_t, DestFree> dest{cupsGetNamedDest(
                session.http(), destination_.empty() ? nullptr : destination_.c_str(), nullptr)};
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
        return refused("cannot reach the scheduler at " + std::string(cupsServer()));
    }
    http_t* http = session.http();
    const std::unique_ptr<cups_dest_t, DestFree> dest{
        cupsGetNamedDest(http, destination_.empty() ? nullptr : destination_.c_str(), nullptr)};
    if (session.expired()) return refused(session.silence(), true);
    if (!dest) return refused(lastError());
    const std::string title = "Bingo cards, job " + std::to_string(job.number);
    const int id = cupsCreateJob(http, dest->name, title.c_str(), dest->num_options, dest->options);
    if (session.expired()) return refused(session.silence(), true);
    if (id == 0) return refused(lastError());

    const std::string document = "cards-" + std::to_string(job.number) + ".pdf";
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
        cancelJob(session, dest->name, id, limit_);
        return refused(why.empty() ? "the document could not be sent" : why, session.expired());
    }
    // The paper for the jobs to come, while the scheduler is at hand.
    const std::optional<PaperSize> media = defaultMedia(http, dest.get());
    if (!session.expired()) {
        const std::lock_guard lock(mutex_);
        paper_ = media;
    }
    return {true, "printed on " + std::string(dest->name) + " as job " + std::to_string(id)};
}
