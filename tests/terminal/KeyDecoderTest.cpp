// The key decoder: terminals' bytes, with the time between them, as the PC's keys.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "console/Keys.h"
#include "terminal/KeyDecoder.h"

#if defined(__SANITIZE_ADDRESS__)
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace {

using namespace std::chrono_literals;
using keys::extended;
using Keys = std::vector<std::string>;

std::string ch(char c) {
    return keys::character(c);
}

const KeyDecoder::Time kStart = KeyDecoder::Time{} + 1h;

// Bytes that arrive `gap` after the piece before.
struct Piece {
    std::chrono::milliseconds gap;
    std::string_view bytes;
};

// Every key the pieces make, with all the time in the world after the last.
Keys decode(const std::vector<Piece>& pieces, KeyDecoder decoder = KeyDecoder{}) {
    Keys keys;
    KeyDecoder::Time now = kStart;
    for (const Piece& piece : pieces) {
        now += piece.gap;
        decoder.add(piece.bytes, now);
        while (auto key = decoder.next()) keys.push_back(*key);
    }
    decoder.advance(now + 1h);
    while (auto key = decoder.next()) keys.push_back(*key);
    EXPECT_FALSE(decoder.deadline()) << "still waiting for something";
    return keys;
}

// The bytes of the heap in use.
std::size_t heapInUse() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

struct Case {
    std::string_view bytes;
    Keys keys;
};

// Pauses a slow link puts between the pieces of what a terminal sends at once.
constexpr std::chrono::milliseconds kGaps[] = {10ms, 60ms, 200ms, 900ms};

// The bytes that, right after an Esc, begin a sequence: CSI, SS3, DCS, OSC, APC, PM, SOS.
bool beginsSequence(char byte) {
    return std::string_view("[OP]_^X").find(byte) != std::string_view::npos;
}

// Whether a pause of `gap` at `at` leaves the keys of `bytes` as they are. Anywhere inside a
// sequence, a character or between keys it does; right after an Esc only as long as the Esc has
// not counted on its own: while it waits for a sequence (less than a lone Esc's 240 ms), or while
// the key behind it is still Alt with that key (less than 40 ms).
bool gapKeepsKeys(std::string_view bytes, std::size_t at, std::chrono::milliseconds gap) {
    if (bytes[at - 1] != '\x1b') return true;
    return gap < (beginsSequence(bytes[at]) ? 240ms : 40ms);
}

// The bytes come together, and then split in two at every place with each of the pauses: the
// keys are the same.
void checkWholeAndInPieces(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.bytes)));
        EXPECT_EQ(decode({{0ms, c.bytes}}), c.keys);
        for (std::size_t at = 1; at < c.bytes.size(); ++at) {
            for (const auto gap : kGaps) {
                if (!gapKeepsKeys(c.bytes, at, gap)) continue;
                EXPECT_EQ(decode({{0ms, c.bytes.substr(0, at)}, {gap, c.bytes.substr(at)}}), c.keys)
                    << "split at " << at << " by " << gap.count() << " ms";
            }
        }
    }
}

TEST(KeyDecoder, CharactersAreTheirCodePage437Bytes) {
    // clang-format off
    checkWholeAndInPieces({
        {"a1 Z~", {ch('a'), ch('1'), ch(' '), ch('Z'), ch('~')}},
        {"\r", {ch(keys::kEnter)}},
        {"\t", {ch('\t')}},
        {"\x7f", {ch(keys::kBackspace)}},
        {"\b", {ch(keys::kBackspace)}},
        {"\x03", {ch(keys::kCtrlC)}},
        {std::string_view("\0", 1), {extended(3)}},          // Ctrl+2
        {"\xc3\xa9", {ch('\x82')}},                          // é
        {"\xe2\x95\x90", {ch('\xcd')}},                      // ═
        {"\xc2\xa0", {ch('\xff')}},                          // no-break space
        // Characters that code page 437 lacks, or has only among its control-code glyphs.
        {"\xe2\x82\xac" "a", {ch('a')}},                     // €
        {"\xf0\x9f\x98\x80" "a", {ch('a')}},                 // an emoji
        {"\xe2\x98\xba" "a", {ch('a')}},                     // ☺
        // Bytes that are not UTF-8 are dropped; a byte that breaks a character counts on its own.
        {"\x80" "a", {ch('a')}},
        {"\xff\xfe" "a", {ch('a')}},
        {"\xc3(", {ch('(')}},
        {"\xe2\x95" "a", {ch('a')}},
        {"\xc3\x1b[A", {extended(keys::Up)}},
        {"\xed\xa0\x80" "a", {ch('a')}},                     // a surrogate
        {"\xc0\xaf" "a", {ch('a')}},                         // "/" in an overlong form
        {"\xf4\x90\x80\x80" "a", {ch('a')}},                 // past U+10FFFF
    });
    // clang-format on
}

TEST(KeyDecoder, EscapeSequencesOfCommonTerminalsAreThePcKeys) {
    // clang-format off
    checkWholeAndInPieces({
        // Home and End, whatever the terminal description says.
        {"\x1b[1~", {extended(keys::Home)}},   {"\x1b[4~", {extended(keys::End)}},
        {"\x1b[7~", {extended(keys::Home)}},   {"\x1b[8~", {extended(keys::End)}},
        {"\x1b[H", {extended(keys::Home)}},    {"\x1b[F", {extended(keys::End)}},
        {"\x1bOH", {extended(keys::Home)}},    {"\x1bOF", {extended(keys::End)}},
        // Cursor keys in both cursor key modes; editing keys.
        {"\x1b[A\x1b[B\x1b[C\x1b[D", {extended(keys::Up), extended(keys::Down), extended(keys::Right),
                                      extended(keys::Left)}},
        {"\x1bOA\x1bOD", {extended(keys::Up), extended(keys::Left)}},
        {"\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {extended(keys::Insert), extended(keys::Delete),
                                          extended(keys::PageUp), extended(keys::PageDown)}},
        // Function keys: xterm, VT220, the Linux console.
        {"\x1bOP\x1bOS", {extended(keys::F1), extended(keys::F4)}},
        {"\x1b[11~\x1b[15~\x1b[17~\x1b[21~", {extended(keys::F1), extended(keys::F5), extended(keys::F6),
                                              extended(keys::F10)}},
        {"\x1b[23~\x1b[24~", {extended(keys::F11), extended(keys::F12)}},
        {"\x1b[[A\x1b[[E", {extended(keys::F1), extended(keys::F5)}},
        // Held with Shift, Ctrl or Alt: the PC's own code where it has one (Alt before Ctrl
        // before Shift), otherwise the key alone.
        {"\x1b[1;5D", {extended(keys::CtrlLeft)}},
        {"\x1b[1;5C", {extended(keys::CtrlRight)}},
        {"\x1b[1;6D", {extended(keys::CtrlLeft)}},             // Ctrl+Shift
        {"\x1b[1;3D", {extended(keys::AltLeft)}},
        {"\x1b[1;7D", {extended(keys::AltLeft)}},              // Ctrl+Alt
        {"\x1b[1;9D", {extended(keys::AltLeft)}},              // Meta
        {"\x1b[1;2D", {extended(keys::Left)}},                 // Shift
        {"\x1b[1;5H", {extended(keys::CtrlHome)}},
        {"\x1b[1;3H", {extended(keys::AltHome)}},
        {"\x1b[1;5A", {extended(keys::CtrlUp)}},
        {"\x1b[1;2P", {extended(keys::ShiftF1)}},
        {"\x1b[1;5P", {extended(keys::CtrlF1)}},
        {"\x1b[1;3P", {extended(keys::AltF1)}},
        {"\x1bO5P", {extended(keys::CtrlF1)}},
        {"\x1b[15;5~", {extended(keys::CtrlF1 + 4)}},
        {"\x1b[24;3~", {extended(140)}},                       // Alt+F12
        {"\x1b[3;5~", {extended(147)}},                        // Ctrl+Delete
        {"\x1b[1;3E", {extended(keys::Centre)}},               // the PC has no Alt+Centre
        {"\x1b[Z", {extended(keys::ShiftTab)}},
        // rxvt: "^" Ctrl, "$" Shift, "@" both; F13 and up for Shift with F3 and up; Shift and
        // Ctrl with the cursor keys in lower case.
        {"\x1b[2^", {extended(146)}},                          // Ctrl+Insert
        {"\x1b[3$", {extended(keys::Delete)}},
        {"\x1b[11^", {extended(keys::CtrlF1)}},
        {"\x1b[23@", {extended(137)}},                         // Ctrl+F11
        {"\x1b[25~", {extended(keys::ShiftF1 + 2)}},
        {"\x1b[d", {extended(keys::Left)}},
        {"\x1bOa", {extended(keys::CtrlUp)}},
        // Alt as an Esc ahead of the key's sequence.
        {"\x1b\x1b[D", {extended(keys::AltLeft)}},
        {"\x1b\x1bOP", {extended(keys::AltF1)}},
        // The keypad in application mode types its characters.
        {"\x1bOq\x1bOw\x1bOp\x1bOn", {ch('1'), ch('7'), ch('0'), ch('.')}},
        {"\x1bOk\x1bOM", {ch('+'), ch(keys::kEnter)}},
        {"\x1bOE", {extended(keys::Centre)}},
        // CSI and SS3 as C1 controls in UTF-8 (U+009B, U+008F) are ESC [ and ESC O.
        {"\xc2\x9b" "A", {extended(keys::Up)}},
        {"\xc2\x9b" "1;5D", {extended(keys::CtrlLeft)}},
        {"\xc2\x9b" "3~", {extended(keys::Delete)}},
        {"\xc2\x8f" "P", {extended(keys::F1)}},
        {"\x1b\xc2\x9b" "D", {extended(keys::AltLeft)}},
    });
    // clang-format on
}

TEST(KeyDecoder, WhatIsNoKeyIsReadWholeAndDropped) {
    // clang-format off
    checkWholeAndInPieces({
        {"\x1b[<64;12;5M1", {ch('1')}},                        // mouse wheel, SGR
        {"\x1b[<0;21;12M\x1b[<0;21;12m" "a", {ch('a')}},       // a click and its release
        {"\x1b[M`,%1", {ch('1')}},                             // mouse wheel, X10
        {"\x1b[M\x1b[A" "a", {ch('a')}},                       // X10 whatever its bytes
        {"\x1b[0;12;5M" "a", {ch('a')}},                       // urxvt's mouse report
        {"\x1b[200~hi\r\x1b[201~", {ch('h'), ch('i'), ch(keys::kEnter)}},  // a paste
        {"\x1b[I\x1b[O" "a", {ch('a')}},                       // focus in and out
        {"\x1b[?1;2c" "a", {ch('a')}},                         // a reply to a query
        {"\x1b[99~" "a", {ch('a')}},
        {"\x1b[1;5X" "a", {ch('a')}},
        {"\x1bOz" "a", {ch('a')}},
        {"\x1b[1 q" "a", {ch('a')}},                           // with an intermediate byte
        {"\x1b[1;5" "\x01", {ch('\x01')}},                     // broken by a control code
        {"\x1b[1;\x1b[A", {extended(keys::Up)}},               // broken by the next sequence
        {"\x1b[1 1q" "a", {ch('a')}},                          // a parameter after an intermediate
        {"\x1bO!" "a", {ch('a')}},                             // SS3 with a character it names nothing for
        {"\xc2\x9b" "?1;2c" "a", {ch('a')}},                   // a reply, CSI as a C1 control
        {"\xc2\x9b" "200~" "1", {ch('1')}},
        {"\xc2\x9c" "\xc2\x85" "a", {ch('a')}},                // other C1 controls, alone
        // Replies: a colour (OSC, ended by BEL), a setting (DCS, ended by ESC \), a window title
        // (OSC, ended by ESC \), an APC ended by the C1 string terminator.
        {"\x1b]11;rgb:1111/2222/3333\x07" "1", {ch('1')}},
        {"\x1bP1$r0;1m\x1b\\" "1", {ch('1')}},
        {"\x1b]l12 \xc3\xa9\r\x1b\\" "2", {ch('2')}},
        {"\x1b_Gi=1;OK\xc2\x9c" "1", {ch('1')}},
        {"\xc2\x9d" "0;x\x07" "1", {ch('1')}},
    });
    // clang-format on
    const std::string longSequence = "\x1b[" + std::string(200, '1') + "~a";
    EXPECT_EQ(decode({{0ms, longSequence}}), Keys{ch('a')});
}

TEST(KeyDecoder, StringsAreReadToTheirEndAndDroppedWhateverTheirLength) {
    struct Kind {
        const char* name;
        std::string_view opening;
        bool endsAtBel;  // BEL ends the command strings; a character string may hold one
    };
    // clang-format off
    const std::vector<Kind> kinds = {
        {"OSC", "\x1b]", true},       {"DCS", "\x1bP", true},       {"APC", "\x1b_", true},
        {"PM", "\x1b^", true},        {"SOS", "\x1bX", false},
        {"OSC as a C1 control", "\xc2\x9d", true},  {"DCS as a C1 control", "\xc2\x90", true},
        {"APC as a C1 control", "\xc2\x9f", true},  {"PM as a C1 control", "\xc2\x9e", true},
        {"SOS as a C1 control", "\xc2\x98", false},
    };
    // clang-format on
    // What a string may hold: digits and letters that would be keys, controls, UTF-8; a character
    // string may hold BEL too.
    const auto body = [](std::size_t length, bool endsAtBel) {
        const std::string_view pattern = endsAtBel ? "1;rgb:2/E\r\t\xc3\xa9P[" : "1;rgb:2/E\r\x07\xc3\xa9P[";
        std::string text;
        text.reserve(length);
        while (text.size() < length) text += pattern[text.size() % pattern.size()];
        return text;
    };
    for (const Kind& kind : kinds) {
        std::vector<std::string_view> ends = {"\x1b\\", "\xc2\x9c"};
        if (kind.endsAtBel) ends.push_back("\x07");
        for (const std::string_view end : ends) {
            for (const std::size_t length : {0U, 1U, 100000U}) {
                SCOPED_TRACE(testing::Message() << kind.name << ", " << length << " bytes, ended by "
                                                << testing::PrintToString(std::string(end)));
                const std::string string =
                    std::string(kind.opening) + body(length, kind.endsAtBel) + std::string(end);

                // Whole, then "1": only the "1" is a key, and the string took no memory of its own
                // (the key before it has given the queue of keys its room).
                KeyDecoder decoder;
                decoder.add("x", kStart);
                EXPECT_EQ(decoder.next(), ch('x'));
                const std::size_t heapBefore = heapInUse();
                decoder.add(string, kStart + 1s);
                const std::size_t heapAfter = heapInUse();
                EXPECT_LT(heapAfter, heapBefore + 1024) << "memory for a string of " << length << " bytes";
                EXPECT_FALSE(decoder.next());
                EXPECT_FALSE(decoder.deadline()) << "the string has ended";
                decoder.add("1", kStart + 1s);
                EXPECT_EQ(decoder.next(), ch('1'));
                EXPECT_FALSE(decoder.next());

                // In two pieces with each pause: at every place of a short string; of the long
                // one, after its opening, in its middle and before and inside its terminator.
                std::vector<std::size_t> places;
                if (length < 100) {
                    for (std::size_t at = 1; at < string.size(); ++at) places.push_back(at);
                } else {
                    places = {kind.opening.size(), string.size() / 2, string.size() - end.size(),
                              string.size() - 1};
                }
                for (const std::size_t at : places) {
                    for (const auto gap : kGaps) {
                        if (at == 1 && kind.opening[0] == '\x1b' && gap >= 240ms) continue;  // a lone Esc
                        EXPECT_EQ(decode({{0ms, std::string_view(string).substr(0, at)},
                                          {gap, std::string_view(string).substr(at)},
                                          {0ms, "1"}}),
                                  Keys{ch('1')})
                            << "split at " << at << " by " << gap.count() << " ms";
                    }
                }
            }
        }
    }
}

TEST(KeyDecoder, AltWithAKeyIsEscRightBeforeIt) {
    // clang-format off
    checkWholeAndInPieces({
        {"\x1b" "a", {extended(30)}},  {"\x1b" "A", {extended(30)}},    {"\x1bq", {extended(16)}},
        {"\x1bm", {extended(50)}},
        {"\x1b" "1", {extended(keys::Alt1)}},   {"\x1b" "9", {extended(keys::Alt1 + 8)}},
        {"\x1b" "0", {extended(129)}},          {"\x1b-", {extended(130)}},   {"\x1b=", {extended(131)}},
        {"\x1b!", {extended(keys::Alt1)}},      // Shift is no matter
        // Esc with "[" or "O" (or another byte that begins a sequence) is the start of a sequence,
        // even when nothing follows: a sequence that never ends gives no key.
        {"\x1b[", {}},                          {"\x1bO", {}},
        {"\x1bO\x1bx", {extended(45)}},
        {"\x1b[\r", {ch(keys::kEnter)}},
        {"\x1bP", {}},                          {"\x1b]", {}},
        {"\x1b;", {extended(39)}},              {"\x1b/", {extended(53)}},
        {"\x1b\r", {extended(28)}},             {"\x1b\x7f", {extended(14)}}, {"\x1b\t", {extended(165)}},
        {"\x1b\x01", {extended(30)}},           // Ctrl+Alt+A
        {"\x1b ", {ch(' ')}},
        {"\x1b\x1b", {extended(1)}},
        {"\x1b\xc3\xa9" "a", {ch('a')}},        // the PC has no Alt+é
        {"\x1b\x80" "a", {ch(keys::kEscape), ch('a')}},
    });
    // clang-format on
}

TEST(KeyDecoder, TheTimeBetweenBytesDecidesBetweenAKeyAndItsParts) {
    struct TimedCase {
        const char* name;
        std::vector<Piece> pieces;
        Keys keys;
    };
    const std::string esc = ch(keys::kEscape);
    const std::string longString = "]" + std::string(100000, '1') + "\x07";
    // clang-format off
    const std::vector<TimedCase> cases = {
        {"Esc alone", {{0ms, "\x1b"}}, {esc}},
        {"100 KB of a string, its Esc 300 ms ahead", {{0ms, "\x1b"}, {300ms, longString}, {0ms, "1"}},
         {esc, ch('1')}},
        {"a letter 39 ms behind Esc", {{0ms, "\x1b"}, {39ms, "a"}}, {extended(30)}},
        {"a letter 40 ms behind Esc", {{0ms, "\x1b"}, {40ms, "a"}}, {esc, ch('a')}},
        {"a digit 100 ms behind Esc", {{0ms, "\x1b"}, {100ms, "1"}}, {esc, ch('1')}},
        {"a letter after the Esc has counted", {{0ms, "\x1b"}, {300ms, "x"}}, {esc, ch('x')}},
        {"Esc twice", {{0ms, "\x1b"}, {100ms, "\x1b"}}, {esc, esc}},
        {"Left, its Esc 100 ms ahead", {{0ms, "\x1b"}, {100ms, "[D"}}, {extended(keys::Left)}},
        {"Left in application mode, its Esc 100 ms ahead", {{0ms, "\x1b"}, {100ms, "OD"}},
         {extended(keys::Left)}},
        {"Delete, its Esc 239 ms ahead", {{0ms, "\x1b"}, {239ms, "[3~"}}, {extended(keys::Delete)}},
        {"a sequence that names no key, its Esc 100 ms ahead", {{0ms, "\x1b"}, {100ms, "[99~"}, {0ms, "a"}},
         {ch('a')}},
        // The Esc has counted; what follows within a second is the rest of its sequence, come late:
        // a key's gives the key, and nothing of any is typed however it is split.
        {"Left, its Esc 500 ms ahead", {{0ms, "\x1b"}, {500ms, "[D"}}, {esc, extended(keys::Left)}},
        {"a colour reply, its Esc 300 ms ahead", {{0ms, "\x1b"}, {300ms, "]11;rgb:1111/2222/3333\x07"}, {0ms, "1"}},
         {esc, ch('1')}},
        {"a colour reply, its Esc 900 ms ahead", {{0ms, "\x1b"}, {900ms, "]11;rgb:1111/"}, {900ms, "2222/3333\x1b\\"}},
         {esc}},
        {"a setting reply, its Esc 300 ms ahead", {{0ms, "\x1b"}, {300ms, "P1$r0;1m\x1b\\"}, {0ms, "2"}},
         {esc, ch('2')}},
        {"a cursor report in three pieces", {{0ms, "\x1b"}, {300ms, "["}, {50ms, "12;40R"}, {0ms, "3"}},
         {esc, ch('3')}},
        {"an application string, its Esc 300 ms ahead", {{0ms, "\x1b"}, {300ms, "_x\x1b\\"}}, {esc}},
        {"a privacy message, its Esc 300 ms ahead", {{0ms, "\x1b"}, {300ms, "^x\x1b\\"}}, {esc}},
        {"a string, its Esc 300 ms ahead", {{0ms, "\x1b"}, {300ms, "Xx\x07y\x1b\\"}}, {esc}},
        {"F1 in application mode, its Esc 500 ms ahead", {{0ms, "\x1b"}, {500ms, "O"}, {500ms, "P"}}, {esc, extended(keys::F1)}},
        {"\"[D\" typed 1.5 s after Esc", {{0ms, "\x1b"}, {1500ms, "[D"}}, {esc, ch('['), ch('D')}},
        // "[" within a lone Esc's wait begins a sequence, which takes what is typed behind it up
        // to its final byte; so does "[" within a second after the Esc has counted.
        {"\"[\" 100 ms after Esc", {{0ms, "\x1b"}, {100ms, "["}}, {}},
        {"\"[12\" after Esc, then Enter", {{0ms, "\x1b"}, {100ms, "["}, {150ms, "1"}, {150ms, "2"}, {150ms, "\r"}},
         {ch(keys::kEnter)}},
        {"\"[1\" 100 ms after Esc, then Ctrl+A", {{0ms, "\x1b"}, {100ms, "[1"}, {0ms, "\x01"}}, {ch('\x01')}},
        {"\"[\" 300 ms after Esc", {{0ms, "\x1b"}, {300ms, "["}}, {esc}},
        {"\"[\" and \"D\" after Esc", {{0ms, "\x1b"}, {500ms, "["}, {100ms, "D"}}, {esc, extended(keys::Left)}},
        {"\"[1\" 300 ms after Esc, then Ctrl+A", {{0ms, "\x1b"}, {300ms, "[1"}, {0ms, "\x01"}},
         {esc, ch('\x01')}},
        {"\"[\" 300 ms after Esc, a second passing, then x", {{0ms, "\x1b"}, {300ms, "["}, {1000ms, "x"}},
         {esc, ch('x')}},
        // A sequence split by a slow link: its rest is waited for, and never typed.
        {"Home, its \"1~\" 60 ms behind", {{0ms, "\x1b["}, {60ms, "1~"}}, {extended(keys::Home)}},
        {"Insert, its \"2~\" 200 ms behind", {{0ms, "\x1b["}, {200ms, "2~"}}, {extended(keys::Insert)}},
        {"Ctrl+Right, its \"5C\" 120 ms behind", {{0ms, "\x1b[1;"}, {120ms, "5C"}}, {extended(keys::CtrlRight)}},
        {"Ctrl+Left, its \"5D\" 50 ms behind", {{0ms, "\x1b[1;"}, {50ms, "5D"}}, {extended(keys::CtrlLeft)}},
        {"Home, a byte every 999 ms", {{0ms, "\x1b["}, {999ms, "1"}, {999ms, "~"}}, {extended(keys::Home)}},
        {"F1 in application mode, its \"P\" 900 ms behind", {{0ms, "\x1bO"}, {900ms, "P"}}, {extended(keys::F1)}},
        {"a mouse report in pieces", {{0ms, "\x1b[M "}, {50ms, "ab"}, {0ms, "c"}}, {ch('c')}},
        {"the second half of a paste marker late", {{0ms, "\x1b[20"}, {50ms, "0~"}}, {}},
        {"a colour reply in pieces", {{0ms, "\x1b]11;rgb:1111/"}, {300ms, "2222/3333\x07"}, {0ms, "1"}}, {ch('1')}},
        {"a reply's string terminator in pieces", {{0ms, "\x1bP1$r0;1m\x1b"}, {900ms, "\\"}, {0ms, "2"}},
         {ch('2')}},
        {"CSI as a C1 control in pieces", {{0ms, "\xc2"}, {900ms, "\x9b"}, {900ms, "1~"}}, {extended(keys::Home)}},
        // A sequence whose next byte does not come within a second is dropped whole; what comes
        // after counts.
        {"a sequence that never ends", {{0ms, "\x1b[1;5"}, {1000ms, "x"}}, {ch('x')}},
        {"a string that never ends", {{0ms, "\x1b]0;title"}, {1000ms, "x"}}, {ch('x')}},
        {"a string terminator that never ends", {{0ms, "\x1b]0;title\x1b"}, {1000ms, "x"}}, {ch('x')}},
        // Characters cut short are dropped; what comes after counts.
        {"a character cut short", {{0ms, "\xc3"}, {50ms, "a"}}, {ch('a')}},
        {"a character in pieces", {{0ms, "\xe2"}, {30ms, "\x95"}, {30ms, "\x90"}}, {ch('\xcd')}},
        {"a character in slow pieces", {{0ms, "\xe2"}, {900ms, "\x95"}, {900ms, "\x90"}}, {ch('\xcd')}},
        {"a sequence in pieces", {{0ms, "\x1b"}, {30ms, "[1"}, {30ms, ";5"}, {30ms, "D"}},
         {extended(keys::CtrlLeft)}},
    };
    // clang-format on
    for (const TimedCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode(c.pieces), c.keys);
    }
}

TEST(KeyDecoder, EightBitControlsAreTheSequencesTheyStandForWhereTheTerminalSendsThem) {
    struct EightBitCase {
        const char* name;
        std::string bytes;
        Keys eightBit;  // with 0x80 to 0x9F as C1 controls
        Keys utf8;      // without: no key of their own
    };
    const std::vector<EightBitCase> cases = {
        {"F1 as CSI 11 ~",
         "\x9b"
         "11~",
         {extended(keys::F1)},
         {ch('1'), ch('1'), ch('~')}},
        {"Up as SS3 A",
         "\x8f"
         "A",
         {extended(keys::Up)},
         {ch('A')}},
        {"Home as CSI H, then a",
         "\x9b"
         "Ha",
         {extended(keys::Home), ch('a')},
         {ch('H'), ch('a')}},
        {"a cursor report",
         "\x9b"
         "12;40R1",
         {ch('1')},
         {ch('1'), ch('2'), ch(';'), ch('4'), ch('0'), ch('R'), ch('1')}},
        {"a colour reply ended by ST",
         "\x9d"
         "11;rgb:1/2/3\x9c"
         "2",
         {ch('2')},
         {ch('1'), ch('1'), ch(';'), ch('r'), ch('g'), ch('b'), ch(':'), ch('1'), ch('/'), ch('2'), ch('/'),
          ch('3'), ch('2')}},
        {"a setting reply",
         "\x90"
         "1$r0;1m\x9c"
         "3",
         {ch('3')},
         {ch('1'), ch('$'), ch('r'), ch('0'), ch(';'), ch('1'), ch('m'), ch('3')}},
        {"another C1 control alone",
         "\x85"
         "x",
         {ch('x')},
         {ch('x')}},
        {"Esc right before CSI",
         "\x1b\x9b"
         "A",
         {ch(keys::kEscape), extended(keys::Up)},
         {ch(keys::kEscape), ch('A')}},
    };
    for (const EightBitCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode({{0ms, c.bytes}}, KeyDecoder({}, true)), c.eightBit);
        EXPECT_EQ(decode({{0ms, c.bytes}}), c.utf8);
    }
    // A sequence of the terminal's own that begins with a C1 control.
    const KeyDecoder own({{"\x9bz", extended(keys::F5)}}, true);
    EXPECT_EQ(decode({{0ms, "\x9bz"}}, own), Keys{extended(keys::F5)});
}

TEST(KeyDecoder, ItAsksForTimeOnlyWhileAKeyIsUnfinished) {
    KeyDecoder decoder;
    EXPECT_FALSE(decoder.deadline());
    decoder.add("ab\x1b[A", kStart);
    EXPECT_FALSE(decoder.deadline());

    decoder.add("\x1b", kStart);
    EXPECT_EQ(decoder.deadline(), kStart + KeyDecoder::kLoneEscWait);
    decoder.advance(kStart + KeyDecoder::kLoneEscWait - 1ms);
    decoder.add("", kStart + KeyDecoder::kLoneEscWait - 1ms);
    EXPECT_EQ(decoder.next(), ch('a'));
    EXPECT_EQ(decoder.next(), ch('b'));
    EXPECT_EQ(decoder.next(), extended(keys::Up));
    EXPECT_FALSE(decoder.next()) << "the Esc before its time";
    decoder.advance(kStart + KeyDecoder::kLoneEscWait);
    EXPECT_EQ(decoder.next(), ch(keys::kEscape));
    // The wait for a late rest asks for no wake-up of its own.
    EXPECT_FALSE(decoder.deadline());

    // A character or a sequence that has begun waits a second for each of its bytes.
    decoder.add("\xe2\x95", kStart + 2s);
    EXPECT_EQ(decoder.deadline(), kStart + 3s);
    decoder.add("\x90", kStart + 2s + 30ms);
    EXPECT_EQ(decoder.next(), ch('\xcd'));
    EXPECT_FALSE(decoder.deadline());
    decoder.add("\x1b[", kStart + 4s);
    EXPECT_EQ(decoder.deadline(), kStart + 5s);
    decoder.add("1", kStart + 4s + 500ms);
    EXPECT_EQ(decoder.deadline(), kStart + 5s + 500ms);
    decoder.advance(kStart + 5s + 500ms);
    EXPECT_FALSE(decoder.next()) << "a sequence that never ends gives no key";
    EXPECT_FALSE(decoder.deadline());
}

TEST(KeyDecoder, TheTerminalsOwnSequencesCountWhereTheCommonOnesNameNoKey) {
    // clang-format off
    const std::vector<KeyDecoder::Sequence> terminal = {
        {"\x1b[99~", extended(keys::F5)},
        {"\x1bOz", extended(keys::Insert)},
        {"\x1b[[Z", extended(keys::F6)},
        {"\x1b[A", extended(keys::Down)},  // the common meaning stands
        {"x", extended(keys::F7)},         // not a sequence
    };
    // clang-format on
    const KeyDecoder decoder{terminal};
    EXPECT_EQ(
        decode({{0ms, "\x1b[99~\x1bOz\x1b[[Z\x1b[Ax"}}, decoder),
        (Keys{extended(keys::F5), extended(keys::Insert), extended(keys::F6), extended(keys::Up), ch('x')}));
}

}  // namespace
