// The key decoder: terminals' bytes, with the time between them, as the PC's keys.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "console/KeyDecoder.h"
#include "console/Keys.h"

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

struct Case {
    std::string_view bytes;
    Keys keys;
};

// The bytes come together, and then split in two at every place with a short pause between
// (shorter than a sequence may take): the keys are the same.
void checkWholeAndInPieces(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.bytes)));
        EXPECT_EQ(decode({{0ms, c.bytes}}), c.keys);
        for (std::size_t at = 1; at < c.bytes.size(); ++at)
            EXPECT_EQ(decode({{0ms, c.bytes.substr(0, at)}, {10ms, c.bytes.substr(at)}}), c.keys)
                << "split at " << at;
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
    });
    // clang-format on
    const std::string longSequence = "\x1b[" + std::string(200, '1') + "~a";
    EXPECT_EQ(decode({{0ms, longSequence}}), Keys{ch('a')});
}

TEST(KeyDecoder, AltWithAKeyIsEscRightBeforeIt) {
    // clang-format off
    checkWholeAndInPieces({
        {"\x1b" "a", {extended(30)}},  {"\x1b" "A", {extended(30)}},    {"\x1bq", {extended(16)}},
        {"\x1bm", {extended(50)}},
        {"\x1b" "1", {extended(keys::Alt1)}},   {"\x1b" "9", {extended(keys::Alt1 + 8)}},
        {"\x1b" "0", {extended(129)}},          {"\x1b-", {extended(130)}},   {"\x1b=", {extended(131)}},
        {"\x1b!", {extended(keys::Alt1)}},      // Shift is no matter
        {"\x1b[", {extended(26)}},              {"\x1bO", {extended(24)}},
        {"\x1bO\x1bx", {extended(24), extended(45)}},
        {"\x1b[\r", {extended(26), ch(keys::kEnter)}},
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
    // clang-format off
    const std::vector<TimedCase> cases = {
        {"Esc alone", {{0ms, "\x1b"}}, {esc}},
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
        // The Esc has counted; what follows within a second is the rest of its sequence, come late.
        {"Left, its Esc 500 ms ahead", {{0ms, "\x1b"}, {500ms, "[D"}}, {esc, extended(keys::Left)}},
        {"\"[D\" typed 1.5 s after Esc", {{0ms, "\x1b"}, {1500ms, "[D"}}, {esc, ch('['), ch('D')}},
        {"\"[\" typed after Esc", {{0ms, "\x1b"}, {100ms, "["}}, {esc, ch('[')}},
        {"\"[\" and \"D\" typed after Esc", {{0ms, "\x1b"}, {500ms, "["}, {100ms, "D"}},
         {esc, ch('['), ch('D')}},
        {"\"[1\" typed after Esc, then Ctrl+A", {{0ms, "\x1b"}, {100ms, "[1"}, {0ms, "\x01"}},
         {esc, ch('['), ch('1'), ch('\x01')}},
        // Sequences and characters cut short are dropped; what comes after counts.
        {"a sequence cut short", {{0ms, "\x1b[1;"}, {50ms, "5D"}}, {ch('5'), ch('D')}},
        {"a mouse report cut short", {{0ms, "\x1b[M "}, {50ms, "a"}}, {ch('a')}},
        {"a character cut short", {{0ms, "\xc3"}, {50ms, "a"}}, {ch('a')}},
        {"a character in pieces", {{0ms, "\xe2"}, {30ms, "\x95"}, {30ms, "\x90"}}, {ch('\xcd')}},
        {"a sequence in pieces", {{0ms, "\x1b"}, {30ms, "[1"}, {30ms, ";5"}, {30ms, "D"}},
         {extended(keys::CtrlLeft)}},
        {"the second half of a paste marker on its own", {{0ms, "\x1b[20"}, {50ms, "0~"}},
         {ch('0'), ch('~')}},
    };
    // clang-format on
    for (const TimedCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode(c.pieces), c.keys);
    }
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

    decoder.add("\xe2\x95", kStart + 2s);
    EXPECT_EQ(decoder.deadline(), kStart + 2s + KeyDecoder::kByteWait);
    decoder.add("\x90", kStart + 2s + 30ms);
    EXPECT_EQ(decoder.next(), ch('\xcd'));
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
