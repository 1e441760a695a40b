// Arbitrary bytes and pauses through the key decoder. Every key it gives must be a key text (one
// character, or byte 0 and a scan code), no more keys than bytes, the same keys whether the program
// wakes at every deadline or only when the next bytes come (a busy program) and whether the bytes
// come in batches or one at a time, keys for exactly the bytes when none of them can start a
// sequence or a character, and no wait left once its time has passed.
//
// Input: the bytes as they arrive, except that 0xFF and the byte b after it are a pause of
// b × 5 ms (0 to 1.27 s, past every wait of the decoder); 0xFF 0xFF is the byte 0xFF.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "console/KeyDecoder.h"
#include "console/Keys.h"

namespace {

void check(bool holds, const char* invariant) {
    if (!holds) {
        std::fprintf(stderr, "invariant broken: %s\n", invariant);
        std::abort();
    }
}

// Sequences of a terminal description, some of which the common table knows already.
const std::vector<KeyDecoder::Sequence> kTerminal = {
    {"\x1b[99~", keys::extended(keys::F5)},
    {"\x1bOz", keys::extended(keys::Insert)},
    {"\x1b[[Z", keys::extended(keys::F6)},
    {"\x1b[A", keys::extended(keys::Down)},
};

struct Batch {
    std::string bytes;
    KeyDecoder::Time at;
};

void drain(KeyDecoder& decoder, std::vector<std::string>& keys) {
    while (auto key = decoder.next()) {
        const std::string& k = *key;
        const bool character = k.size() == 1 && k[0] != '\0' && k[0] != '\x7f';
        const bool extended = k.size() == 2 && k[0] == '\0' && k[1] != '\0';
        check(character || extended, "a key is one character or byte 0 and a scan code");
        keys.push_back(std::move(*key));
    }
}

// The keys of the batches. An idle program wakes at every deadline and takes each batch whole; a
// busy one sees the time only when the next bytes come, and reads them one by one.
std::vector<std::string> decode(const std::vector<Batch>& batches, bool busy, KeyDecoder::Time end) {
    KeyDecoder decoder{kTerminal};
    std::vector<std::string> keys;
    for (const Batch& batch : batches) {
        for (auto due = decoder.deadline(); !busy && due && *due <= batch.at; due = decoder.deadline()) {
            decoder.advance(*due);
            check(!decoder.deadline() || *decoder.deadline() > *due,
                  "time that has passed is not waited for");
            drain(decoder, keys);
        }
        if (busy && batch.bytes.empty()) continue;  // nothing came, so a busy program saw no time pass
        if (busy) {
            for (const char byte : batch.bytes) decoder.add(std::string(1, byte), batch.at);
        } else {
            decoder.add(batch.bytes, batch.at);
        }
        if (const auto due = decoder.deadline()) {
            check(*due > batch.at, "a deadline lies ahead");
            check(*due <= batch.at + KeyDecoder::kLoneEscWait, "no wait longer than a lone Esc's");
        }
        drain(decoder, keys);
    }
    decoder.advance(end);
    drain(decoder, keys);
    check(!decoder.deadline(), "nothing is waited for once every wait has run out");
    return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<Batch> batches{{{}, KeyDecoder::Time{} + std::chrono::hours(1)}};
    std::size_t bytes = 0;
    bool plain = true;  // no byte that may start a sequence or a character, or that is translated
    for (std::size_t i = 0; i < size; ++i) {
        unsigned char byte = data[i];
        if (byte == 0xFF && i + 1 < size) {
            if (data[++i] != 0xFF) {
                batches.push_back({{}, batches.back().at + std::chrono::milliseconds(5 * data[i])});
                continue;
            }
        }
        batches.back().bytes += static_cast<char>(byte);
        ++bytes;
        plain = plain && byte >= 1 && byte < 0x7F && byte != 0x1B;
    }
    const auto end = batches.back().at + std::chrono::seconds(10);
    const std::vector<std::string> keys = decode(batches, false, end);
    check(keys.size() <= bytes, "no more keys than bytes");
    check(decode(batches, true, end) == keys, "the same keys for an idle program and a busy one");
    if (plain) {
        std::string typed;
        for (const std::string& key : keys) typed += key;
        std::string sent;
        for (const Batch& batch : batches) sent += batch.bytes;
        check(typed == sent, "bytes that start nothing are keys of their own, in order");
    }
    return 0;
}
