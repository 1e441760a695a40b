// The line editor on its own: keys in, text, cursor and mode out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/Keys.h"
#include "console/LineEditor.h"

namespace {

using keys::extended;
using Outcome = LineEditor::Outcome;

// `count` keys of the character `c`, then `more`.
std::vector<std::string> typed(std::size_t count, char c, std::vector<std::string> more = {}) {
    // One one-character string for each keystroke, because a key is handed to the editor as a
    // string of its own; extended keys join the same list through `more`.
    std::vector<std::string> keys(count, std::string(1, c));
    keys.insert(keys.end(), more.begin(), more.end());
    return keys;
}

// Each row feeds its keys to the editor one at a time and then compares the whole state left
// behind, so a key that should do nothing is checked for side effects on text, cursor and mode as
// well.
TEST(LineEditor, KeysTable) {
    const std::string left = extended(keys::Left), right = extended(keys::Right), home = extended(keys::Home),
                      end = extended(keys::End), del = extended(keys::Delete), ins = extended(keys::Insert),
                      up = extended(keys::Up), down = extended(keys::Down), f1 = extended(keys::F1);
    struct Case {
        const char* what;
        std::vector<std::string> keys;
        std::string text;
        // Counts from 0 before the first character up to the text length after the last, so "ab"
        // with the cursor at its end gives 2.
        std::size_t cursor;
        // The mode after the last key: Ins toggles it, and Esc leaves it alone while emptying the
        // text.
        bool insert;
        int refused;   // keys answered with the bell
        Outcome last;  // what the last key gave
    };
    // The longest text the editor holds. Typing 256 sevens leaves these 255 and one refusal; Home
    // and an overwriting "1" give "1" and 254 sevens, still 255 long.
    const std::string full(255, '7');
    // Edited is also the answer to keys that change nothing, such as Backspace at the start or F1.
    // Refused is kept for Up, Down and a character that would make the text too long.
    constexpr Outcome taken = Outcome::Edited, bell = Outcome::Refused;
    // clang-format off
    const Case cases[] = {
        {"typing appends", {"a", "b"}, "ab", 2, false, 0, taken},
        {"overwrite is the starting mode", {"a", "b", "c", left, left, "X"}, "aXc", 2, false, 0, taken},
        {"Ins inserts at the cursor", {"a", "c", left, ins, "b"}, "abc", 2, true, 0, taken},
        {"Ins twice is overwrite again", {"a", "c", left, ins, ins, "b"}, "ab", 2, false, 0, taken},
        {"Home, then Left stays at the start", {"a", "b", home, left}, "ab", 0, false, 0, taken},
        {"End, then Right stays at the end", {"a", "b", home, end, right}, "ab", 2, false, 0, taken},
        {"Right moves inside", {"a", "b", home, right}, "ab", 1, false, 0, taken},
        {"Backspace deletes left of the cursor", {"a", "b", "c", left, "\b"}, "ac", 1, false, 0, taken},
        {"Backspace at the start does nothing", {"a", home, "\b"}, "a", 0, false, 0, taken},
        {"Del deletes at the cursor", {"a", "b", home, del}, "b", 0, false, 0, taken},
        {"Del at the end does nothing", {"a", del}, "a", 1, false, 0, taken},
        {"Esc empties and keeps the mode", {ins, "a", "b", "\x1b"}, "", 0, true, 0, taken},
        {"Tab is a character", {"\t", "a"}, "\ta", 2, false, 0, taken},
        {"control characters and F1 are ignored", {"a", "\x01", f1, "b"}, "ab", 2, false, 0, taken},
        {"Up and Down are refused", {"a", up, down}, "a", 1, false, 2, bell},
        {"Enter completes the entry", {"a", "\r"}, "a", 1, false, 0, Outcome::Done},
        {"Ctrl+C puts the cursor at the end", {"a", "b", home, "\x03"}, "ab", 2, false, 0, Outcome::Break},
        {"the 256th character is refused", typed(256, '7'), full, 255, false, 1, bell},
        {"overwriting at the limit is taken", typed(255, '7', {home, "1"}), "1" + full.substr(1), 1, false, 0, taken},
        {"inserting at the limit is refused", typed(255, '7', {home, ins, "1"}), full, 0, true, 1, bell},
        {"Backspace at the limit makes room", typed(255, '7', {"\b", "8"}), full.substr(1) + "8", 255, false, 0, taken},
    };
    // clang-format on
    for (const Case& c : cases) {
        // A new editor for each row, since the expectations assume an empty text and overwrite
        // mode at the start.
        LineEditor editor;
        int bells = 0;
        // Each row has at least one key, so this first value is replaced before it is compared.
        Outcome last = Outcome::Edited;
        for (const std::string& key : c.keys) {
            last = editor.apply(key);
            // Refusals are counted over the whole row, because `last` alone would miss one
            // followed by an accepted key.
            if (last == Outcome::Refused) ++bells;
        }
        EXPECT_EQ(editor.text(), c.text) << c.what;
        EXPECT_EQ(editor.cursor(), c.cursor) << c.what;
        EXPECT_EQ(editor.insertMode(), c.insert) << c.what;
        EXPECT_EQ(bells, c.refused) << c.what;
        EXPECT_EQ(last, c.last) << c.what;
    }
}

}  // namespace
