// Arbitrary bytes as an entry line and as the keys of a line entry: parsing, formatting and the
// editing of an entry must hold their invariants for every input.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "console/EntryParsing.h"
#include "console/PrintUsing.h"
#include "console/TextConsole.h"
#include "support/ScriptedTerminal.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

void checkCursor(const Screen& s) {
    check(s.cursorRow >= 1 && s.cursorRow <= Screen::kRows);
    check(s.cursorCol >= 1 && s.cursorCol <= s.width);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    const ParsedNumber number = parseNumber(bytes);
    if (number.kind == ParsedNumber::Kind::Valid) check(std::isfinite(number.value));
    if (const auto text = parseText(bytes)) check(text->size() <= bytes.size());

    // The input as a format, with values from its own bytes.
    std::vector<double> values;
    for (std::size_t i = 0; i < size && i < 12; ++i)
        values.push_back((static_cast<int>(data[i]) - 64) * 1.25);
    std::string formatted;
    if (formatUsing(bytes.substr(0, 64), values, formatted)) check(!formatted.empty() || values.empty());

    // The input as keys of a number entry on row 23 of a 40-column screen: byte 0 starts an
    // extended key; Enter ends the entry; Ctrl+C ends the run through the error stop.
    ScriptedTerminal terminal;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0 && i + 1 < size) {
            terminal.key(std::string{'\0', static_cast<char>(data[++i])});
        } else {
            terminal.key(std::string(1, static_cast<char>(data[i])));
        }
    }
    TextConsole console{terminal};
    console.setWidth(size % 2 == 0 ? 40 : 80);
    console.locate(23, 1);
    try {
        for (int entries = 0; entries < 4; ++entries) {
            const float value = console.inputNumber();
            check(!std::isinf(value));
            checkCursor(console.screen());
            console.locate(23, 1);
            const std::string text = console.inputText();
            check(text.size() <= TextConsole::kEntryLimit);
            checkCursor(console.screen());
        }
    } catch (const ScriptEnded&) {
    } catch (const RunStopped&) {
    }
    checkCursor(console.screen());
    return 0;
}
