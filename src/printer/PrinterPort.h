// The printer channel: the printer forms of printText, printLine and printUsing. Every byte goes
// to the printer unchanged; lines end with CR LF; a column count keeps lines within 80 columns.
// Every operation hands its bytes to the device in one write. A printer failure is raised as a
// PrinterError, which the program's loop turns into the error stop.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "console/Errors.h"
#include "console/PrintUsing.h"
#include "printer/PrinterDevice.h"

// A failure of the printer channel: the error the run stops with and the place that raised it.
struct PrinterError {
    explicit PrinterError(Error failed, RaisedAt raisedAt = RaisedAt::current())
        : error(failed), where(raisedAt) {}
    Error error;
    RaisedAt where;
};

class PrinterPort {
   public:
    static constexpr int kWidth = 80;

    explicit PrinterPort(PrinterDevice& device) : device_(device) {}

    // The text's bytes, on a new line first when it does not fit the rest of this one.
    void printText(std::string_view text);
    // printText, then the line end.
    void printLine(std::string_view text = {});
    // The values through the format (as the screen's printUsing), then the line end. No fit rule.
    void printUsing(std::string_view format, std::initializer_list<double> values);
    void printUsing(std::string_view format, std::span<const double> values);

    // The printing run is over: the device, which the run has had to itself since its first byte,
    // is given up to another program waiting to print. It stays open; the next byte takes it again.
    void endRun();
    // Closes the device if it was opened; sends nothing.
    void close();

    int column() const { return column_; }

   private:
    // Adds one byte to the operation's bytes with the column keeping, the line feed after every
    // carriage return and the automatic break at the 80th column.
    void put(unsigned char byte);
    // Adds the line end, CR LF, and starts the column again.
    void endLine();
    void putAll(std::string_view text);
    // putAll a byte at a time, out of the way of the common case.
    [[gnu::noinline]] void putEach(std::string_view text);
    void putFitted(std::string_view text);
    // Hands the operation's bytes to the device, opening it first if they are the program's first,
    // and taking it first if they are the printing run's first.
    void send();

    PrinterDevice& device_;
    bool open_ = false;
    bool taken_ = false;  // the device is this printing run's
    int column_ = 0;
    // The bytes of the operation under way, and printUsing's formatted text: kept from one
    // operation to the next, so that printing allocates nothing once they have grown.
    std::string out_;
    std::string formatted_;
    UsingFormatter formatter_;
};
