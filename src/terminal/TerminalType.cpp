#include "terminal/TerminalType.h"

#include <term.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "console/OutsideValue.h"

namespace {
// What the terminfo library's calls answer for success (its header's OK, which is a macro).
constexpr int kDone = 0;
}  // namespace

std::optional<std::string> unusableTerminalType() {
    const std::string need = "needs a terminal type that can place the cursor; ";
    const char* name = std::getenv("TERM");
    if (name == nullptr || *name == '\0') return need + "TERM is not set";
    const std::string term = "TERM=" + quotedValue(name);
    int error = 0;
    const bool found = setupterm(name, STDOUT_FILENO, &error) == kDone;
    const bool canPlaceCursor = found && cursor_address != nullptr;
    if (cur_term != nullptr) del_curterm(cur_term);
    if (!found && error == -1) return need + "no description of " + term + " can be read";
    if (!found && error == 0) return need + term + " is unknown";
    if (!canPlaceCursor) return need + term + " cannot";
    return std::nullopt;
}

bool loadTerminalDescription() {
    int error = 0;
    return setupterm(std::getenv("TERM"), STDOUT_FILENO, &error) == kDone;
}

const char* rawCapability(const char* name) {
    const char* s = tigetstr(name);
    // tigetstr answers (char*)-1 for a name that is not a string capability.
    if (s == nullptr || reinterpret_cast<std::intptr_t>(s) == -1) return nullptr;
    return s;
}

std::string filledCapability(const std::string& format, int first, int second) {
    if (format.empty()) return {};
    const char* filled = tiparm(format.c_str(), first, second);
    return filled != nullptr ? std::string(filled) : std::string();
}

std::string capabilityString(const char* name) {
    const char* s = rawCapability(name);
    if (s == nullptr) return {};
    std::string control;
    // Cuts each closed padding mark: "ab$<5>c" becomes "abc", while a "$<" with no '>' after it is
    // copied as it stands.
    for (std::string_view rest(s); !rest.empty();) {
        const std::size_t close = rest.find('>');
        if (rest.starts_with("$<") && close != std::string_view::npos) {
            rest.remove_prefix(close + 1);
        } else {
            control += rest.front();
            rest.remove_prefix(1);
        }
    }
    return control;
}
