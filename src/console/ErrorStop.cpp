// The error stop: the run ends with a message naming the error and a key wait.
#include <chrono>
#include <cstdio>
#include <string>

#include "console/TextConsole.h"

namespace {

constexpr auto kPauseBeforeKeyWait = std::chrono::milliseconds(500);

std::string_view baseName(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

// The file's base name, whatever path the build gave the compiler (the base names under src/ are
// unique), so that every build of a version shows the same address for the same fault.
std::string_view sourceName(const RaisedAt& where) {
    return baseName(where.file_name());
}

// A hash of the source file's base name, and the line.
std::string errorAddress(std::string_view file, unsigned line) {
    unsigned hash = 2166136261u;
    for (const char c : baseName(file)) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    char text[16];
    std::snprintf(text, sizeof text, "%04X:%04X", (hash ^ (hash >> 16)) & 0xFFFFu, line & 0xFFFFu);
    return text;
}

std::string errorAddress(const RaisedAt& where) {
    return errorAddress(where.file_name(), static_cast<unsigned>(where.line()));
}

void TextConsole::stopWithError(const Error& error, RaisedAt where) {
    screen_.inLineEntry = false;
    stopReason_ = error.text;
    stopMessage_ =
        std::string(error.text) + " in " + "module " + "CALLORA " + " at address " + errorAddress(where);
    endLine();
    writeRaw(stopMessage_);
    endLine();
    finishStop(exitStatus::kErrorStop);
}

void TextConsole::breakStop() {
    stopReason_ = "Break";
    while (!pollKey().empty()) {
    }
    finishStop(exitStatus::kBreak);
}

void TextConsole::finishStop(int status) {
    endLine();
    writeRaw("Hit any key to return to system");
    terminal_.show(screen_);
    terminal_.pause(kPauseBeforeKeyWait);
    while (!pollKey().empty()) {
    }
    awaitKey();
    endLine();
    terminal_.show(screen_);
    throw RunStopped{status};
}
