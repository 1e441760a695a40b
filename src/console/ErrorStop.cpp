// The error stop: the run ends with a message naming the error and a key wait.
#include <array>
#include <cstdio>
#include <utility>

#include "console/TextConsole.h"

namespace {

constexpr std::array<std::pair<int, std::string_view>, 7> kErrorTexts{{
    {5, "Illegal function call"},
    {6, "Overflow"},
    {24, "Device timeout"},
    {25, "Device fault"},
    {27, "Out of paper"},
    {57, "Device I/O error"},
    {68, "Device unavailable"},
}};

constexpr auto kPauseBeforeKeyWait = std::chrono::milliseconds(500);

// The place in the program that raised the error, as segment:offset: a hash of the source file
// and the line, so that the same fault always shows the same address.
std::string addressOf(const char* file, unsigned line) {
    unsigned hash = 2166136261u;
    for (const char* p = file; *p; ++p) hash = (hash ^ static_cast<unsigned char>(*p)) * 16777619u;
    char text[16];
    std::snprintf(text, sizeof text, "%04X:%04X", (hash ^ (hash >> 16)) & 0xFFFFu, line & 0xFFFFu);
    return text;
}

}  // namespace

std::string_view errorText(int errorNumber) {
    for (const auto& [number, text] : kErrorTexts)
        if (number == errorNumber) return text;
    return "Unprintable error";
}

void TextConsole::stopWithError(int errorNumber, const char* file, unsigned line) {
    screen_.inLineEntry = false;
    stopMessage_ = std::string(errorText(errorNumber)) + " in " + "module " + "CALLORA " + " at address " +
                   addressOf(file, line);
    endLine();
    writeRaw(stopMessage_);
    endLine();
    finishStop();
}

void TextConsole::breakStop() {
    while (!pollKey().empty()) {
    }
    finishStop();
}

void TextConsole::finishStop() {
    endLine();
    writeRaw("Hit any key to return to system");
    terminal_.show(screen_);
    terminal_.pause(kPauseBeforeKeyWait);
    while (!pollKey().empty()) {
    }
    awaitKey();
    endLine();
    terminal_.show(screen_);
    throw RunStopped{};
}
