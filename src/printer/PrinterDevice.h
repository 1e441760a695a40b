// The printer device behind the printer port: open, write, close and the printer's status lines.
// The real one is a device file (the first parallel printer); tests put their own in its place.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/Errors.h"

class PrinterDevice {
   public:
    virtual ~PrinterDevice() = default;
    // Opens the device for writing. Returns 0, or the errno of the failure: ETIMEDOUT when another
    // program kept a device that allows one open at a time past the time limit, ECANCELED when a
    // signal that ends the run came while it waited.
    virtual int open() = 0;
    // Takes the open device for one printing run, so that no other program's bytes come between
    // the run's; waits while another program has it. Returns 0, or ETIMEDOUT when the other program
    // kept it past the time limit (or the errno of another failure). A device that nobody else
    // prints to has nothing to take.
    virtual int take() { return 0; }
    // Gives the device up at the end of a printing run; it stays open. The close gives it up too.
    virtual void release() {}
    // Hands every byte to the device, waiting while it is busy. Returns 0 once all are taken, or
    // the errno that stopped it: ETIMEDOUT when the time limit passed without progress; ENOSPC, or
    // EIO with the status lines showing the condition, when the printer reports it; ECANCELED when
    // a signal that ends the run came while it waited (the bytes not taken are dropped). Bytes
    // taken before a failure stay sent.
    virtual int write(std::string_view bytes) = 0;
    // Closes the device if it is open, once it has passed on every byte it took (a printer that
    // takes nothing holds the close no longer than a write would wait, and not at all once a
    // signal has ended the run); sends nothing.
    virtual void close() = 0;
    // The printer's status lines (the LP_P* bits of LPGETSTATUS), or nothing where the device
    // cannot report them.
    virtual std::optional<int> status() = 0;
};

// The printer failures as the error stop reports them.
namespace printer_errors {

struct WriteFailure {
    int errnoValue;
    Error error;
};

// A failed open or take is errors::kDeviceUnavailable, or errors::kDeviceTimeout when another
// program kept the device past the time limit (forOpen). A failed write is looked up here; EIO, which
// the printer driver gives for both an off-line printer and a fault, is read from the status lines
// instead (forStatus), and an EIO from a device without status lines is a closed peer
// (errors::kDeviceUnavailable). Every other errno is errors::kDeviceIoError.
inline constexpr std::array<WriteFailure, 6> kWriteFailures{{
    {ENOSPC, errors::kOutOfPaper},
    {ETIMEDOUT, errors::kDeviceTimeout},
    {ENODEV, errors::kDeviceUnavailable},
    {ENXIO, errors::kDeviceUnavailable},
    {EPIPE, errors::kDeviceUnavailable},
    {ECONNRESET, errors::kDeviceUnavailable},
}};

// The error a printer's status lines show, checked in the driver's order: paper out, off line
// (select clear), fault (the active-low error line active); errors::kDeviceIoError when none of
// them is set.
Error forStatus(int statusLines);
// The error of a failed open or take, from the errno the device returned.
Error forOpen(int errnoValue);
// The error of a failed write: errnoValue as the device returned it, status as it reports it.
Error forWrite(int errnoValue, std::optional<int> status);

}  // namespace printer_errors

// The system calls through which SystemPrinterDevice reaches its device file and the clock, each as
// the kernel has it (a result of -1 sets errno). The real ones are the kernel's; tests play a printer
// driver.
class PrinterSystem {
   public:
    virtual ~PrinterSystem() = default;
    virtual int open(const char* path, int flags);
    virtual ssize_t write(int fd, const char* bytes, std::size_t count);
    virtual int poll(pollfd* fds, nfds_t count, int timeoutMs);
    // ioctl with an integer argument (LPABORT), and with an int it fills in (LPGETSTATUS,
    // LPGETFLAGS).
    virtual int control(int fd, unsigned long request, unsigned long value);
    virtual int query(int fd, unsigned long request, int& result);
    virtual int close(int fd);
    // fstat's st_mode of the open file, or -1 (errno set).
    virtual int fileMode(int fd);
    // flock: LOCK_EX | LOCK_NB takes the device (EWOULDBLOCK while another descriptor holds it),
    // LOCK_UN gives it up.
    virtual int lock(int fd, int operation);
    // The monotonic clock that the waits for the device are counted on.
    virtual std::chrono::steady_clock::time_point now();

    static PrinterSystem& kernel();
};

// How long a SystemPrinterDevice waits for its printer.
struct PrinterTiming {
    // The longest time the device may take no byte before a write fails (ETIMEDOUT), and the
    // longest an open or a take waits for another program to give the device up.
    std::chrono::milliseconds timeLimit{20000};
    // How long the device may take no byte before its status lines are asked, and again each time
    // this passes.
    std::chrono::milliseconds statusAfter{1000};
};

// The first device file of a list that is there when the printer is opened (a path that does not
// exist is passed over; one that exists but cannot be opened, or that is neither a character device
// nor a FIFO, is the failure of the open: a regular file there is no printer). It is
// opened write-only, without creating anything and without blocking; an open waits, within the time
// limit, while the Linux printer drivers refuse it because another program has the device open
// (EBUSY). A printing run takes the device with an exclusive lock (flock), so that the bytes of
// two programs printing at once never mix; it waits, within the time limit, while another program
// holds the lock, and gives it up only once a FIFO's reader has read the run's last byte. The Linux printer
// driver is asked to report errors instead of waiting for the printer (LPABORT, given back at the close). A
// write waits for the device with poll until it takes bytes again, at most the time limit each
// time; while it takes nothing, the printer's status lines are asked now and then, since the USB
// printer driver reports paper out or an off-line printer only to a writer that blocks. Every wait
// waits on the signals' wake-up pipe too, and ends at once on a signal that ends the run
// (ECANCELED).
class SystemPrinterDevice : public PrinterDevice {
   public:
    explicit SystemPrinterDevice(std::vector<std::string> paths, PrinterTiming timing = {},
                                 PrinterSystem& system = PrinterSystem::kernel());
    ~SystemPrinterDevice() override;
    SystemPrinterDevice(const SystemPrinterDevice&) = delete;
    SystemPrinterDevice& operator=(const SystemPrinterDevice&) = delete;

    int open() override;
    int take() override;
    void release() override;
    int write(std::string_view bytes) override;
    void close() override;
    std::optional<int> status() override;

   private:
    // How a write waits for a device that takes nothing: when its status lines are asked next, and
    // whether the last poll said "ready" (the parallel printer driver says so even while the
    // printer is busy; a write that then takes nothing is followed by a short pause instead).
    struct WriteWait {
        std::chrono::steady_clock::time_point nextStatus{};
        bool pace = false;
    };
    // The write once the first try did not hand over every byte: `taken` and `failure` are that
    // try's result and errno.
    int writeRest(std::string_view bytes, ssize_t taken, int failure);
    // Waits until the device may take bytes again. Returns 0 to try again, or the errno that ends
    // the write: ETIMEDOUT at the time limit, or the condition the status lines show.
    int waitForRoom(WriteWait& wait);
    // Opens the first device of the list that is there, into fd_. Returns 0 or the errno.
    int openFirstThere();
    // Tries `attempt` (returning 0 or an errno) until it succeeds, fails otherwise than with
    // EBUSY or EWOULDBLOCK, or the time limit has passed (ETIMEDOUT), pausing between the tries.
    template <typename Attempt>
    int whileTaken(Attempt attempt);
    // The errno that the printer's status lines call for while it takes nothing: ENOSPC for paper
    // out, EIO for off line or a fault, 0 while they show none of them.
    int conditionFromStatus();
    // Waits until the driver has passed on every byte it took, as poll reports it.
    void waitUntilSent();
    // Waits, within the time limit, until the reader of a FIFO has read every byte written into it,
    // so that the reader sees the run's lock held for as long as the run's bytes are in the pipe.
    void waitUntilRead();

    std::vector<std::string> paths_;
    PrinterTiming timing_;
    PrinterSystem& system_;
    int fd_ = -1;
    // When the device last took a byte (or was opened, or a write began): the waits count from it.
    // Nothing while that was after the clock was last read: the clock is read once the device takes
    // nothing, and that time stands for it.
    std::optional<std::chrono::steady_clock::time_point> progress_;
    // Whether the open switched on the driver's LPABORT, which the close then switches off.
    bool abortSwitchedOn_ = false;
    // Whether bytes were written that the close waits to see passed on: none since the open, or
    // since another program printed after them.
    bool unsent_ = false;
};
