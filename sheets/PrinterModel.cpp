// The printer's carriage, platen and commands, as the card stream moves them.
#include "PrinterModel.h"

#include <algorithm>

#include "BoxGlyphs.h"

namespace {

constexpr unsigned char kBackspace = 0x08;
constexpr unsigned char kTab = 0x09;
constexpr unsigned char kLineFeed = 0x0A;
constexpr unsigned char kFormFeed = 0x0C;
constexpr unsigned char kCarriageReturn = 0x0D;
constexpr unsigned char kShiftOut = 0x0E;        // double width to the end of the line
constexpr unsigned char kDeviceControl2 = 0x12;  // normal pitch: ends condensed print
constexpr unsigned char kDeviceControl4 = 0x14;  // ends double width
constexpr unsigned char kEscape = 0x1B;          // a printer command follows
constexpr unsigned char kNoBreakSpace = 0xFF;

constexpr int kTabEvery = 8;  // the tab stops a printer starts with
constexpr std::size_t kVerticalTabStops = 16;

// How many parameter bytes follow ESC and each command byte of ESC/P, the command set of Epson's
// dot-matrix printers and of most others; a command not listed has none. The commands whose
// length the parameters give (bit images, ESC ( ...) and the tab settings, which end with NUL,
// are taken apart in PrinterModel::command().
constexpr std::array<std::uint8_t, 256> kParameterBytes = [] {
    std::array<std::uint8_t, 256> count{};
    const auto set = [&count](std::string_view codes, std::uint8_t bytes) {
        for (char code : codes) count[static_cast<unsigned char>(code)] = bytes;
    };
    set("\x19 !+-/3ACIJNQRSUWabijklmpqrstwx", 1);
    set("$?\\cefKLYZ", 2);
    set("(*:X", 3);
    return count;
}();

// What each byte leaves on the paper.
PrinterModel::Ink inkOf(unsigned char byte) {
    using Ink = PrinterModel::Ink;
    static const std::array<Ink, 256> kInk = [] {
        std::array<Ink, 256> ink{};
        for (int each = 0; each < 0x100; ++each) {
            const auto b = static_cast<unsigned char>(each);
            ink[b] = b == ' ' || b == kNoBreakSpace    ? Ink::None
                     : box::isLine(b)                  ? Ink::Line
                     : box::blockArea(b, {0, 0, 1, 1}) ? Ink::Block
                                                       : Ink::Glyph;
        }
        return ink;
    }();
    return kInk[byte];
}

}  // namespace

PrinterModel::PrinterModel(int linesPerPage, BlankPages blank, Marks& marks)
    : linesPerPage_(linesPerPage), blankPages_(blank), marks_(marks) {
    resetPrinter();
}

void PrinterModel::resetPrinter() {
    doubleWidth_ = false;
    wide_ = false;
    for (std::size_t i = 0; i < kTabStops; ++i) tabStops_[i] = kTabEvery * static_cast<int>(i + 1);
    tabStopCount_ = kTabStops;
}

// TAB: on to the next tab stop; without one to the right of the carriage inside the line, the
// carriage stays where it is. Tab stops count in normal columns, double width or not.
void PrinterModel::tab() {
    for (std::size_t i = 0; i < tabStopCount_; ++i) {
        if (tabStops_[i] >= kColumns) return;
        if (tabStops_[i] > column_) {
            column_ = tabStops_[i];
            return;
        }
    }
}

void PrinterModel::takeCommand(unsigned char byte) {
    switch (step_) {
        case Step::Code:
            code_ = byte;
            parametersTaken_ = 0;
            parametersWanted_ = kParameterBytes[byte];
            if (code_ == 'D') {
                step_ = Step::TabStops;
                tabStopCount_ = 0;
            } else if (code_ == 'B') {
                step_ = Step::VerticalTabStops;
                stopsTaken_ = 0;
            } else if (parametersWanted_ > 0) {
                step_ = Step::Parameters;
            } else {
                command();
            }
            return;
        case Step::Parameters:
            parameters_[parametersTaken_++] = byte;
            if (parametersTaken_ == parametersWanted_) command();
            return;
        case Step::Data:
            if (--dataLeft_ <= 0) step_ = Step::None;
            return;
        case Step::TabStops:
            // Up to 32 columns in ascending order, ended by NUL; a column not beyond the one
            // before ends the list and is taken as the data it is.
            if (byte == 0) {
                step_ = Step::None;
            } else if (tabStopCount_ > 0 && byte <= tabStops_[tabStopCount_ - 1]) {
                step_ = Step::None;
                take(byte);
            } else {
                tabStops_[tabStopCount_++] = byte;
                if (tabStopCount_ == kTabStops) step_ = Step::None;
            }
            return;
        case Step::VerticalTabStops:  // lines, which do not move this printer: taken and dropped
            if (byte == 0 || ++stopsTaken_ == kVerticalTabStops) step_ = Step::None;
            return;
        case Step::None: return;
    }
}

// A command whose parameters are all in. Those that change what is printed here take effect;
// the others (line spacing, type styles, margins, character sets, ...) leave the page as it is.
void PrinterModel::command() {
    step_ = Step::None;
    const auto number = [&](std::size_t low) { return parameters_[low] + 256LL * parameters_[low + 1]; };
    const auto onOff = [&](bool& mode) {
        if (parameters_[0] == 0 || parameters_[0] == '0') mode = false;
        if (parameters_[0] == 1 || parameters_[0] == '1') mode = true;
    };
    switch (code_) {
        case '@': resetPrinter(); break;
        case kShiftOut: doubleWidth_ = true; break;
        case 'W': onOff(wide_); break;
        case '!': wide_ = (parameters_[0] & 0x20) != 0; break;
        case 'C':  // ESC C n: the page length in lines; ESC C NUL n: in inches
            if (parameters_[0] == 0 && parametersWanted_ == 1) {
                parametersWanted_ = 2;
                step_ = Step::Parameters;
            }
            break;
        case 'b':  // ESC b channel, then the stops of that channel
            step_ = Step::VerticalTabStops;
            stopsTaken_ = 0;
            break;
        case 'K':
        case 'L':
        case 'Y':
        case 'Z': dataLeft_ = number(0); break;  // a bit image: one byte a column
        case '*': {                              // ESC * m nL nH: the mode m sets the bytes a column
            const long long bytesPerColumn = parameters_[0] < 32 ? 1 : parameters_[0] < 64 ? 3 : 6;
            dataLeft_ = bytesPerColumn * number(1);
            break;
        }
        case '(': dataLeft_ = number(1); break;  // ESC ( c nL nH: nL + 256 nH bytes follow
        default: break;
    }
    if (dataLeft_ > 0) step_ = Step::Data;
}

void PrinterModel::take(unsigned char byte) {
    if (step_ != Step::None) {
        takeCommand(byte);
        return;
    }
    switch (byte) {
        case kEscape: step_ = Step::Code; break;
        case kTab: tab(); break;
        case kCarriageReturn: column_ = 0; break;
        case kLineFeed: lineFeed(); break;
        case kFormFeed:
            endPage();
            line_ = 0;
            column_ = 0;
            doubleWidth_ = false;
            break;
        case kShiftOut: doubleWidth_ = true; break;
        case kDeviceControl4: doubleWidth_ = false; break;
        case kDeviceControl2: break;  // normal pitch is the only pitch printed here
        case kBackspace: column_ = std::max(0, column_ - width()); break;
        default:
            if (byte >= 0x20) print(byte);  // other control bytes move nothing and print nothing
            break;
    }
}

void PrinterModel::print(unsigned char byte) {
    if (column_ + width() > kColumns) {  // the line is full: the printer goes on at the next one
        column_ = 0;
        lineFeed();
    }
    const int width = this->width();
    const int at = column_;
    column_ += width;
    const Ink ink = inkOf(byte);
    if (ink == Ink::None) return;

    if (line_ >= linesPerPage_ && blankPages_ == BlankPages::LeftOut) {
        // Past the foot of the paper: on the next sheet; the blank ones in between are left out.
        endPage();
        line_ %= linesPerPage_;
    }
    while (line_ >= linesPerPage_) {  // past the foot of the paper: on the next sheet
        endPage();
        line_ -= linesPerPage_;
    }
    if (printed_ >= kMarksPerPage) return;
    ++printed_;
    inked_ = true;
    printed_ += marks_.print({byte, ink, line_, at, width, kMarksPerPage - printed_});
}

void PrinterModel::endPage() {
    if (!inked_ && blankPages_ == BlankPages::LeftOut) return;
    marks_.endPage();
    ++finishedPages_;
    inked_ = false;
    printed_ = 0;
}
