// The printer channel: the printer forms of printText, printLine and printUsing. Every byte goes
// to the printer unchanged; lines end with CR LF; a column count keeps lines within 80 columns.
// Any printer failure ends the run through the error stop.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "console/PrinterDevice.h"
#include "console/TextConsole.h"

class PrinterPort {
   public:
    static constexpr int kWidth = 80;

    PrinterPort(TextConsole& console, PrinterDevice& device) : console_(console), device_(device) {}

    // The text's bytes, on a new line first when it does not fit the rest of this one.
    void printText(std::string_view text);
    // printText, then the line end.
    void printLine(std::string_view text = {});
    // The values through the format (as the screen's printUsing), then the line end. No fit rule.
    void printUsing(std::string_view format, std::initializer_list<double> values);
    void printUsing(std::string_view format, std::span<const double> values);

    // Closes the device if it was opened; sends nothing.
    void close();

    int column() const { return column_; }
    bool isOpen() const { return open_; }

   private:
    // Adds one byte to `out` with the column keeping, the line feed after every carriage return
    // and the automatic break at the 80th column.
    void put(std::string& out, unsigned char byte);
    void putAll(std::string& out, std::string_view text);
    void putFitted(std::string& out, std::string_view text);
    // Hands the bytes to the device, opening it first if this is the run's first byte.
    void send(const std::string& bytes);

    TextConsole& console_;
    PrinterDevice& device_;
    bool open_ = false;
    int column_ = 0;
};
