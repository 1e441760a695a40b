// Helpers of the callora-sheets tests: a scratch directory and a small disk that can be filled.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace serve_testing {

// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir {
   public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "callora-sheets-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

   private:
    std::string path_;
};

// A tmpfs of `kilobytes` mounted on a directory of its own; mounting needs the right to mount
// (root). `mounted()` says whether it worked.
class SmallDisk {
   public:
    explicit SmallDisk(const std::string& directory, int kilobytes) : directory_(directory) {
        std::filesystem::create_directory(directory_);
        const std::string options = "size=" + std::to_string(kilobytes) + "k,mode=0755";
        mounted_ = ::mount("tmpfs", directory_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(directory_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }
    // Fills the disk to the last byte with a file of that name.
    void fill(const std::string& name) const {
        const int fd =
            ::open((directory_ + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const std::string block(4096, 'x');
        while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0) {
        }
        if (fd >= 0) ::close(fd);
    }

   private:
    std::string directory_;
    bool mounted_ = false;
};

// The names in a directory, sorted, hidden ones included.
inline std::vector<std::string> namesIn(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

using namespace std::chrono_literals;

// Waits until `ready` holds, for at most `limit`.
inline bool waitUntil(const std::function<bool()>& ready, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (ready()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
}

// A program run with its standard input, output and error on files; killed if still running at
// the end of the test.
class Child {
   public:
    Child(const std::vector<std::string>& argv, const std::string& in, const std::string& out,
          const std::string& err) {
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 0, in.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<std::string> words = argv;
        // A sanitizer build would add its list of suppressed leaks to standard error.
        std::vector<std::string> settings;
        for (char** e = environ; *e != nullptr; ++e)
            if (std::string_view(*e).rfind("LSAN_OPTIONS=", 0) != 0) settings.emplace_back(*e);
        const char* lsan = std::getenv("LSAN_OPTIONS");
        settings.push_back(std::string("LSAN_OPTIONS=") + (lsan ? std::string(lsan) + ":" : "") +
                           "print_suppressions=0");
        const std::vector<char*> args = pointers(words);
        const std::vector<char*> env = pointers(settings);
        if (posix_spawn(&pid_, args[0], &files, nullptr, args.data(), env.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&files);
    }
    ~Child() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    void signal(int number) const { ::kill(pid_, number); }
    // The exit status once the program has ended within `limit`; -1 for a program ended by a signal.
    std::optional<int> wait(std::chrono::milliseconds limit = 10s) {
        waitUntil(
            [this] {
                int status = 0;
                if (!status_ && ::waitpid(pid_, &status, WNOHANG) == pid_)
                    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return status_.has_value();
            },
            limit);
        return status_;
    }
    // Whether every thread of the program sleeps in the kernel: none runs or waits for a processor.
    bool asleep() const {
        std::error_code failed;
        bool any = false;
        for (const auto& task :
             std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/task", failed)) {
            std::ifstream stat(task.path() / "stat");
            const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
            const std::size_t state = text.rfind(')') + 2;
            if (state >= text.size() || text[state] != 'S') return false;
            any = true;
        }
        return any && !failed;
    }
    // Whether the program waits for nothing but its input: every thread asleep, one of them in
    // ppoll() with no time limit, so no quiet time or retry is running out. Whatever it has read,
    // it has done all it will do with it.
    bool idleWithoutATimer() const {
        if (!asleep()) return false;
        std::error_code failed;
        for (const auto& task :
             std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/task", failed)) {
            // The call's number and its arguments: ppoll's third is the time limit, 0 for none.
            std::ifstream syscall(task.path() / "syscall");
            long number = -1;
            std::string fds, count, limit;
            if (syscall >> number >> fds >> count >> limit && number == SYS_ppoll && limit == "0x0")
                return true;
        }
        return false;
    }
    // The processor time the program has used so far.
    std::chrono::milliseconds cpuTime() const {
        std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        long ticks = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i)
            if (i >= 14) ticks += std::stol(field);  // utime and stime
        return std::chrono::milliseconds{ticks * 1000 / ::sysconf(_SC_CLK_TCK)};
    }

   private:
    // The null-terminated list of pointers a program's arguments or environment are passed as.
    static std::vector<char*> pointers(std::vector<std::string>& words) {
        std::vector<char*> list;
        list.reserve(words.size() + 1);
        for (std::string& word : words) list.push_back(word.data());
        list.push_back(nullptr);
        return list;
    }

    pid_t pid_ = -1;
    std::optional<int> status_;
};

// The page count pdfinfo reads from a PDF file; -1 when it is no PDF.
inline int pdfPages(const std::string& path) {
    const std::string command = "pdfinfo '" + path + "' 2>/dev/null";
    FILE* info = ::popen(command.c_str(), "r");
    if (!info) return -1;
    char line[256];
    int pages = -1;
    while (std::fgets(line, sizeof line, info))
        if (std::sscanf(line, "Pages: %d", &pages) == 1) break;
    ::pclose(info);
    return pages;
}

}  // namespace serve_testing
