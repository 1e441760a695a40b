#include "terminal/KeyDecoder.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/Keys.h"
#include "cp437/Cp437.h"

namespace {

constexpr unsigned char kEsc = 0x1B;
constexpr unsigned char kBel = 0x07;

// A key without a character, with the scan codes the PC gives for it alone and held with Shift,
// Ctrl or Alt; 0 where the PC gives none for that one.
struct Extended {
    unsigned char plain, shift, ctrl, alt;
};

constexpr Extended kUp{keys::Up, keys::Up, 141, 152};
constexpr Extended kDown{keys::Down, keys::Down, 145, 160};
constexpr Extended kRight{keys::Right, keys::Right, 116, 157};
constexpr Extended kLeft{keys::Left, keys::Left, 115, 155};
constexpr Extended kHome{keys::Home, keys::Home, 119, 151};
constexpr Extended kEnd{keys::End, keys::End, 117, 159};
constexpr Extended kCentre{keys::Centre, keys::Centre, 143, 0};
constexpr Extended kPageUp{keys::PageUp, keys::PageUp, 132, 153};
constexpr Extended kPageDown{keys::PageDown, keys::PageDown, 118, 161};
constexpr Extended kInsert{keys::Insert, keys::Insert, 146, 162};
constexpr Extended kDelete{keys::Delete, keys::Delete, 147, 163};
constexpr Extended kShiftTab{keys::ShiftTab, keys::ShiftTab, 148, 165};
constexpr Extended kNoKey{0, 0, 0, 0};

constexpr Extended functionKey(int n) {
    return {keys::functionScan(n), keys::functionScan(n, keys::WithShift),
            keys::functionScan(n, keys::WithCtrl), keys::functionScan(n, keys::WithAlt)};
}

struct Modifiers {
    bool shift = false;
    bool ctrl = false;
    bool alt = false;
};

// The modifier parameter of xterm's sequences: 1 plus Shift 1, Alt 2, Ctrl 4, Meta 8 (taken as Alt).
Modifiers modifiersOf(int parameter) {
    if (parameter < 2) return {};
    const int bits = parameter - 1;
    return {(bits & 1) != 0, (bits & 4) != 0, (bits & 10) != 0};
}

// The key as the PC reports it: Alt before Ctrl before Shift, each where the PC has a code for it.
std::string pcKey(Extended key, Modifiers held) {
    if (key.plain == 0) return {};
    unsigned char code = key.plain;
    if (held.alt && key.alt != 0) {
        code = key.alt;
    } else if (held.ctrl && key.ctrl != 0) {
        code = key.ctrl;
    } else if (held.shift && key.shift != 0) {
        code = key.shift;
    }
    return keys::extended(code);
}

// The scan code of Alt held with the key that types this byte (US layout; Ctrl with a letter is
// that letter), 0 where the PC has none.
constexpr std::array<unsigned char, 128> kAltScanCodes = [] {
    std::array<unsigned char, 128> codes{};
    const auto row = [&codes](std::string_view keys, int first) {
        for (std::size_t i = 0; i < keys.size(); ++i)
            codes[static_cast<unsigned char>(keys[i])] =
                static_cast<unsigned char>(first + static_cast<int>(i));
    };
    row("qwertyuiop[]", 16);
    row("QWERTYUIOP{}", 16);
    row("asdfghjkl;'`", 30);
    row("ASDFGHJKL:\"~", 30);
    row("\\zxcvbnm,./", 43);
    row("|ZXCVBNM<>?", 43);
    row("1234567890-=", keys::Alt1);
    row("!@#$%^&*()_+", keys::Alt1);
    for (int c = 1; c <= 26; ++c)
        codes[static_cast<std::size_t>(c)] = codes[static_cast<std::size_t>('a' + c - 1)];
    codes[28] = codes['\\'];
    codes[29] = codes[']'];
    codes[30] = codes['6'];
    codes[31] = codes['-'];
    codes[8] = 14;  // Backspace, as Ctrl+H or DEL
    codes[127] = 14;
    codes['\t'] = 165;
    codes['\r'] = 28;
    codes[kEsc] = 1;
    return codes;
}();

// The numbers of a sequence's parameter text ("1;5"), at most two (no key has more); -1 for one
// left out.
struct Numbers {
    std::array<int, 2> values{-1, -1};
    std::size_t count = 0;

    bool empty() const { return count == 0; }
    std::size_t size() const { return count; }
    int operator[](std::size_t i) const { return values[i]; }
    int back() const { return values[count - 1]; }
};

// Nothing for a text that is not numbers and semicolons, or that has more than two numbers.
std::optional<Numbers> numbers(std::string_view text) {
    Numbers result;
    if (text.empty()) return result;
    result.count = 1;
    for (const char c : text) {
        if (c == ';') {
            if (result.count == result.values.size()) return std::nullopt;
            ++result.count;
        } else if (c >= '0' && c <= '9') {
            int& n = result.values[result.count - 1];
            n = n < 0 ? c - '0' : n * 10 + (c - '0');
            if (n > 99999) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    return result;
}

// The key named by a cursor key's final byte (CSI or SS3: A B C D H F E, and P Q R S for F1 to F4).
Extended cursorKey(unsigned char final) {
    switch (final) {
        case 'A': return kUp;
        case 'B': return kDown;
        case 'C': return kRight;
        case 'D': return kLeft;
        case 'H': return kHome;
        case 'F': return kEnd;
        case 'E': return kCentre;
        case 'P': return functionKey(1);
        case 'Q': return functionKey(2);
        case 'R': return functionKey(3);
        case 'S': return functionKey(4);
        default: return kNoKey;
    }
}

// The key of a VT220 sequence "CSI n ~"; rxvt sends F13 to F20 for Shift with F3 to F10.
// clang-format off
Extended numberedKey(int n, bool& shifted) {
    switch (n) {
        case 1: case 7: return kHome;
        case 2: return kInsert;
        case 3: return kDelete;
        case 4: case 8: return kEnd;
        case 5: return kPageUp;
        case 6: return kPageDown;
        case 11: case 12: case 13: case 14: case 15: return functionKey(n - 10);
        case 17: case 18: case 19: case 20: case 21: return functionKey(n - 11);
        case 23: case 24: return functionKey(n - 12);
        case 25: case 26: shifted = true; return functionKey(n - 22);
        case 28: case 29: shifted = true; return functionKey(n - 23);
        case 31: case 32: case 33: case 34: shifted = true; return functionKey(n - 24);
        default: return kNoKey;
    }
}
// clang-format on

// The key of "CSI parameters final": a key, "" for a sequence that is no key (a mouse report, a
// paste marker, a reply), nothing for one these rules do not know.
std::optional<std::string> csiKey(std::string_view parameters, unsigned char final, bool alt) {
    if (!parameters.empty() && std::string_view("<=>?").find(parameters[0]) != std::string_view::npos)
        return std::string();
    const auto n = numbers(parameters);
    if (!n) return std::nullopt;
    Modifiers held;
    Extended key = kNoKey;
    if (final == '~' || final == '^' || final == '@' || final == '$') {
        if (n->empty()) return std::nullopt;
        if ((*n)[0] == 200 || (*n)[0] == 201) return std::string();  // around pasted text
        if (n->size() == 2) held = modifiersOf((*n)[1]);
        key = numberedKey((*n)[0], held.shift);
        // rxvt: "^" with Ctrl, "$" with Shift, "@" with both.
        held.ctrl = held.ctrl || final == '^' || final == '@';
        held.shift = held.shift || final == '$' || final == '@';
    } else {
        if (!n->empty() && (*n)[0] > 1) return std::nullopt;
        if (n->size() == 2) held = modifiersOf((*n)[1]);
        if (final == 'Z') {
            key = kShiftTab;
            held.shift = true;
        } else if (final >= 'a' && final <= 'd' && n->empty()) {
            key = cursorKey(static_cast<unsigned char>(final - 'a' + 'A'));  // rxvt, with Shift
            held.shift = true;
        } else {
            key = cursorKey(final);
        }
    }
    if (key.plain == 0) return std::nullopt;
    held.alt = held.alt || alt;
    return pcKey(key, held);
}

// The key of "SS3 parameters final": cursor and function keys, and the keypad in application mode
// (where it types its characters, as the PC's keypad does with Num Lock on).
std::optional<std::string> ss3Key(std::string_view parameters, unsigned char final, bool alt) {
    const auto n = numbers(parameters);
    if (!n) return std::nullopt;
    Modifiers held = n->empty() ? Modifiers{} : modifiersOf(n->back());
    held.alt = held.alt || alt;
    static constexpr std::string_view kKeypad = "*+,-./0123456789";  // j to y
    if (final >= 'j' && final <= 'y') return keys::character(kKeypad[final - 'j']);
    if (final == 'M') return keys::character(keys::kEnter);
    if (final == 'X') return keys::character('=');
    if (final == 'I') return keys::character('\t');
    if (final == ' ') return keys::character(' ');  // the keypad's space
    if (final >= 'a' && final <= 'd') {             // rxvt, with Ctrl
        held.ctrl = true;
        return pcKey(cursorKey(static_cast<unsigned char>(final - 'a' + 'A')), held);
    }
    const Extended key = cursorKey(final);
    if (key.plain == 0) return std::nullopt;
    return pcKey(key, held);
}

bool isFinal(unsigned char byte) {
    return byte >= 0x40 && byte <= 0x7E;
}

// The byte after Esc that begins a sequence: CSI, SS3, DCS, OSC, APC, PM, SOS.
bool beginsSequence(unsigned char byte) {
    return byte == '[' || byte == 'O' || byte == 'P' || byte == ']' || byte == '_' || byte == '^' ||
           byte == 'X';
}

// The C1 control U+0080 to U+009F stands for Esc and this byte.
constexpr unsigned char kC1Offset = 0x40;

bool isEightBitControl(unsigned char byte) {
    return byte >= 0x80 && byte <= 0x9F;
}

constexpr unsigned char kStringTerminator = 0x9C;  // ST

}  // namespace

KeyDecoder::KeyDecoder(const std::vector<Sequence>& terminalSequences, bool eightBitControls)
    : eightBitControls_(eightBitControls) {
    for (const Sequence& s : terminalSequences) {
        if (s.key.empty() || s.bytes.empty()) continue;
        const auto first = static_cast<unsigned char>(s.bytes[0]);
        if (s.bytes.size() >= 2 && first == kEsc) {
            terminalSequences_.emplace(s.bytes, s.key);
        } else if (eightBitControls && isEightBitControl(first)) {
            // Kept in its 7-bit form, which is how the decoder reads it.
            std::string sevenBit{static_cast<char>(kEsc), static_cast<char>(first - kC1Offset)};
            terminalSequences_.emplace(sevenBit + s.bytes.substr(1), s.key);
        }
    }
}

void KeyDecoder::add(std::string_view bytes, Time now) {
    advance(now);
    for (const char byte : bytes) take(static_cast<unsigned char>(byte), now);
}

void KeyDecoder::advance(Time now) {
    for (auto due = deadline(); due && now >= *due; due = deadline()) cutShort();
}

std::optional<KeyDecoder::Time> KeyDecoder::deadline() const {
    switch (state_) {
        case State::Ground: return std::nullopt;
        case State::Escape: return lastByteAt_ + kLoneEscWait;
        default: return lastByteAt_ + kSequenceWait;
    }
}

std::optional<std::string> KeyDecoder::next() {
    if (keysTaken_ == keys_.size()) return std::nullopt;
    std::string key = std::move(keys_[keysTaken_++]);
    if (keysTaken_ == keys_.size()) {
        keys_.clear();  // the room stays for the next keys
        keysTaken_ = 0;
    }
    return key;
}

void KeyDecoder::emit(std::string key) {
    if (!key.empty()) keys_.push_back(std::move(key));
}

void KeyDecoder::emitEscape() {
    emit(altPrefix_ ? keys::extended(kAltScanCodes[kEsc]) : keys::character(keys::kEscape));
    altPrefix_ = false;
}

void KeyDecoder::take(unsigned char byte, Time now) {
    switch (state_) {
        case State::Ground: takeInGround(byte, now); break;
        case State::Escape: takeAfterEscape(byte, now); break;
        case State::CsiEntry:
        case State::CsiParam:
        case State::CsiIntermediate:
        case State::CsiIgnore: takeInCsi(byte, now); break;
        case State::Ss3: takeInSs3(byte, now); break;
        case State::MouseX10:
        case State::LinuxFunction: takeInCsiRest(byte, now); break;
        case State::OscString:
        case State::DcsEntry:
        case State::DcsPassthrough:
        case State::SosPmApcString: takeInString(byte, now); break;
        case State::StringEscape: takeAfterStringEscape(byte, now); break;
        case State::Utf8: takeInUtf8(byte, now); break;
    }
}

void KeyDecoder::takeInGround(unsigned char byte, Time now) {
    // The first byte after a lone Esc may be the rest of that Esc's sequence, come too late.
    const bool mayBeLateRest = loneEscAt_ && now - *loneEscAt_ < kLateRestWindow;
    loneEscAt_.reset();
    if (mayBeLateRest && beginsSequence(byte)) {
        beginSequence(byte, now);
        lateRest_ = true;
        return;
    }
    if (byte == kEsc) {
        state_ = State::Escape;
        altPrefix_ = false;
        lastByteAt_ = now;
        return;
    }
    if (byte == 0x7F) return emit(keys::character(keys::kBackspace));
    if (byte == 0) return emit(keys::extended(3));  // Ctrl+2, as the PC reports it
    if (byte < 0x80) return emit(keys::character(static_cast<char>(byte)));
    if (eightBitControls_ && isEightBitControl(byte)) {
        // A C1 control as one byte: CSI, SS3 and the strings' openings begin their sequence as Esc
        // with their byte does; the others are dropped.
        const auto introducer = static_cast<unsigned char>(byte - kC1Offset);
        if (beginsSequence(introducer)) beginSequence(introducer, now);
        return;
    }

    // The lead byte of a UTF-8 character: the continuation bytes it takes, and the range of the
    // first of them (which rules out overlong forms, surrogates and code points past U+10FFFF).
    nextLow_ = 0x80;
    nextHigh_ = 0xBF;
    if (byte >= 0xC2 && byte <= 0xDF) {
        utf8Left_ = 1;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
        utf8Left_ = 2;
        if (byte == 0xE0) nextLow_ = 0xA0;
        if (byte == 0xED) nextHigh_ = 0x9F;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
        utf8Left_ = 3;
        if (byte == 0xF0) nextLow_ = 0x90;
        if (byte == 0xF4) nextHigh_ = 0x8F;
    } else {
        return;  // a byte that cannot start a character
    }
    codePoint_ = static_cast<char32_t>(byte) & (0x3Fu >> utf8Left_);
    utf8Alt_ = false;
    state_ = State::Utf8;
    lastByteAt_ = now;
}

void KeyDecoder::takeAfterEscape(unsigned char byte, Time now) {
    // Before the Esc has counted alone, these bytes begin a sequence however late they come in
    // that time: one key or none, never the characters it is made of.
    if (beginsSequence(byte)) return beginSequence(byte, now);
    if (now - lastByteAt_ >= kAltWait) {
        // A key typed after Esc comes later than Alt with it would.
        emitEscape();
        state_ = State::Ground;
        takeInGround(byte, now);
        return;
    }
    // What a terminal sends for Alt with a key: Esc and the key.
    if (byte == kEsc && !altPrefix_) {
        altPrefix_ = true;  // Alt with Esc, or with a key that starts with Esc
        lastByteAt_ = now;
        return;
    }
    if (byte == kEsc) {
        emitEscape();  // Alt+Esc; this Esc starts a key of its own
        altPrefix_ = false;
        lastByteAt_ = now;
        return;
    }
    altPrefix_ = false;
    state_ = State::Ground;
    if (eightBitControls_ && isEightBitControl(byte)) {
        // A C1 control right behind Esc: the Esc was a key of its own.
        emit(keys::character(keys::kEscape));
        takeInGround(byte, now);
        return;
    }
    if (byte == ' ') return emit(keys::character(' '));  // Alt+Space types the space
    if (byte < 0x80 && kAltScanCodes[byte] != 0) return emit(keys::extended(kAltScanCodes[byte]));
    if (byte >= 0x80) {
        takeInGround(byte, now);
        if (state_ == State::Utf8) {
            utf8Alt_ = true;  // Alt with a character the PC has no key for: nothing
            return;
        }
    }
    // Esc, and a byte that is no key with Alt: it counts on its own.
    emit(keys::character(keys::kEscape));
    if (byte < 0x80) takeInGround(byte, now);
}

void KeyDecoder::beginSequence(unsigned char introducer, Time now) {
    lastByteAt_ = now;
    lateRest_ = false;
    sequenceLength_ = 0;
    sequenceTooLong_ = false;
    digitsOnly_ = true;
    afterC2_ = false;
    belEndsString_ = introducer != 'X';
    switch (introducer) {
        case '[': state_ = State::CsiEntry; return;  // Alt stays for the key it ends with
        case 'O': state_ = State::Ss3; return;
        case ']': state_ = State::OscString; break;
        case 'P': state_ = State::DcsEntry; break;
        default: state_ = State::SosPmApcString; break;
    }
    altPrefix_ = false;
}

void KeyDecoder::collect(unsigned char byte) {
    digitsOnly_ = digitsOnly_ && byte >= '0' && byte <= '9';
    if (sequenceLength_ < sequence_.size()) {
        sequence_[sequenceLength_++] = static_cast<char>(byte);
    } else {
        sequenceTooLong_ = true;
    }
}

void KeyDecoder::takeInCsi(unsigned char byte, Time now) {
    if (byte < 0x20 || byte >= 0x7F) {
        // A control code, an Esc, DEL or a byte of UTF-8 has no place in a sequence: a terminal
        // never sends one there, so it was typed. The sequence is broken, and the byte counts.
        breakSequence();
        take(byte, now);
        return;
    }
    lastByteAt_ = now;
    if (isFinal(byte)) return finishCsi(byte, now);
    // rxvt's "$" (Shift) ends a sequence of digits where it would otherwise be an intermediate byte.
    if (byte == '$' && state_ == State::CsiParam && digitsOnly_) return finishCsi(byte, now);
    const bool intermediate = byte <= 0x2F;
    switch (state_) {
        case State::CsiEntry:
        case State::CsiParam:
            collect(byte);
            state_ = intermediate ? State::CsiIntermediate : State::CsiParam;
            break;
        case State::CsiIntermediate:
            if (intermediate) {
                collect(byte);
            } else {
                state_ = State::CsiIgnore;  // a parameter after an intermediate: no sequence we know
            }
            break;
        default: break;
    }
}

void KeyDecoder::takeInSs3(unsigned char byte, Time now) {
    if (byte < 0x20 || byte >= 0x7F) {
        breakSequence();
        take(byte, now);
        return;
    }
    lastByteAt_ = now;
    if (byte >= 0x30 && byte <= 0x3F) return collect(byte);  // xterm's modifiers: "ESC O 5 P"
    finishSs3(byte);
}

void KeyDecoder::finishCsi(unsigned char final, Time now) {
    const bool ignored = state_ == State::CsiIgnore || sequenceTooLong_;
    state_ = State::Ground;
    const bool alt = altPrefix_;
    altPrefix_ = false;
    if (ignored) {
        lateRest_ = false;
        return;
    }
    if (sequenceLength_ == 0 && final == 'M') {
        state_ = State::MouseX10;  // an old-style mouse report: three bytes follow
        mouseBytesLeft_ = 3;
        lastByteAt_ = now;
        return;
    }
    if (sequenceLength_ == 0 && final == '[') {
        state_ = State::LinuxFunction;  // the Linux console's F1 to F5: one more byte
        lastByteAt_ = now;
        return;
    }
    lateRest_ = false;  // a late rest that names a key gives it: its Esc came late, not typed
    const std::string_view parameters(sequence_.data(), sequenceLength_);
    std::optional<std::string> key = csiKey(parameters, final, alt);
    emit(key ? std::move(*key) : terminalKey("[", final));
}

void KeyDecoder::finishSs3(unsigned char final) {
    state_ = State::Ground;
    const bool alt = altPrefix_;
    altPrefix_ = false;
    lateRest_ = false;
    if (sequenceTooLong_) return;
    const std::string_view parameters(sequence_.data(), sequenceLength_);
    std::optional<std::string> key = ss3Key(parameters, final, alt);
    emit(key ? std::move(*key) : terminalKey("O", final));
}

std::string KeyDecoder::terminalKey(std::string_view introducer, unsigned char final) const {
    std::array<char, kLongestSequence + 4> bytes{};
    std::size_t length = 0;
    bytes[length++] = static_cast<char>(kEsc);
    for (const char c : introducer) bytes[length++] = c;
    for (std::size_t i = 0; i < sequenceLength_; ++i) bytes[length++] = sequence_[i];
    bytes[length++] = static_cast<char>(final);
    const auto found = terminalSequences_.find(std::string_view(bytes.data(), length));
    return found != terminalSequences_.end() ? found->second : std::string();
}

void KeyDecoder::takeInCsiRest(unsigned char byte, Time now) {
    lastByteAt_ = now;
    if (state_ == State::MouseX10) {
        // The button and the two coordinates, a byte each, whatever their values.
        if (--mouseBytesLeft_ == 0) {
            state_ = State::Ground;
            lateRest_ = false;
        }
        return;
    }
    state_ = State::Ground;  // LinuxFunction
    lateRest_ = false;
    if (byte >= 'A' && byte <= 'E') return emit(pcKey(functionKey(byte - 'A' + 1), {}));
    if (isFinal(byte)) return emit(terminalKey("[[", byte));
    take(byte, now);
}

void KeyDecoder::takeInString(unsigned char byte, Time now) {
    // Everything up to the terminator belongs to the string, and none of it is kept.
    lastByteAt_ = now;
    // ST as a C1 control in UTF-8, or as one byte where the terminal sends those.
    if ((afterC2_ || eightBitControls_) && byte == kStringTerminator) {
        state_ = State::Ground;
        return;
    }
    afterC2_ = byte == 0xC2;
    if (byte == kBel && belEndsString_) {
        state_ = State::Ground;
    } else if (byte == kEsc) {
        state_ = State::StringEscape;
    } else if (state_ == State::DcsEntry && isFinal(byte)) {
        state_ = State::DcsPassthrough;  // the parameters are over, the data follows
    }
}

void KeyDecoder::takeAfterStringEscape(unsigned char byte, Time now) {
    state_ = State::Ground;
    if (byte == '\\') return;  // ST: the string has ended
    // The string has ended without its terminator, and the Esc with it; a sequence may follow.
    if (beginsSequence(byte)) return beginSequence(byte, now);
    takeInGround(byte, now);
}

void KeyDecoder::takeInUtf8(unsigned char byte, Time now) {
    if (byte < nextLow_ || byte > nextHigh_) {
        // A broken character is dropped; the byte that broke it is read again as a key of its own.
        state_ = State::Ground;
        take(byte, now);
        return;
    }
    codePoint_ = (codePoint_ << 6) | (static_cast<char32_t>(byte) & 0x3F);
    nextLow_ = 0x80;
    nextHigh_ = 0xBF;
    lastByteAt_ = now;
    if (--utf8Left_ > 0) return;
    state_ = State::Ground;
    if (codePoint_ >= 0x80 && codePoint_ <= 0x9F) {
        // A C1 control: CSI, SS3 and the strings' openings begin their sequence as Esc with their
        // byte does; the others are dropped.
        const auto introducer = static_cast<unsigned char>(codePoint_ - kC1Offset);
        if (beginsSequence(introducer)) {
            beginSequence(introducer, now);
            if (state_ == State::CsiEntry || state_ == State::Ss3) altPrefix_ = utf8Alt_;  // Esc ahead: Alt
        }
        return;
    }
    const int pcByte = cp437::byteFor(codePoint_);
    // Only the characters that code page 437 has above ASCII; ASCII never comes in more than one byte.
    if (pcByte >= 0x80 && !utf8Alt_) emit(keys::character(static_cast<char>(pcByte)));
}

void KeyDecoder::cutShort() {
    switch (state_) {
        case State::Escape:
            emitEscape();
            state_ = State::Ground;
            loneEscAt_ = lastByteAt_ + kLoneEscWait;
            return;
        case State::CsiEntry:
        case State::CsiParam:
        case State::CsiIntermediate:
        case State::CsiIgnore:
        case State::Ss3: return breakSequence();
        default:
            // A sequence, a string or a character that never ended: dropped whole.
            state_ = State::Ground;
            altPrefix_ = false;
            lateRest_ = false;
            return;
    }
}

void KeyDecoder::breakSequence() {
    state_ = State::Ground;
    altPrefix_ = false;
    lateRest_ = false;
}
