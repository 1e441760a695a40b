// A card's page from callora-hall with 100,000 cards in the card store: the real program in a
// pseudo-terminal, its clock stopped at noon, 10 numbers called; then GET /card/N (HTML) and
// /card/N.json for cards all over the store, each on a connection of its own as a checker's phone
// asks, and the same answers made in-process (the store's look-up and the page alone).
//   callora_card_bench [--cards N (100000)] [--requests R (2000)]
// Reports the median, the 90th and 99th percentiles and the largest time from the request written
// to the whole answer read, against the target: a median of 1 ms at most.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "CalloraScreens.h"
#include "CardPages.h"
#include "CardStore.h"
#include "HallTesting.h"

namespace {

using Clock = std::chrono::steady_clock;

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    if (values.empty()) return 0;
    return values[std::min(values.size() - 1,
                           static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

void report(const char* what, const std::vector<double>& ms, double target) {
    const double median = percentile(ms, 0.5);
    std::printf("| %s | %zu | %.3f ms | %.3f ms | %.3f ms | %.3f ms |%s\n", what, ms.size(), median,
                percentile(ms, 0.9), percentile(ms, 0.99), *std::max_element(ms.begin(), ms.end()),
                target > 0 ? (median <= target ? " target ≤ 1 ms: met" : " target ≤ 1 ms: missed") : "");
}

}  // namespace

int main(int argc, char** argv) {
    long cards = 100000;
    int requests = 2000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--cards") == 0) cards = std::max(1L, std::atol(argv[i + 1]));
        if (std::strcmp(argv[i], "--requests") == 0) requests = std::max(1, std::atoi(argv[i + 1]));
    }
    hall_test::ScratchDir dir;
    const std::string database = dir.path() + "/cards.sqlite";
    std::mt19937 random(2901);
    std::vector<CardToStore> store;
    store.reserve(static_cast<std::size_t>(cards));
    for (long c = 0; c < cards; ++c) {
        CardToStore card;
        for (std::size_t i = 0; i < card.numbers.size(); ++i) {
            const std::size_t column = (i < 12 ? i : i + 1) % 5;
            card.numbers[i] = static_cast<int>(column * 15 + random() % 15 + 1);
        }
        card.page = static_cast<int>(c / 8 + 1);
        store.push_back(card);
    }
    const auto made = Clock::now();
    const StoredCards stored = CardStore(database).store("bench", store, std::chrono::system_clock::now());
    if (!stored.failure.empty()) {
        std::fprintf(stderr, "%s\n", stored.failure.c_str());
        return 1;
    }
    std::printf("%ld cards stored in %.2f s (one job)\n\n", cards,
                std::chrono::duration<double>(Clock::now() - made).count());

    hall_test::Hall hall(hall_test::HallOptions{.args = {"--cards", database}});
    if (!e2e::answerToBoard(hall.terminal())) return 1;
    for (int call = 1; call <= 10; ++call) {
        hall.terminal().sendKeys("1");
        if (!hall.waitForState([&](const std::string& json) {
                return hall_test::callsIn(json).size() == std::size_t(call);
            }))
            return 1;
    }
    const std::vector<int> calls = hall_test::callsIn(hall_test::get(hall.port(), "/state").body);

    std::uniform_int_distribution<long> pick(1, cards);
    std::printf("| request | count | median | 90 %% | 99 %% | largest |\n|---|---|---|---|---|---|\n");
    for (const char* suffix : {"", ".json"}) {
        std::vector<double> ms;
        for (int r = 0; r < requests; ++r) {
            const std::string path = "/card/" + std::to_string(pick(random)) + suffix;
            const auto start = Clock::now();
            const hall_test::HttpReply reply = hall_test::get(hall.port(), path);
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            if (reply.status != 200) {
                std::fprintf(stderr, "%s: %d\n", path.c_str(), reply.status);
                return 1;
            }
        }
        report(*suffix ? "GET /card/N.json (HTTP)" : "GET /card/N (HTTP)", ms, 1.0);
    }
    hall::CardPages pages(database);
    const hall::CardGame game{1, calls, ""};
    std::vector<double> ms;
    for (int r = 0; r < requests; ++r) {
        const std::string path = "/card/" + std::to_string(pick(random));
        const auto start = Clock::now();
        const auto reply = pages.answer(path, nullptr, game);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (!reply || reply->status != 200) return 1;
    }
    report("the page in-process (look-up and HTML)", ms, 0);
    hall.terminal().sendKeys("en");
    return 0;
}
