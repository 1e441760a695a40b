// Arbitrary bytes and pauses through the key decoder. Every key it gives must be a key text (one
// character, or byte 0 and a scan code), no more keys than bytes, the same keys whether the program
// wakes at every deadline or only when the next bytes come (a busy program) and whether the bytes
// come in batches or one at a time, keys for exactly the bytes when none of them can start a
// sequence or a character, and no wait left once its time has passed. No byte of a sequence that
// has begun comes out as a character key: an oracle of its own finds where sequences begin and
// end, and which character keys each byte may give. Decoding allocates no memory per byte.
//
// The same bytes are decoded once more with the C1 controls as single bytes (0x80 to 0x9F), which
// must give key texts only, no more keys than bytes, and the same keys for an idle and a busy
// program.
//
// Input: the bytes as they arrive, except that 0xFF and the byte b after it are a pause of
// b × 5 ms (0 to 1.27 s, past every wait of the decoder); 0xFF 0xFF is the byte 0xFF.
#include <sanitizer/allocator_interface.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/Keys.h"
#include "terminal/KeyDecoder.h"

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

// Allocations made while the decoder runs.
bool countingAllocations = false;
std::size_t allocations = 0;
void countAllocation(const volatile void*, std::size_t) {
    if (countingAllocations) ++allocations;
}
void countFree(const volatile void*) {}
const int kHooksInstalled = __sanitizer_install_malloc_and_free_hooks(countAllocation, countFree);

struct CountingAllocations {
    CountingAllocations() { countingAllocations = true; }
    ~CountingAllocations() { countingAllocations = false; }
    CountingAllocations(const CountingAllocations&) = delete;
    CountingAllocations& operator=(const CountingAllocations&) = delete;
};

// ---- The oracle: where sequences begin and end, from the rules terminals follow, written apart
// from the decoder. An Esc followed by [ O P ] _ ^ or X before it has waited 240 ms alone begins a
// sequence, and so do the C1 controls CSI, SS3, DCS, OSC, APC, PM and SOS as UTF-8 (C2 9B, 8F, 90,
// 9D, 9F, 9E, 98). A sequence lasts while each of its bytes comes within a second of the one
// before:
// - CSI: parameter and intermediate bytes (20 to 3F) up to a final byte (40 to 7E), or to "$"
//   after digits alone (rxvt's Shift); any other byte is not the sequence's and ends it. With no
//   parameters, "M" (an X10 mouse report) takes the next three bytes whatever they are, and "["
//   (the Linux console's function keys) one more final byte.
// - SS3: parameter bytes (30 to 3F) up to one byte 20 to 2F or 40 to 7E; the keypad's characters
//   are keys of SS3, so its end may give one of those.
// - OSC, DCS, APC, PM, SOS: every byte up to BEL (not in SOS, where BEL is text), ESC \ or the C1
//   string terminator (C2 9C); an Esc followed by another byte ends the string with the Esc, and
//   that byte begins a sequence if it is one of the bytes above.
// After an Esc that has counted alone, any of the bytes above that begin a sequence after Esc, within
// a second, begins the rest of that sequence, come late: the same sequence or string, to its end or
// until a byte of it takes more than a second, none of whose bytes is ever typed (its end may give
// a key as the sequence's would). What is in no
// sequence may give its own character key: a byte below 80 (DEL as Backspace), or a character from
// the first byte of a UTF-8 one.
using Ms = std::chrono::milliseconds;
constexpr Ms kLoneEsc{240};
constexpr Ms kSequence{1000};
constexpr Ms kLateRest{1000};
constexpr std::string_view kKeypad = "*+,-./0123456789=\t \r";

struct Allowed {
    enum Kind : unsigned char { Nothing, Byte, Character, Keypad } kind = Nothing;
    unsigned char byte = 0;
    bool allows(unsigned char key) const {
        switch (kind) {
            case Byte: return key == byte;
            case Character: return key >= 0x80;
            case Keypad: return kKeypad.find(static_cast<char>(key)) != std::string_view::npos;
            case Nothing: break;
        }
        return false;
    }
};

enum class Kind { None, Csi, Ss3, String, CharacterString };

Kind afterEsc(unsigned char byte) {
    switch (byte) {
        case '[': return Kind::Csi;
        case 'O': return Kind::Ss3;
        case 'P':
        case ']':
        case '_':
        case '^': return Kind::String;
        case 'X': return Kind::CharacterString;
        default: return Kind::None;
    }
}

Kind afterC2(unsigned char byte) {
    switch (byte) {
        case 0x9B: return Kind::Csi;
        case 0x8F: return Kind::Ss3;
        case 0x90:
        case 0x9D:
        case 0x9F:
        case 0x9E: return Kind::String;
        case 0x98: return Kind::CharacterString;
        default: return Kind::None;
    }
}

std::vector<Allowed> allowedKeys(const std::vector<Batch>& batches) {
    std::vector<unsigned char> bytes;
    std::vector<KeyDecoder::Time> times;
    for (const Batch& batch : batches) {
        for (const char byte : batch.bytes) {
            bytes.push_back(static_cast<unsigned char>(byte));
            times.push_back(batch.at);
        }
    }
    enum class In { Ground, Esc, StringEsc, Lead, Csi, Ss3, Mouse, Linux, String } in = In::Ground;
    std::vector<Allowed> allowed(bytes.size());
    KeyDecoder::Time last{};               // the byte before, in the current sequence or character
    std::size_t first = 0;                 // where an Esc or C2 that may begin a sequence stands
    bool late = false;                     // a CSI or SS3 that is the late rest of a lone Esc
    bool empty = true, digitsOnly = true;  // a CSI's parameters and intermediates so far
    bool characterString = false, afterC2Byte = false;
    int mouseLeft = 0;
    std::optional<KeyDecoder::Time> loneEscAt;

    const auto begin = [&](Kind kind, KeyDecoder::Time at) {
        last = at;
        late = false;
        empty = true;
        digitsOnly = true;
        afterC2Byte = false;
        characterString = kind == Kind::CharacterString;
        in = kind == Kind::Csi ? In::Csi : kind == Kind::Ss3 ? In::Ss3 : In::String;
    };
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const unsigned char b = bytes[i];
        const KeyDecoder::Time t = times[i];
        for (bool again = true; again;) {
            again = false;
            const auto over = [&](Ms wait) { return t - last >= wait; };
            switch (in) {
                case In::Ground: {
                    const bool mayBeLate = loneEscAt && t - *loneEscAt < kLateRest;
                    loneEscAt.reset();
                    if (mayBeLate && afterEsc(b) != Kind::None) {
                        begin(afterEsc(b), t);
                        late = true;
                    } else if (b == 0x1B) {
                        allowed[i] = {Allowed::Byte, b};
                        in = In::Esc;
                        last = t;
                        first = i;
                    } else if (b == 0xC2) {
                        allowed[i] = {Allowed::Character, 0};
                        in = In::Lead;
                        last = t;
                        first = i;
                    } else if (b >= 0xC3 && b <= 0xF4) {
                        allowed[i] = {Allowed::Character, 0};
                    } else if (b >= 0x01 && b < 0x80) {
                        allowed[i] = {Allowed::Byte, static_cast<unsigned char>(b == 0x7F ? 8 : b)};
                    }
                    break;
                }
                case In::Esc:
                    if (over(kLoneEsc)) {
                        loneEscAt = last + kLoneEsc;
                        in = In::Ground;
                        again = true;
                    } else if (const Kind kind = afterEsc(b); kind != Kind::None) {
                        allowed[first] = {};
                        begin(kind, t);
                    } else if (b == 0x1B) {
                        allowed[i] = {Allowed::Byte, b};
                        last = t;
                        first = i;
                    } else {
                        in = In::Ground;
                        again = true;
                    }
                    break;
                case In::StringEsc:
                    if (over(kSequence)) {
                        in = In::Ground;
                        again = true;
                    } else if (b == '\\') {
                        in = In::Ground;
                    } else if (const Kind kind = afterEsc(b); kind != Kind::None) {
                        begin(kind, t);
                    } else {
                        in = In::Ground;
                        again = true;
                    }
                    break;
                case In::Lead:
                    if (over(kSequence)) {
                        in = In::Ground;
                        again = true;
                    } else if (const Kind kind = afterC2(b); kind != Kind::None) {
                        allowed[first] = {};
                        begin(kind, t);
                    } else if (b >= 0x80 && b <= 0xBF) {
                        in = In::Ground;  // the rest of the character, its key allowed on the C2
                    } else {
                        in = In::Ground;
                        again = true;
                    }
                    break;
                case In::Csi:
                    if (over(kSequence)) {
                        in = In::Ground;
                        again = true;
                        break;
                    }
                    last = t;
                    if (b >= 0x20 && b <= 0x3F) {
                        if (b == '$' && !empty && digitsOnly) {
                            in = In::Ground;
                        } else {
                            digitsOnly = digitsOnly && b >= '0' && b <= '9';
                            empty = false;
                        }
                    } else if (b >= 0x40 && b <= 0x7E) {
                        in = In::Ground;
                        if (empty && b == 'M') {
                            in = In::Mouse;
                            mouseLeft = 3;
                        } else if (empty && b == '[') {
                            in = In::Linux;
                        }
                        late = false;
                    } else {
                        allowed[i] = {};
                        in = In::Ground;
                        again = true;
                    }
                    break;
                case In::Ss3:
                    if (over(kSequence)) {
                        in = In::Ground;
                        again = true;
                        break;
                    }
                    last = t;
                    if (b >= 0x30 && b <= 0x3F) break;
                    if ((b >= 0x20 && b <= 0x2F) || (b >= 0x40 && b <= 0x7E)) {
                        allowed[i] = {Allowed::Keypad, 0};
                        in = In::Ground;
                    } else {
                        allowed[i] = {};
                        in = In::Ground;
                        again = true;
                    }
                    break;
                case In::Mouse:
                    if (over(kSequence)) {
                        in = In::Ground;
                        again = true;
                    } else {
                        last = t;
                        if (--mouseLeft == 0) in = In::Ground;
                    }
                    break;
                case In::Linux:
                    if (over(kSequence) || b < 0x40 || b > 0x7E) again = true;
                    in = In::Ground;
                    break;
                case In::String:
                    if (over(kSequence)) {
                        in = In::Ground;
                        again = true;
                        break;
                    }
                    last = t;
                    if ((afterC2Byte && b == 0x9C) || (b == 0x07 && !characterString)) {
                        in = In::Ground;
                    } else if (b == 0x1B) {
                        in = In::StringEsc;
                    }
                    afterC2Byte = b == 0xC2;
                    break;
            }
        }
    }
    return allowed;
}

// Whether the character keys, in order, are each allowed by a byte of their own, in order.
bool characterKeysAllowed(const std::vector<std::string>& keys, const std::vector<Allowed>& allowed) {
    std::size_t at = 0;
    for (const std::string& key : keys) {
        if (key.size() != 1) continue;
        const auto c = static_cast<unsigned char>(key[0]);
        while (at < allowed.size() && !allowed[at].allows(c)) ++at;
        if (at == allowed.size()) return false;
        ++at;
    }
    return true;
}

void drain(KeyDecoder& decoder, std::vector<std::string>& keys) {
    while (auto key = [&decoder] {
        const CountingAllocations counting;
        return decoder.next();
    }()) {
        const std::string& k = *key;
        const bool character = k.size() == 1 && k[0] != '\0' && k[0] != '\x7f';
        const bool extended = k.size() == 2 && k[0] == '\0' && k[1] != '\0';
        check(character || extended, "a key is one character or byte 0 and a scan code");
        keys.push_back(std::move(*key));
    }
}

// The keys of the batches. An idle program wakes at every deadline and takes each batch whole; a
// busy one sees the time only when the next bytes come, and reads them one by one.
std::vector<std::string> decode(const std::vector<Batch>& batches, bool busy, KeyDecoder::Time end,
                                bool eightBitControls = false) {
    KeyDecoder decoder{kTerminal, eightBitControls};
    std::vector<std::string> keys;
    for (const Batch& batch : batches) {
        for (auto due = decoder.deadline(); !busy && due && *due <= batch.at; due = decoder.deadline()) {
            {
                const CountingAllocations counting;
                decoder.advance(*due);
            }
            check(!decoder.deadline() || *decoder.deadline() > *due,
                  "time that has passed is not waited for");
            drain(decoder, keys);
        }
        if (busy && batch.bytes.empty()) continue;  // nothing came, so a busy program saw no time pass
        if (busy) {
            for (const char byte : batch.bytes) {
                const char one[] = {byte};
                const CountingAllocations counting;
                decoder.add(std::string_view(one, 1), batch.at);
            }
        } else {
            const CountingAllocations counting;
            decoder.add(batch.bytes, batch.at);
        }
        if (const auto due = decoder.deadline()) {
            check(*due > batch.at, "a deadline lies ahead");
            check(*due <= batch.at + kSequence, "no wait longer than a sequence's byte may take");
        }
        drain(decoder, keys);
    }
    {
        const CountingAllocations counting;
        decoder.advance(end);
    }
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
    check(kHooksInstalled != 0, "the allocation count is on");
    allocations = 0;
    const std::vector<std::string> keys = decode(batches, false, end);
    // The keys waiting to be taken may grow their queue, by doubling: no allocation per byte.
    check(allocations <= 16, "no allocation per byte");
    check(keys.size() <= bytes, "no more keys than bytes");
    check(decode(batches, true, end) == keys, "the same keys for an idle program and a busy one");
    check(characterKeysAllowed(keys, allowedKeys(batches)),
          "no byte of a sequence that has begun comes out as a character key");
    // With the C1 controls as single bytes (a terminal type whose keys begin with them), the same
    // rules of keys, count and timing hold.
    const std::vector<std::string> eightBitKeys = decode(batches, false, end, true);
    check(eightBitKeys.size() <= bytes, "no more keys than bytes, with 8-bit controls");
    check(decode(batches, true, end, true) == eightBitKeys,
          "the same keys for an idle program and a busy one, with 8-bit controls");
    if (plain) {
        std::string typed;
        for (const std::string& key : keys) typed += key;
        std::string sent;
        for (const Batch& batch : batches) sent += batch.bytes;
        check(typed == sent, "bytes that start nothing are keys of their own, in order");
    }
    return 0;
}
