#include "Browser.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace hall_test {

namespace {

using Clock = std::chrono::steady_clock;

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// The string value of the first "key":"..." in `json`.
std::optional<std::string> stringField(const std::string& json, const std::string& key) {
    // This is a plain text search at any nesting depth, so it needs the key, colon and opening
    // quote without spaces between. A number or null under the key gives nullopt.
    const std::string marker = "\"" + key + "\":\"";
    auto at = json.find(marker);
    if (at == std::string::npos) return std::nullopt;
    at += marker.size();
    std::string value;
    while (at < json.size() && json[at] != '"') {
        char c = json[at++];
        if (c == '\\' && at < json.size()) {
            c = json[at++];
            switch (c) {
                case 'n': value += '\n'; break;
                case 't': value += '\t'; break;
                case 'r': value += '\r'; break;
                case 'u': {
                    const unsigned code = static_cast<unsigned>(std::stoul(json.substr(at, 4), nullptr, 16));
                    at += 4;
                    if (code < 0x80) {
                        value += static_cast<char>(code);
                    } else if (code < 0x800) {
                        value += static_cast<char>(0xC0 | (code >> 6));
                        value += static_cast<char>(0x80 | (code & 0x3F));
                    } else {
                        value += static_cast<char>(0xE0 | (code >> 12));
                        value += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                        value += static_cast<char>(0x80 | (code & 0x3F));
                    }
                    break;
                }
                default: value += c; break;
            }
        } else {
            value += c;
        }
    }
    return value;
}

std::string decodeBase64(const std::string& text) {
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (const char c : text) {
        int v = -1;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        // Padding and line breaks carry no bits and are skipped.
        if (v < 0) continue;
        bits = (bits << 6) | static_cast<unsigned>(v);
        count += 6;
        // A byte leaves as soon as eight bits are waiting. For "TW", 19 and 22 make 12 bits, 1238;
        // shifted right by 4 that is 77, "M", and 4 bits stay for the next character. Older bits
        // shifted out at the top were already written.
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

}  // namespace

Browser::Browser(int width, int height, bool mobile) : width_(width), height_(height), mobile_(mobile) {
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return;
    }
    std::vector<std::string> args = {"chromium",
                                     "--headless",
                                     "--no-sandbox",
                                     "--remote-debugging-pipe",
                                     "--user-data-dir=" + profile_.path(),
                                     "--no-first-run",
                                     "--disable-gpu",
                                     "--hide-scrollbars",
                                     "--window-size=" + std::to_string(width) + "," + std::to_string(height),
                                     "about:blank"};
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        // Descriptor 3 carries the commands in, 4 the answers out. The pipes may be 3 and 4
        // themselves (in a process that has nothing else open), where dup2 would leave them
        // close-on-exec: each goes above them first.
        const int commands = fcntl(in[0], F_DUPFD, 10);
        const int answers = fcntl(out[1], F_DUPFD, 10);
        dup2(commands, 3);
        dup2(answers, 4);
        const int null = ::open("/dev/null", O_RDWR);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        closefrom(5);
        setpgid(0, 0);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    toBrowser_ = in[1];
    fromBrowser_ = out[0];
    if (pid_ < 0) ADD_FAILURE() << "fork: " << std::strerror(errno);
}

Browser::~Browser() {
    if (toBrowser_ >= 0) {
        command("Browser.close", "{}", false);
        close(toBrowser_);
    }
    if (fromBrowser_ >= 0) close(fromBrowser_);
    if (pid_ > 0) {
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        int status = 0;
        // Polls every 10 ms so that a browser that hangs costs at most about five seconds here
        // before its group is killed and the child reaped.
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (Clock::now() >= deadline) {
                kill(-pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            usleep(10000);
        }
        kill(-pid_, SIGKILL);  // whatever of the browser's processes is left
    }
}

std::optional<std::string> Browser::command(const std::string& method, const std::string& params,
                                            bool inSession) {
    const int id = nextId_++;
    std::string message =
        "{\"id\":" + std::to_string(id) + ",\"method\":\"" + method + "\",\"params\":" + params;
    if (inSession && !session_.empty()) message += ",\"sessionId\":\"" + session_ + "\"";
    message += "}";
    message += '\0';
    // A pipe may accept only part of a long message, so the rest is sent in further writes.
    for (std::size_t at = 0; at < message.size();) {
        const ssize_t n = write(toBrowser_, message.data() + at, message.size() - at);
        if (n <= 0) return std::nullopt;
        at += static_cast<std::size_t>(n);
    }
    // The trailing comma keeps id 1 from matching 12. The match relies on an answer starting with
    // its id; anything else, including a late answer to a command that timed out, is discarded.
    const std::string wanted = "{\"id\":" + std::to_string(id) + ",";
    const auto deadline = Clock::now() + kWait;
    for (;;) {
        // An incomplete message stays in buffer_ until more bytes arrive, even across commands.
        for (auto end = buffer_.find('\0'); end != std::string::npos; end = buffer_.find('\0')) {
            std::string answer = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            if (answer.rfind(wanted, 0) == 0) return answer;
        }
        // The time left is worked out anew on each pass, so a steady flow of events cannot extend
        // the wait.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return std::nullopt;
        pollfd fd{fromBrowser_, POLLIN, 0};
        if (poll(&fd, 1, static_cast<int>(left)) <= 0) continue;
        char chunk[65536];
        const ssize_t n = read(fromBrowser_, chunk, sizeof chunk);
        if (n <= 0) return std::nullopt;
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

::testing::AssertionResult Browser::open(const std::string& url) {
    const auto target = command("Target.createTarget", "{\"url\":\"about:blank\"}", false);
    const auto targetId = target ? stringField(*target, "targetId") : std::nullopt;
    if (!targetId)
        return ::testing::AssertionFailure() << "no page from chromium: " << target.value_or("(nothing)");
    const auto attached =
        command("Target.attachToTarget", "{\"targetId\":\"" + *targetId + "\",\"flatten\":true}", false);
    const auto session = attached ? stringField(*attached, "sessionId") : std::nullopt;
    if (!session) return ::testing::AssertionFailure() << "cannot attach: " << attached.value_or("(nothing)");
    session_ = *session;
    // The size is set while the page is still blank, so the real page is laid out at these
    // dimensions from the start.
    command("Emulation.setDeviceMetricsOverride",
            "{\"width\":" + std::to_string(width_) + ",\"height\":" + std::to_string(height_) +
                ",\"deviceScaleFactor\":1,\"mobile\":" + (mobile_ ? "true" : "false") + "}");
    const auto navigated = command("Page.navigate", "{\"url\":" + jsonString(url) + "}");
    // A failed navigation is still answered, with an errorText field. Success does not mean that
    // the page's script has run; waitFor is there for that.
    if (!navigated || navigated->find("errorText") != std::string::npos)
        return ::testing::AssertionFailure()
               << "cannot open " << url << ": " << navigated.value_or("(nothing)");
    return ::testing::AssertionSuccess();
}

std::optional<std::string> Browser::evaluate(const std::string& expression) {
    const auto answer = command("Runtime.evaluate", "{\"expression\":" + jsonString(expression) +
                                                        ",\"returnByValue\":true,\"awaitPromise\":true}");
    if (!answer || answer->find("\"exceptionDetails\"") != std::string::npos) return std::nullopt;
    return stringField(*answer, "value");
}

::testing::AssertionResult Browser::waitFor(const std::string& expression, const std::string& expected,
                                            std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    std::optional<std::string> last;
    for (;;) {
        // Evaluated at least once, even with a zero timeout. A failed evaluation equals no
        // expected string and is simply tried again 20 ms later.
        last = evaluate(expression);
        if (last == expected) return ::testing::AssertionSuccess();
        if (Clock::now() >= deadline)
            return ::testing::AssertionFailure()
                   << "the page shows \"" << last.value_or("(nothing)") << "\", not \"" << expected << "\"";
        usleep(20000);
    }
}

::testing::AssertionResult Browser::screenshot(const std::string& path) {
    const auto answer = command("Page.captureScreenshot", "{\"format\":\"png\"}");
    const auto data = answer ? stringField(*answer, "data") : std::nullopt;
    if (!data) return ::testing::AssertionFailure() << "no screenshot: " << answer.value_or("(nothing)");
    // The image arrives as base64 text; binary mode keeps its bytes unaltered.
    std::ofstream(path, std::ios::binary) << decodeBase64(*data);
    return ::testing::AssertionSuccess();
}

std::string axeViolations(Browser& b) {
    std::ifstream in(CALLORA_AXE);
    std::stringstream source;
    source << in.rdbuf();
    if (source.str().empty())
        return "axe-core is not at " + std::string(CALLORA_AXE) + " (scripts/install-deps test)";
    if (!b.evaluate(source.str() + "\n;'loaded'")) return "axe-core did not load";
    return b
        .evaluate(
            "axe.run(document, {runOnly: {type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', "
            "'wcag21aa', 'wcag22aa', 'best-practice']}, resultTypes: ['violations']}).then(function (r) {"
            "  return r.violations.map(function (v) { return v.id + ' (' + v.impact + '): ' + v.help + ' at "
            "' +"
            "    v.nodes.slice(0, 3).map(function (n) { return n.target.join(' ') + ' ' + "
            "(n.failureSummary || ''); }).join('; '); }).join('\\n'); })")
        .value_or("axe-core did not run");
}

}  // namespace hall_test
