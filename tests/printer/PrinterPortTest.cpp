// The printer channel: bytes unchanged, CR LF line ends, the column count and its line breaks,
// a device that is opened only when the first byte goes out, and failures raised with their place.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <initializer_list>
#include <string_view>

#include "console/TextConsole.h"
#include "cp437/Cp437.h"
#include "printer/PrinterPort.h"
#include "support/RecordingPrinter.h"
#include "support/ScreenText.h"
#include "support/ScriptedTerminal.h"

namespace {

// Each test drives the port and then reads what reached the recording device. The console writes
// to a scripted terminal of its own, so one test can compare the two outputs. The order of the
// members matters: the console is built on the terminal and the port on the device, so both of
// those must be constructed first.
struct PortFixture : testing::Test {
    ScriptedTerminal terminal;
    TextConsole console{terminal};
    RecordingPrinter device;
    PrinterPort port{device};
    // Grows over the whole test until clearBytes() is called, so later checks skip the earlier
    // output with an offset.
    const std::string& sent() const { return device.bytes(); }
};

using PrinterPortTest = PortFixture;

TEST_F(PrinterPortTest, EmptyLineIsCarriageReturnAndLineFeed) {
    port.printLine("");
    EXPECT_EQ(sent(), "\r\n");
    EXPECT_EQ(port.column(), 0);
    EXPECT_EQ(device.opens(), 1);
}

// Each line starts with two control bytes, which are sent but leave the column at 0.
TEST_F(PrinterPortTest, ControlBytesDoNotCountTowardTheWidth) {
    const std::string line(38, '=');
    port.printText("\x12\x0e");
    EXPECT_EQ(port.column(), 0);
    port.printLine(line);
    port.printText("\x12\x0e");
    port.printLine(line);
    EXPECT_EQ(sent(), "\x12\x0e" + line + "\r\n\x12\x0e" + line + "\r\n");
}

// The form feed itself takes no column and does not reset the count of 3 left by "abc"; the line
// end after it does.
TEST_F(PrinterPortTest, FormFeedLineLeavesTheColumnAtZero) {
    port.printText("abc");
    port.printLine("\x0c");
    EXPECT_EQ(sent(), "abc\x0c\r\n");
    EXPECT_EQ(port.column(), 0);
}

// The first text counts to 2 and steps back to 1. Of the next three backspaces only the first
// moves the column, yet all three are sent. After "xy" the carriage return resets the count, so
// "z" leaves it at 1.
TEST_F(PrinterPortTest, ColumnCountsPrintableBytesSinceTheLastCarriageReturn) {
    port.printText("ab\x08");
    EXPECT_EQ(port.column(), 1);
    port.printText("\x08\x08\x08");
    EXPECT_EQ(port.column(), 0) << "a backspace does not go below column 0";
    port.printText("xy\rz");
    EXPECT_EQ(sent(), "ab\x08\x08\x08\x08xy\r\nz") << "a carriage return is followed by a line feed";
    EXPECT_EQ(port.column(), 1);
}

TEST_F(PrinterPortTest, EightiethColumnBreaksTheLine) {
    port.printText(std::string(79, 'a'));
    EXPECT_EQ(port.column(), 79);
    port.printText("b");
    EXPECT_EQ(sent(), std::string(79, 'a') + "b\r\n");
    EXPECT_EQ(port.column(), 0);
    port.printLine(std::string(80, 'c'));
    // Offset 82 skips the first full line, 80 bytes and its CR LF.
    EXPECT_EQ(sent().substr(82), std::string(80, 'c') + "\r\n\r\n") << "the break, then the line end";
    device.clearBytes();
    // The text is longer than a line but starts at column 0, so no break comes before it. The
    // second line holds 20 d and 60 e, 80 columns in 81 bytes because of the SO.
    port.printText(std::string(100, 'd') + "\x0e" + std::string(70, 'e'));  // SO takes no column
    EXPECT_EQ(sent(), std::string(80, 'd') + "\r\n" + std::string(20, 'd') + "\x0e" + std::string(60, 'e') +
                          "\r\n" + std::string(10, 'e'));
    EXPECT_EQ(port.column(), 10);
}

TEST_F(PrinterPortTest, TextThatDoesNotFitTheRestOfTheLineStartsANewOne) {
    port.printText(std::string(70, 'a'));
    port.printText(std::string(10, 'b'));  // exactly the room left: no break before
    EXPECT_EQ(sent(), std::string(70, 'a') + std::string(10, 'b') + "\r\n");
    port.printText(std::string(70, 'a'));
    // 70 + 11 is 81 columns, one too many, so the whole text moves to a new line instead of being
    // split.
    port.printLine(std::string(11, 'b'));
    EXPECT_EQ(sent().substr(82), std::string(70, 'a') + "\r\n" + std::string(11, 'b') + "\r\n");
}

// A control byte anywhere in a text, printed after some columns of another: the bytes and the column
// as the rules give them byte by byte (carriage return followed by line feed, backspace taking a
// column back, other control bytes taking none, the break at the 80th column).
TEST(PrinterPortControlBytes, AreSeenWhereverTheyStandInTheText) {
    const std::string line(" ║abcdefghijklmnopqrstuvwxyz0123456789"_cp);
    // The text with its control byte is 39 bytes long. Starting at column 41 leaves 39 columns, so
    // it still fits, with no break before it.
    for (const int before : {0, 30, 41})
        for (const unsigned char control : std::initializer_list<unsigned char>{8, 12, 13, 14, 18, 31})
            for (std::size_t at = 0; at <= line.size(); ++at) {
                std::string text = line;
                text.insert(at, 1, static_cast<char>(control));
                RecordingPrinter device;
                PrinterPort port{device};
                port.printText(std::string(static_cast<std::size_t>(before), '-'));
                port.printText(text);
                // The rules, byte by byte, from the column the first text left.
                std::string expected(static_cast<std::size_t>(before), '-');
                int column = before;
                // The fit is judged on the byte count, control bytes included, while the column
                // below counts only bytes from 32 up.
                if (text.size() > static_cast<std::size_t>(PrinterPort::kWidth - column)) {
                    expected += "\r\n";
                    column = 0;
                }
                for (const char c : text) {
                    // Without the cast, ║ would be negative where char is signed and would not
                    // count as printable.
                    const auto byte = static_cast<unsigned char>(c);
                    expected += c;
                    if (byte == 13) {
                        expected += '\n';
                        column = 0;
                    } else if (byte == 8) {
                        column = std::max(column - 1, 0);
                    } else if (byte >= 32 && ++column == PrinterPort::kWidth) {
                        expected += "\r\n";
                        column = 0;
                    }
                }
                EXPECT_EQ(device.bytes(), expected) << before << " " << int{control} << " at " << at;
                EXPECT_EQ(port.column(), column) << before << " " << int{control} << " at " << at;
            }
}

TEST_F(PrinterPortTest, PrintUsingHasNoFitRuleButKeepsTheWidth) {
    port.printText(std::string(70, 'a'));
    // The seven fields make 21 columns and only 10 are left. printText would start a new line
    // first; here the first 10 characters fill the line, the break follows, and the other 11 go on
    // the next line.
    port.printUsing(" ## ## ## ## ## ## ##", {1, 2, 3, 4, 5, 6, 7});
    EXPECT_EQ(sent(), std::string(70, 'a') + "  1  2  3 " + "\r\n" + " 4  5  6  7" + "\r\n");
}

TEST_F(PrinterPortTest, PrintUsingPrintsWhatTheScreenPrints) {
    const std::string format = "    :##:##:FS:##:##:  :##:##:FS:##:##:";
    // The halves round away from zero: 2.5 prints as 3 and 74.5 as 75, while 0.4 prints as 0.
    const std::initializer_list<double> values{1, 75, 2.5, 0.4, 16, 30, 61, 74.5};
    port.printUsing(format, values);
    console.printUsing(format, values);
    EXPECT_EQ(sent(), "    : 1:75:FS: 3: 0:  :16:30:FS:61:75:\r\n");
    EXPECT_EQ(rowText(console.screen(), 1), "    : 1:75:FS: 3: 0:  :16:30:FS:61:75:");
}

// Empty text sends no byte and so opens nothing. Later, two prints share one open, and the close
// adds no bytes to "ab" and its line end.
TEST_F(PrinterPortTest, DeviceIsOpenedAtTheFirstByteAndClosedWithoutSendingAnything) {
    port.printText("");
    port.close();
    EXPECT_EQ(device.opens(), 0);
    EXPECT_EQ(device.closes(), 0) << "a printer never opened is not closed";
    port.printText("a");
    port.printLine("b");
    EXPECT_EQ(device.opens(), 1);
    port.close();
    EXPECT_EQ(device.closes(), 1);
    EXPECT_EQ(sent(), "ab\r\n");
}

// The port raises its failures as its own exception, with the error and the place in the port that
// raised it; the program's loop turns that into the error stop.
TEST_F(PrinterPortTest, FailuresAreRaisedWithTheirErrorAndTheirPlace) {
    auto failure = [](auto&& operation) -> PrinterError {
        try {
            operation();
        } catch (const PrinterError& raised) {
            return raised;
        }
        ADD_FAILURE() << "nothing was raised";
        return PrinterError(Error{0, ""});
    };
    device.openError = EBUSY;
    const PrinterError open = failure([&] { port.printLine("a"); });
    device.openError = 0;
    device.failAt = 1;
    device.writeError = ENOSPC;
    const PrinterError write = failure([&] { port.printText("ab"); });
    const PrinterError format = failure([&] { port.printUsing("no field", {1}); });

    EXPECT_EQ(open.error, errors::kDeviceUnavailable);
    EXPECT_EQ(write.error, errors::kOutOfPaper);
    EXPECT_EQ(format.error, errors::kIllegalFunctionCall);
    for (const PrinterError& raised : {open, write, format})
        EXPECT_EQ(sourceName(raised.where), "PrinterPort.cpp") << raised.where.file_name();
    EXPECT_NE(open.where.line(), write.where.line());
    EXPECT_NE(write.where.line(), format.where.line());
    EXPECT_EQ(sent(), "a") << "the byte taken before the failure stays sent";
}

}  // namespace
