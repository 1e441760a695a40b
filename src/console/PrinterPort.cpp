/*
 * Turns text into printer bytes while counting the print column, and hands them to the device.
 * Each print call empties out_, fills it through put() and putAll(), and passes it to send() once.
 * The column outlives the calls, so several printText calls can build one line. send() opens and
 * takes the device when there is something to write; endRun() gives it back but leaves it open.
 */
#include "console/PrinterPort.h"

#include <algorithm>
#include <cerrno>

#include "console/PrintUsing.h"
#include "console/Signals.h"

namespace {
constexpr unsigned char kBackspace = 8;
constexpr unsigned char kLineFeed = 10;
constexpr unsigned char kCarriageReturn = 13;
}  // namespace

void PrinterPort::put(unsigned char byte) {
    out_ += static_cast<char>(byte);
    if (byte == kCarriageReturn) {
        column_ = 0;
        out_ += static_cast<char>(kLineFeed);
    } else if (byte == kBackspace) {
        if (column_ > 0) --column_;
    } else if (byte >= 32) {
        // The 80th printable byte breaks the line at once, so between calls the column stays
        // within 0 to 79. Other bytes below 32 go out without moving it.
        if (++column_ == kWidth) put(kCarriageReturn);
    }
}

void PrinterPort::putAll(std::string_view text) {
    // At column 70 a 12-byte printable text puts 9 bytes in as a run, the tenth through put(),
    // which breaks the line, and the last 2 on the new line.
    while (!text.empty()) {
        // Printable bytes that leave the column short of the width go in as one run; the byte
        // after them goes through put().
        const std::size_t limit = std::min(text.size(), static_cast<std::size_t>(kWidth - 1 - column_));
        std::size_t run = 0;
        while (run < limit && static_cast<unsigned char>(text[run]) >= 32) ++run;
        out_.append(text.data(), run);
        column_ += static_cast<int>(run);
        text.remove_prefix(run);
        if (text.empty()) break;
        put(static_cast<unsigned char>(text.front()));
        text.remove_prefix(1);
    }
}

void PrinterPort::putFitted(std::string_view text) {
    if (column_ != 0 && text.size() > static_cast<std::size_t>(kWidth - column_)) put(kCarriageReturn);
    putAll(text);
}

void PrinterPort::printText(std::string_view text) {
    out_.clear();
    putFitted(text);
    send();
}

void PrinterPort::printLine(std::string_view text) {
    out_.clear();
    putFitted(text);
    // Text that just filled the line has already broken it, so this return then adds an empty
    // line.
    put(kCarriageReturn);
    send();
}

void PrinterPort::printUsing(std::string_view format, std::initializer_list<double> values) {
    printUsing(format, std::span(values.begin(), values.size()));
}

void PrinterPort::printUsing(std::string_view format, std::span<const double> values) {
    formatted_.clear();
    if (!formatUsing(format, values, formatted_)) throw PrinterError(errors::kIllegalFunctionCall);
    out_.clear();
    putAll(formatted_);
    put(kCarriageReturn);
    send();
}

void PrinterPort::send() {
    // A long card run reads no key: a SIGTERM or SIGHUP is taken up here instead.
    signals::throwIfPending();
    if (out_.empty()) return;
    if (!open_) {
        if (const int failure = device_.open(); failure != 0)
            throw PrinterError(printer_errors::forOpen(failure));
        open_ = true;
    }
    // After endRun() the device is still open, so the next text only has to take it again.
    if (!taken_) {
        if (const int failure = device_.take(); failure != 0)
            throw PrinterError(printer_errors::forOpen(failure));
        taken_ = true;
    }
    if (const int failure = device_.write(out_); failure != 0)
        throw PrinterError(
            printer_errors::forWrite(failure, failure == EIO ? device_.status() : std::nullopt));
}

void PrinterPort::endRun() {
    if (taken_) device_.release();
    taken_ = false;
}

void PrinterPort::close() {
    if (open_) device_.close();
    open_ = false;
    taken_ = false;
}
