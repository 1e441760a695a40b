// Turns the bytes a terminal sends into the keys a PC keyboard gives, as pollKey returns them.
//
// The decoder is fed the bytes as they arrive, each batch with the time it came, and told when
// time has passed; it needs no terminal. An Esc that nothing follows for a moment is the key Esc;
// an Esc with a key right behind it is Alt with that key. It knows the sequences common terminals
// send, whatever their terminal description says (xterm, VT220, rxvt, the Linux console, tmux and
// screen): cursor and editing keys, function keys, the keypad, and those keys held with Shift,
// Ctrl or Alt.
//
// Once a sequence has begun (Esc with "[", "O", "P", "]", "_", "^" or "X" before the Esc has counted
// alone, or within a second after it has (a late rest), or the C1 control CSI,
// SS3, DCS, OSC, APC, PM or SOS written in UTF-8), none of its bytes
// is ever a key: it ends with its final byte as one key or none, its rest may come in pieces up to a
// second apart (a slow link splits what a terminal sends at once), and one that never ends is
// dropped whole. What is no key (mouse reports, the markers around pasted text, replies, unknown
// sequences) is dropped; replies and other strings (OSC, DCS, APC, PM, SOS) are read to their
// terminator whatever their length, and nothing of them is kept. The states are those of the
// DEC/ECMA-48 parser that terminal emulators use. A character outside code page 437 or bytes that
// are not UTF-8 are dropped too, without taking the next key with them.
//
//   KeyDecoder decoder;
//   decoder.add("\x1b[1;5D", now);        // Ctrl+Left
//   decoder.next();                       // keys::extended(keys::CtrlLeft)
//   decoder.add("\x1b", now);
//   decoder.deadline();                   // now + kLoneEscWait: call advance() then
//   decoder.advance(now + kLoneEscWait);  // the Esc came alone
//   decoder.next();                       // "\x1b"
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class KeyDecoder {
   public:
    using Clock = std::chrono::steady_clock;
    using Time = Clock::time_point;

    // A key sequence of the terminal's own, from its terminal description: used where the
    // sequences above name no key.
    struct Sequence {
        std::string bytes;
        std::string key;
    };

    // How soon a key must follow an Esc to be Alt with it; a key typed later after an Esc is a key
    // of its own.
    static constexpr std::chrono::milliseconds kAltWait{40};
    // How long after an Esc that came alone the rest of a key's sequence is still waited for
    // before the Esc counts as the key Esc.
    static constexpr std::chrono::milliseconds kLoneEscWait{240};
    // How long each byte of a sequence that has begun, or of a character, may take to follow the
    // one before; a sequence whose next byte does not come in time is dropped whole.
    static constexpr std::chrono::milliseconds kSequenceWait{1000};
    // How long after a lone Esc has counted the rest of a sequence it began is still taken as one:
    // "[", "O", "P", "]", "_", "^" or "X" in that time begins a sequence or a string as it would
    // have right behind the Esc, read to its end however many pauses (each within kSequenceWait)
    // it comes in: the Esc was a key, and what follows it is a key's sequence or a terminal's reply
    // come late over a slow link, never typed text. A key's sequence gives its key; a reply, a
    // string, an unknown sequence and one that breaks off are dropped.
    static constexpr std::chrono::milliseconds kLateRestWindow{1000};

    // `eightBitControls`: the terminal sends the C1 controls as single bytes (0x80 to 0x9F: CSI as
    // 0x9B, SS3 as 0x8F, ST as 0x9C), as terminal types whose keys begin with them do; each such
    // byte then stands for Esc and its 7-bit form, and the terminal's own sequences may begin with
    // one. Without it those bytes are no key (they are no character of UTF-8 on their own).
    explicit KeyDecoder(const std::vector<Sequence>& terminalSequences = {}, bool eightBitControls = false);

    // Bytes that arrived at `now`. Waits that ran out before `now` take effect first.
    void add(std::string_view bytes, Time now);
    // The time is `now`: a lone Esc, or a sequence or character cut short, ends here.
    void advance(Time now);
    // When advance() must be called if no byte arrives before; nothing while no key is unfinished.
    std::optional<Time> deadline() const;
    // The oldest key decoded, if any.
    std::optional<std::string> next();

   private:
    // clang-format off
    enum class State {
        Ground, Escape,
        CsiEntry, CsiParam, CsiIntermediate, CsiIgnore, Ss3,
        MouseX10, LinuxFunction,                             // the rest of a CSI sequence
        OscString, DcsEntry, DcsPassthrough, SosPmApcString,
        StringEscape,                                        // an Esc inside a string
        Utf8,
    };
    // clang-format on
    static constexpr std::size_t kLongestSequence = 32;

    void take(unsigned char byte, Time now);
    void takeInGround(unsigned char byte, Time now);
    void takeAfterEscape(unsigned char byte, Time now);
    void takeInCsi(unsigned char byte, Time now);
    void takeInSs3(unsigned char byte, Time now);
    void takeInCsiRest(unsigned char byte, Time now);
    void takeInString(unsigned char byte, Time now);
    void takeAfterStringEscape(unsigned char byte, Time now);
    void takeInUtf8(unsigned char byte, Time now);
    // Begins the sequence that Esc and `introducer` (or the C1 control for that pair) start.
    void beginSequence(unsigned char introducer, Time now);
    void collect(unsigned char byte);
    // A CSI or SS3 sequence is complete with this final byte.
    void finishCsi(unsigned char final, Time now);
    void finishSs3(unsigned char final);
    // The key of the terminal's own sequence "Esc `introducer` <collected bytes> `final`", or "".
    std::string terminalKey(std::string_view introducer, unsigned char final) const;
    // The wait for the next byte ran out in the middle of something.
    void cutShort();
    // A CSI or SS3 sequence did not come whole: dropped.
    void breakSequence();
    void emit(std::string key);
    void emitEscape();

    std::map<std::string, std::string, std::less<>> terminalSequences_;
    bool eightBitControls_ = false;
    // The keys decoded and not yet taken: keys_[keysTaken_] onwards.
    std::vector<std::string> keys_;
    std::size_t keysTaken_ = 0;

    State state_ = State::Ground;
    Time lastByteAt_{};
    // An Esc came right behind another, so the key that follows is held with Alt.
    bool altPrefix_ = false;
    // CSI and SS3: the parameter and intermediate bytes so far (kept up to a bound), whether
    // there were more, and whether all are digits.
    std::array<char, kLongestSequence> sequence_{};
    std::size_t sequenceLength_ = 0;
    bool sequenceTooLong_ = false;
    bool digitsOnly_ = true;
    // The sequence follows an Esc that has counted alone (its bytes are never typed).
    bool lateRest_ = false;
    // MouseX10: the bytes of the report still to come.
    int mouseBytesLeft_ = 0;
    // Strings: BEL ends this one (every string but SOS, which may hold it as text), and the byte
    // before was C2, the first of the C1 string terminator in UTF-8.
    bool belEndsString_ = true;
    bool afterC2_ = false;
    // Utf8: the code point so far, the continuation bytes still to come, the range of the next,
    // and whether Alt was held (the PC has no Alt key for such a character).
    char32_t codePoint_ = 0;
    int utf8Left_ = 0;
    unsigned char nextLow_ = 0x80;
    unsigned char nextHigh_ = 0xBF;
    bool utf8Alt_ = false;
    // When the last lone Esc was handed out; the first byte after it may start its late rest.
    std::optional<Time> loneEscAt_;
};
