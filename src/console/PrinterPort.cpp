#include "console/PrinterPort.h"

#include "console/PrintUsing.h"
#include "console/Signals.h"

namespace {
constexpr unsigned char kBackspace = 8;
constexpr unsigned char kLineFeed = 10;
constexpr unsigned char kCarriageReturn = 13;
}  // namespace

void PrinterPort::put(std::string& out, unsigned char byte) {
    out += static_cast<char>(byte);
    if (byte == kCarriageReturn) {
        column_ = 0;
        out += static_cast<char>(kLineFeed);
    } else if (byte == kBackspace) {
        if (column_ > 0) --column_;
    } else if (byte >= 32) {
        if (++column_ == kWidth) put(out, kCarriageReturn);
    }
}

void PrinterPort::putAll(std::string& out, std::string_view text) {
    for (char c : text) put(out, static_cast<unsigned char>(c));
}

void PrinterPort::putFitted(std::string& out, std::string_view text) {
    if (column_ != 0 && text.size() > static_cast<std::size_t>(kWidth - column_)) put(out, kCarriageReturn);
    putAll(out, text);
}

void PrinterPort::printText(std::string_view text) {
    std::string out;
    putFitted(out, text);
    send(out);
}

void PrinterPort::printLine(std::string_view text) {
    std::string out;
    putFitted(out, text);
    put(out, kCarriageReturn);
    send(out);
}

void PrinterPort::printUsing(std::string_view format, std::initializer_list<double> values) {
    printUsing(format, std::span(values.begin(), values.size()));
}

void PrinterPort::printUsing(std::string_view format, std::span<const double> values) {
    std::string text;
    if (!formatUsing(format, values, text)) console_.stopWithError(TextConsole::kIllegalFunctionCall);
    std::string out;
    putAll(out, text);
    put(out, kCarriageReturn);
    send(out);
}

void PrinterPort::send(const std::string& bytes) {
    // A long card run reads no key: a SIGTERM or SIGHUP is taken up here instead.
    signals::throwIfPending();
    if (bytes.empty()) return;
    if (!open_) {
        if (device_.open() != 0) console_.stopWithError(printer_errors::kUnavailable);
        open_ = true;
    }
    if (const int failure = device_.write(bytes); failure != 0)
        console_.stopWithError(
            printer_errors::forWrite(failure, failure == EIO ? device_.status() : std::nullopt));
}

void PrinterPort::close() {
    if (open_) device_.close();
    open_ = false;
}
