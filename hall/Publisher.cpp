#include "Publisher.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include "Log.h"

namespace hall {

namespace {

using Clock = std::chrono::steady_clock;

// How long the thread sleeps in the library at a time while a request is under way, at most: a
// stop wakes it at once, this only bounds a missed wake.
constexpr int kPollMilliseconds = 100;

CURLM* multiOf(void* p) {
    return static_cast<CURLM*>(p);
}

size_t discard(char* /*data*/, size_t size, size_t count, void* /*user*/) {
    return size * count;
}

struct Handles {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    curl_slist* headers = nullptr;
};

}  // namespace

std::unique_ptr<Publisher> Publisher::start(const std::string& url, const PublisherLimits& limits,
                                            std::string& error) {
    const bool http = url.starts_with("http://") && url.size() > 7;
    const bool https = url.starts_with("https://") && url.size() > 8;
    if (!http && !https) {
        error = "--publish takes an http:// or https:// URL, e.g. http://127.0.0.1:8080/pub/board";
        return nullptr;
    }
    // What the log shows of it: no user name or password.
    CURLU* parsed = curl_url();
    bool valid = parsed != nullptr && curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
    std::string shown;
    char* text = nullptr;
    if (valid && curl_url_set(parsed, CURLUPART_USER, nullptr, 0) == CURLUE_OK &&
        curl_url_set(parsed, CURLUPART_PASSWORD, nullptr, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_URL, &text, 0) == CURLUE_OK)
        shown = log::printable(text);
    else
        valid = false;
    curl_free(text);
    curl_url_cleanup(parsed);
    if (!valid) {
        error = "--publish: not a URL: " + log::printable(url);
        return nullptr;
    }
    static std::once_flag global;
    std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<Publisher> publisher(new Publisher(url, std::move(shown), limits));
    if (publisher->curl_ == nullptr) {
        error = "--publish: the HTTP client cannot start";
        return nullptr;
    }
    publisher->thread_ = std::thread([p = publisher.get()] { p->run(); });
    return publisher;
}

Publisher::Publisher(std::string url, std::string shown, const PublisherLimits& limits)
    : url_(std::move(url)), shown_(std::move(shown)), limits_(limits) {
    auto* handles = new Handles;
    handles->easy = curl_easy_init();
    handles->multi = curl_multi_init();
    if (handles->easy == nullptr || handles->multi == nullptr) {
        if (handles->easy != nullptr) curl_easy_cleanup(handles->easy);
        if (handles->multi != nullptr) curl_multi_cleanup(handles->multi);
        delete handles;
        return;
    }
    CURL* easy = handles->easy;
    // The JSON as the body; no "Expect: 100-continue" round trip before it.
    handles->headers = curl_slist_append(nullptr, "Content-Type: application/json");
    handles->headers = curl_slist_append(handles->headers, "Expect:");
    curl_easy_setopt(easy, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, handles->headers);
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(limits_.requestTimeout.count()));
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits_.connectTimeout.count()));
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // The URL is where the publisher is: no proxy from the environment, no redirect elsewhere.
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "callora-hall");
    curl_easy_setopt(easy, CURLOPT_TCP_NODELAY, 1L);
    curl_ = handles;
}

Publisher::~Publisher() {
    stop();
    auto* handles = static_cast<Handles*>(curl_);
    if (handles == nullptr) return;
    curl_easy_cleanup(handles->easy);
    curl_multi_cleanup(handles->multi);
    curl_slist_free_all(handles->headers);
    delete handles;
}

void Publisher::publish(std::string json) {
    {
        const std::lock_guard lock(mutex_);
        if (stopping_) return;
        if (queue_.size() >= limits_.queued) {
            counts_.replaced += queue_.size();
            queue_.clear();
        }
        queue_.push_back(std::move(json));
    }
    changed_.notify_one();
}

void Publisher::stop(std::chrono::milliseconds grace) {
    {
        const std::lock_guard lock(mutex_);
        if (!stopping_) {
            stopping_ = true;
            stopBy_ = Clock::now() + grace;
        } else {
            stopBy_ = std::min(stopBy_, Clock::now() + grace);
        }
    }
    changed_.notify_all();
    if (auto* handles = static_cast<Handles*>(curl_); handles != nullptr) curl_multi_wakeup(handles->multi);
    if (thread_.joinable()) thread_.join();
}

Publisher::Counts Publisher::counts() const {
    const std::lock_guard lock(mutex_);
    return counts_;
}

bool Publisher::giveUp() const {
    return stopping_ && (queue_.empty() || Clock::now() >= stopBy_);
}

void Publisher::pause(Clock::time_point until) {
    std::unique_lock lock(mutex_);
    for (;;) {
        const Clock::time_point end = stopping_ ? std::min(until, stopBy_) : until;
        if (Clock::now() >= end) return;
        changed_.wait_until(lock, end);
    }
}

void Publisher::run() {
    bool reachable = true;
    std::chrono::milliseconds retry = limits_.firstRetry;
    for (;;) {
        std::string json;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return !queue_.empty() || stopping_; });
            if (giveUp()) return;
            json = queue_.front();
        }
        std::string failure;
        const bool sent = post(json, failure);
        {
            const std::lock_guard lock(mutex_);
            if (sent) {
                ++counts_.sent;
                // The front is still the state sent unless the queue was replaced meanwhile: then the
                // newest is still to go.
                if (!queue_.empty() && queue_.front() == json) queue_.pop_front();
            } else {
                ++counts_.failures;
                // Only the newest state is worth trying again.
                if (queue_.size() > 1) {
                    counts_.replaced += queue_.size() - 1;
                    queue_.erase(queue_.begin(), queue_.end() - 1);
                }
            }
            if (giveUp()) return;
        }
        if (sent) {
            if (!reachable) log::line("publisher " + shown_ + " reached again");
            reachable = true;
            retry = limits_.firstRetry;
            continue;
        }
        if (reachable) log::line("publisher " + shown_ + " unreachable: " + failure);
        reachable = false;
        pause(Clock::now() + retry);
        retry = std::min(retry * 2, limits_.lastRetry);
    }
}

bool Publisher::post(const std::string& json, std::string& failure) {
    auto* handles = static_cast<Handles*>(curl_);
    CURL* easy = handles->easy;
    CURLM* multi = multiOf(handles->multi);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, json.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(json.size()));
    curl_multi_add_handle(multi, easy);
    CURLcode result = CURLE_OK;
    bool done = false;
    bool abandoned = false;
    while (!done) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
                result = message->data.result;
                done = true;
            }
        }
        if (done) break;
        {
            const std::lock_guard lock(mutex_);
            if (stopping_ && Clock::now() >= stopBy_) {
                abandoned = true;
                break;
            }
        }
        curl_multi_poll(multi, nullptr, 0, kPollMilliseconds, nullptr);
    }
    curl_multi_remove_handle(multi, easy);
    if (abandoned) {
        failure = "stopped while sending";
        return false;
    }
    if (result != CURLE_OK) {
        failure = curl_easy_strerror(result);
        return false;
    }
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
        failure = "status " + std::to_string(status);
        return false;
    }
    return true;
}

}  // namespace hall
