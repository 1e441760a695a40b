#include "TerminfoEntries.h"

#include <fcntl.h>
#include <term.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "terminal/TerminalType.h"

namespace e2e {

namespace {

// The string capabilities the caller writes in a run in its own colours, without a bell: its set-up
// and give-back, and the cursor moves, clearing and attributes of its updates.
constexpr const char* kStrings[] = {"cup", "clear", "sgr0",  "civis", "cnorm", "Ss",
                                    "Se",  "smcup", "rmcup", "smkx",  "rmkx"};

}  // namespace

// An unknown name gives the same "" as an absent capability; the static string keeps that
// reference valid.
const std::string& TerminfoEntry::get(const std::string& capability) const {
    static const std::string kNone;
    const auto found = strings.find(capability);
    return found == strings.end() ? kNone : found->second;
}

// The name and hardcopy stay out, so differently named types can match. The NUL after each value
// keeps neighbours from running together.
std::string TerminfoEntry::key() const {
    std::string key;
    for (const auto& [capability, value] : strings) key += capability + "=" + value + '\0';
    key += std::string(autoMargin ? "am" : "") + (lateWrap ? "xenl" : "");
    return key;
}

std::vector<std::string> installedTerminalTypes() {
    std::set<std::string> names;
    for (const char* dir : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"}) {
        // With an error code, a missing or unreadable directory ends its own walk instead of
        // throwing.
        std::error_code error;
        for (std::filesystem::recursive_directory_iterator it(dir, error), end; !error && it != end;
             it.increment(error)) {
            // The descriptions stand one directory down, under their first letter (or its code).
            if (it.depth() == 1 && !it->is_directory()) names.insert(it->path().filename().string());
        }
    }
    return {names.begin(), names.end()};
}

bool readTerminfoEntry(const std::string& name, TerminfoEntry& entry) {
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    TERMINAL* before = set_curterm(nullptr);
    int error = 0;
    const bool loaded = setupterm(name.c_str(), devNull, &error) == 0;
    if (loaded) {
        entry = TerminfoEntry{};
        entry.name = name;
        for (const char* capability : kStrings) {
            entry.strings[capability] = capabilityString(capability);
        }
        entry.autoMargin = tigetflag("am") > 0;
        entry.lateWrap = tigetflag("xenl") > 0;
        entry.hardcopy = tigetflag("hc") > 0;
    }
    TERMINAL* mine = set_curterm(before);
    if (mine != nullptr && mine != before) del_curterm(mine);
    if (devNull >= 0) ::close(devNull);
    return loaded;
}

}  // namespace e2e
