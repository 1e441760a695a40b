#include "console/LineEditor.h"

#include "console/Keys.h"

LineEditor::Outcome LineEditor::apply(std::string_view key) {
    if (key.size() == 1) return applyCharacter(key[0]);
    if (key.size() == 2 && key[0] == '\0') return applyScanCode(static_cast<unsigned char>(key[1]));
    return Outcome::Edited;
}

LineEditor::Outcome LineEditor::applyCharacter(char c) {
    if (c == keys::kEnter) return Outcome::Done;
    if (c == keys::kCtrlC) {
        cursor_ = text_.size();
        return Outcome::Break;
    }
    if (c == keys::kBackspace) {
        if (cursor_ > 0) text_.erase(--cursor_, 1);
    } else if (c == keys::kEscape) {
        text_.clear();
        cursor_ = 0;
    } else if (static_cast<unsigned char>(c) >= 32 || c == kTab) {
        return type(c);
    }
    return Outcome::Edited;
}

LineEditor::Outcome LineEditor::applyScanCode(unsigned char scan) {
    // clang-format off
    switch (scan) {
        case keys::Left: if (cursor_ > 0) --cursor_; break;
        case keys::Right: if (cursor_ < text_.size()) ++cursor_; break;
        case keys::Home: cursor_ = 0; break;
        case keys::End: cursor_ = text_.size(); break;
        case keys::Delete: if (cursor_ < text_.size()) text_.erase(cursor_, 1); break;
        case keys::Insert: insertMode_ = !insertMode_; break;
        case keys::Up:
        case keys::Down: return Outcome::Refused;
        default: break;
    }
    // clang-format on
    return Outcome::Edited;
}

// A character goes in at the cursor: inserted in insert mode or at the end, otherwise over the
// character the cursor stands on. Only a character that would lengthen a full entry is refused.
LineEditor::Outcome LineEditor::type(char c) {
    const bool grows = insertMode_ || cursor_ == text_.size();
    if (grows && text_.size() >= kLimit) return Outcome::Refused;
    if (grows)
        text_.insert(cursor_, 1, c);
    else
        text_[cursor_] = c;
    ++cursor_;
    return Outcome::Edited;
}
