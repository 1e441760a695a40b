// The editing of a line entry: its text, the cursor in it and the typing mode, and what each key
// does to them. It knows nothing of the screen; the console draws it after every key.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class LineEditor {
   public:
    // An entry holds at most this many characters.
    static constexpr std::size_t kLimit = 255;
    // Tab gives a character like any printable key.
    static constexpr char kTab = 9;

    enum class Outcome {
        Edited,   // the key is taken, whether or not it changed anything
        Refused,  // the key is refused with the bell and changes nothing
        Done,     // Enter: the entry is complete
        Break,    // Ctrl+C: the cursor has gone behind the last character and the run stops
    };

    // Applies one key text as pollKey gives it.
    Outcome apply(std::string_view key);

    const std::string& text() const { return text_; }
    // 0 to text().size(): the character the cursor stands on, or the end.
    std::size_t cursor() const { return cursor_; }
    // Overwrite is the starting mode; Ins switches between the two.
    bool insertMode() const { return insertMode_; }

   private:
    Outcome applyCharacter(char c);
    Outcome applyScanCode(unsigned char scan);
    Outcome type(char c);

    std::string text_;
    std::size_t cursor_ = 0;
    bool insertMode_ = false;
};
