// Numbers through "##" fields, as the board and the card sheets print them.
#include <gtest/gtest.h>

#include <vector>

#include "console/PrintUsing.h"

namespace {

std::string using_(std::string_view format, std::vector<double> values) {
    std::string out;
    EXPECT_TRUE(formatUsing(format, values, out));
    return out;
}

TEST(PrintUsing, TwoDigitFieldsRoundHalvesAwayFromZero) {
    // clang-format off
    const std::pair<double, const char*> cases[] = {
        {1, " 1"},     {75, "75"},    {2.5, " 3"},   {0.4, " 0"},       {76.5, "77"},
        {74.5, "75"},  {3.5, " 4"},   {0, " 0"},     {12, "12"},        {100, "%100"},
        {-5, "-5"},    {-0.4, " 0"},  {-10, "%-10"}, {99.5, "%100"},    {2.4999999, " 2"},
        // Beyond the integers that convert exactly, all the digits still come out.
        {999999999999999872.0, "%999999999999999872"}, {1e18, "%1000000000000000000"},
        {-1e20, "%-100000000000000000000"},
        {3.4028234663852886e38, "%340282346638528859811704183484516925440"},
    };
    // clang-format on
    for (const auto& [value, text] : cases) EXPECT_EQ(using_("##", {value}), text) << value;
    EXPECT_EQ(using_("##", {static_cast<double>(2.5f)}), " 3");
}

TEST(PrintUsing, LiteralsStayInPlaceAroundTheFields) {
    const std::string row =
        using_("    :##:##:##:##:##:  :##:##:##:##:##:", {3, 21, 35, 52, 66, 7, 18, 40, 47, 72});
    EXPECT_EQ(row, "    : 3:21:35:52:66:  : 7:18:40:47:72:");
    EXPECT_EQ(row.size(), 38u);
    // The literals after the last field are copied too.
    EXPECT_EQ(using_("[##] end", {5}), "[ 5] end");
    EXPECT_EQ(using_("a##b##c", {1}), "a 1b");  // stops at the next field when values run out
}

TEST(PrintUsing, ValuesBeyondTheFieldsStartTheFormatAgain) {
    EXPECT_EQ(using_("<##>", {1, 2}), "< 1>< 2>");
}

TEST(PrintUsing, AFormatWithoutAFieldIsRefused) {
    std::string out = "kept";
    EXPECT_FALSE(formatUsing("no fields", std::vector<double>{1}, out));
    EXPECT_EQ(out, "kept");
}

// The printer's formatter remembers the fields of the formats it has seen and writes small whole
// numbers in place: whatever the formats and values, and in whatever order they come, its text is
// formatUsing's.
TEST(PrintUsing, TheRememberingFormatterWritesWhatFormatUsingWrites) {
    const std::string row = "    :##:##:##:##:##:  :##:##:##:##:##:";
    const std::string freeRow = "    :##:##:FS:##:##:  :##:##:FS:##:##:";
    const std::vector<std::pair<std::string, std::vector<double>>> cases = {
        {row, {3, 21, 35, 52, 66, 7, 18, 40, 47, 72}},
        {freeRow, {1, 16, 46, 61, 2, 17, 47, 62}},
        {row, {3, 21, 35, 52, 66, 7, 18, 40, 47, 72}},  // both formats known now
        {"[###]", {5}},                                 // a third format: the oldest is forgotten
        {row, {0, 99, 9, 10, 0.5, 1, 2, 3, 4, 5}},      // a half: rounded by formatUsing
        {freeRow, {1, 2, 3}},                           // fewer values than fields
        {"<##>", {1, 2}},                               // the format started again
        {"##", {100}},                                  // does not fit
        {"##", {-1}},
        {"#", {7}},  // a field narrower than two
        {"a##b##c", {}},
        {row, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
    };
    UsingFormatter formatter;
    for (const auto& [format, values] : cases) {
        std::string expected = "kept:";
        ASSERT_TRUE(formatUsing(format, values, expected));
        std::string got = "kept:";
        EXPECT_TRUE(formatter.format(format, values, got));
        EXPECT_EQ(got, expected) << format;
    }
    std::string out = "kept";
    EXPECT_FALSE(formatter.format("no fields", std::vector<double>{1}, out));
    EXPECT_EQ(out, "kept");
}

}  // namespace
