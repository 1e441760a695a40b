// The error stop: the run ends with a message naming the error and a key wait.
#include <chrono>
#include <cstdio>
#include <string>

#include "console/TextConsole.h"

namespace {

constexpr auto kPauseBeforeKeyWait = std::chrono::milliseconds(500);

}  // namespace

// The build names each file by its path in the source tree ("src/printer/PrinterPort.cpp"), or,
// where a build maps the tree to "." (Debian's flags), by that path behind "./".
std::string_view sourcePath(const RaisedAt& where) {
    std::string_view path = where.file_name();
    while (path.starts_with("./")) path.remove_prefix(2);
    return path;
}

// A hash of the source path and the line, so that the same fault always shows the same address.
std::string errorAddress(const RaisedAt& where) {
    unsigned hash = 2166136261u;
    for (const char c : sourcePath(where)) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    char text[16];
    std::snprintf(text, sizeof text, "%04X:%04X", (hash ^ (hash >> 16)) & 0xFFFFu,
                  static_cast<unsigned>(where.line()) & 0xFFFFu);
    return text;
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
