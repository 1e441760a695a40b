// Turns the bytes a terminal sends into the keys a PC keyboard gives, as pollKey returns them.
//
// The decoder is fed the bytes as they arrive, each batch with the time it came, and told when
// time has passed; it needs no terminal. A key's bytes come together: an Esc that nothing follows
// for a moment is the key Esc, an Esc with a byte right behind it is Alt with that key or the
// start of an escape sequence. It knows the sequences common terminals send, whatever their
// terminal description says (xterm, VT220, rxvt, the Linux console, tmux and screen): cursor and
// editing keys, function keys, the keypad, and those keys held with Shift, Ctrl or Alt. What is no
// key (mouse reports, the markers around pasted text, replies and unknown sequences) is read whole
// and dropped; a character outside code page 437 or bytes that are not UTF-8 are dropped too,
// without taking the next key with them.
//
//   KeyDecoder decoder;
//   decoder.add("\x1b[1;5D", now);        // Ctrl+Left
//   decoder.next();                       // keys::extended(keys::CtrlLeft)
//   decoder.add("\x1b", now);
//   decoder.deadline();                   // now + kLoneEscWait: call advance() then
//   decoder.advance(now + kLoneEscWait);  // the Esc came alone
//   decoder.next();                       // "\x1b"
#pragma once

#include <chrono>
#include <deque>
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

    // How long each byte of an escape sequence or of a character may take to follow the one before.
    static constexpr std::chrono::milliseconds kByteWait{40};
    // How long after an Esc that came alone the rest of a key's sequence is still waited for
    // before the Esc counts as the key Esc.
    static constexpr std::chrono::milliseconds kLoneEscWait{240};
    // How long after that a late rest is still recognised as one (and not typed as characters).
    static constexpr std::chrono::milliseconds kLateRestWindow{1000};

    explicit KeyDecoder(const std::vector<Sequence>& terminalSequences = {});

    // Bytes that arrived at `now`. Waits that ran out before `now` take effect first.
    void add(std::string_view bytes, Time now);
    // The time is `now`: a lone Esc, or a sequence or character cut short, ends here.
    void advance(Time now);
    // When advance() must be called if no byte arrives before; nothing while no key is unfinished.
    std::optional<Time> deadline() const;
    // The oldest key decoded, if any.
    std::optional<std::string> next();

   private:
    enum class State { Ground, Escape, Csi, Ss3, MouseX10, LinuxFunction, Utf8 };

    void take(unsigned char byte, Time now);
    void takeInGround(unsigned char byte, Time now);
    void takeAfterEscape(unsigned char byte, Time now);
    void takeInSequence(unsigned char byte, Time now);
    void takeInUtf8(unsigned char byte, Time now);
    // The sequence gathered so far is complete with this final byte.
    void finishSequence(unsigned char final, Time now);
    // The wait for the next byte ran out in the middle of something.
    void cutShort();
    // A CSI or SS3 sequence did not come whole (Csi or Ss3 state).
    void dropSequence();
    // Starts a CSI or SS3 sequence; `late` when it follows an Esc that came alone.
    void startSequence(State state, bool late, Time now);
    // A sequence that follows a lone Esc did not come whole: its bytes were typed as characters.
    void replayLateRest();
    void emit(std::string key);
    void emitEscape();

    std::map<std::string, std::string> terminalSequences_;
    std::deque<std::string> keys_;

    State state_ = State::Ground;
    Time lastByteAt_{};
    // Escape: an Esc came right behind another, so the key that follows is held with Alt.
    bool altPrefix_ = false;
    // Csi and Ss3: the parameter and intermediate bytes so far (kept up to a bound), and whether
    // the sequence follows a lone Esc, so that its bytes are characters if it is cut short.
    std::string sequence_;
    bool sequenceTooLong_ = false;
    bool lateRest_ = false;
    bool escapeGiven_ = false;  // with lateRest_: the Esc itself has been handed out already
    // MouseX10: the bytes of the report still to come.
    int mouseBytesLeft_ = 0;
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
