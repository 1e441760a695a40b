// The floor under callora-hall's key-to-screen time: a relay that does nothing but pass bytes
// between its own terminal and a pseudo-terminal with the command in it. One poll, one read and
// one write per piece each way; no screen, no server, no signals passed on.
//   callora_bench_bare_relay COMMAND [ARG...]
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

bool writeAll(int fd, const char* bytes, ssize_t length) {
    while (length > 0) {
        const ssize_t n = write(fd, bytes, static_cast<std::size_t>(length));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        length -= n;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: callora_bench_bare_relay COMMAND [ARG...]\n", stderr);
        return 2;
    }
    winsize size{};
    if (ioctl(STDIN_FILENO, TIOCGWINSZ, &size) != 0) {
        size.ws_row = 25;
        size.ws_col = 80;
    }
    termios saved{};
    const bool onTerminal = tcgetattr(STDIN_FILENO, &saved) == 0;
    int master = -1;
    const pid_t child = forkpty(&master, nullptr, onTerminal ? &saved : nullptr, &size);
    if (child < 0) {
        std::perror("forkpty");
        return 1;
    }
    if (child == 0) {
        execvp(argv[1], argv + 1);
        _exit(127);
    }
    if (onTerminal) {
        termios raw = saved;
        cfmakeraw(&raw);
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    char buffer[65536];
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {master, POLLIN, 0}};
    for (;;) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
            if (n > 0) {
                if (!writeAll(master, buffer, n)) break;
            } else {
                fds[0].fd = -1;  // no more keys
            }
        }
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0) break;  // the command's side has closed
            if (!writeAll(STDOUT_FILENO, buffer, n)) break;
        }
    }
    if (onTerminal) tcsetattr(STDIN_FILENO, TCSADRAIN, &saved);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
