#include "printer/PrinterPort.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "console/PrintUsing.h"
#include "services/Signals.h"

namespace {
constexpr unsigned char kBackspace = 8;
constexpr unsigned char kLineFeed = 10;
constexpr unsigned char kCarriageReturn = 13;

// Whether every byte of the text is printable (code 32 or above).
bool allPrintable(std::string_view text) {
    const char* const bytes = text.data();
    const std::size_t size = text.size();
    if (size < 8) {
        for (std::size_t i = 0; i < size; ++i)
            if (static_cast<unsigned char>(bytes[i]) < 32) return false;
        return true;
    }
    // Eight bytes at a time, the last eight overlapping the word before them: a byte below 32
    // borrows in the subtraction and sets the top bit where its own top bit was clear; a borrow
    // only ever starts at such a byte.
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    auto hasControl = [bytes](std::size_t at) {
        std::uint64_t word;
        std::memcpy(&word, bytes + at, sizeof word);
        return ((word - 32 * kOnes) & ~word & (0x80 * kOnes)) != 0;
    };
    for (std::size_t at = 0; at + 8 < size; at += 8)
        if (hasControl(at)) return false;
    return !hasControl(size - 8);
}

}  // namespace

void PrinterPort::endLine() {
    out_.append({static_cast<char>(kCarriageReturn), static_cast<char>(kLineFeed)});
    column_ = 0;
}

void PrinterPort::put(unsigned char byte) {
    if (byte == kCarriageReturn) {
        endLine();
        return;
    }
    out_ += static_cast<char>(byte);
    if (byte >= 32) {
        if (++column_ == kWidth) endLine();
    } else if (byte == kBackspace) {
        if (column_ > 0) --column_;
    }
}

void PrinterPort::putAll(std::string_view text) {
    // A text of printable bytes that leaves the column short of the width goes in whole; any other
    // a byte at a time.
    if (text.size() < static_cast<std::size_t>(kWidth - column_) && allPrintable(text)) {
        out_.append(text);
        column_ += static_cast<int>(text.size());
        return;
    }
    putEach(text);
}

void PrinterPort::putEach(std::string_view text) {
    for (const char byte : text) put(static_cast<unsigned char>(byte));
}

void PrinterPort::putFitted(std::string_view text) {
    if (column_ != 0 && text.size() > static_cast<std::size_t>(kWidth - column_)) endLine();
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
    endLine();
    send();
}

void PrinterPort::printUsing(std::string_view format, std::initializer_list<double> values) {
    printUsing(format, std::span(values.begin(), values.size()));
}

void PrinterPort::printUsing(std::string_view format, std::span<const double> values) {
    formatted_.clear();
    if (!formatter_.format(format, values, formatted_)) throw PrinterError(errors::kIllegalFunctionCall);
    out_.clear();
    putAll(formatted_);
    endLine();
    send();
}

namespace {
// A signal has ended the run while the printer waited, or before this operation: the run loop
// takes it from here.
void endIfSignalled(int failure = 0) {
    const int sig = signals::terminationPending();
    if (sig != 0 && (failure == 0 || failure == ECANCELED)) throw SignalReceived{sig};
}
}  // namespace

void PrinterPort::send() {
    // A long card run reads no key: the end of the run from outside is found here instead.
    endIfSignalled();
    if (out_.empty()) return;
    if (!open_) {
        if (const int failure = device_.open(); failure != 0) {
            endIfSignalled(failure);
            throw PrinterError(printer_errors::forOpen(failure));
        }
        open_ = true;
    }
    if (!taken_) {
        if (const int failure = device_.take(); failure != 0) {
            endIfSignalled(failure);
            throw PrinterError(printer_errors::forOpen(failure));
        }
        taken_ = true;
    }
    if (const int failure = device_.write(out_); failure != 0) {
        endIfSignalled(failure);
        throw PrinterError(
            printer_errors::forWrite(failure, failure == EIO ? device_.status() : std::nullopt));
    }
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
