// The terminal descriptions installed on this system, read through the terminfo library: what the
// caller's output to a terminal of each type depends on in a run in its own colours (light grey on
// black, which are the terminal's default colours) that rings no bell.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace e2e {

struct TerminfoEntry {
    std::string name;
    // The string capabilities the caller writes in such a run, by name, without padding ("$<5>"); ""
    // where the description has none.
    std::map<std::string, std::string> strings;
    bool autoMargin = false;
    bool lateWrap = false;
    bool hardcopy = false;

    const std::string& get(const std::string& capability) const;
    // Everything the caller's bytes in such a run depend on, as one text: two types with the same
    // key get the same bytes.
    std::string key() const;
};

// The names of every description in the system's terminfo directories, sorted, each once.
std::vector<std::string> installedTerminalTypes();
// The description of `name`; false where the terminfo library cannot load it.
bool readTerminfoEntry(const std::string& name, TerminfoEntry& entry);

}  // namespace e2e
