// Every error the run can stop with, by name: the number and the text the error stop shows. And the
// place in the program that raised an error, which the error stop shows as its address.
#pragma once

#include <string>
#include <string_view>
#include <version>
#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

struct Error {
    int number;
    std::string_view text;
    friend constexpr bool operator==(const Error& a, const Error& b) { return a.number == b.number; }
};

namespace errors {

// clang-format off
inline constexpr Error kIllegalFunctionCall{5, "Illegal function call"};  // an argument out of range
inline constexpr Error kOverflow{6, "Overflow"};                          // a number too large for an integer
inline constexpr Error kDeviceTimeout{24, "Device timeout"};              // the printer is not ready
inline constexpr Error kDeviceFault{25, "Device fault"};                  // the printer reports a fault
inline constexpr Error kOutOfPaper{27, "Out of paper"};                   // the printer is out of paper
inline constexpr Error kDeviceIoError{57, "Device I/O error"};            // any other printer failure
inline constexpr Error kDeviceUnavailable{68, "Device unavailable"};      // no printer, or it cannot be written
// clang-format on

}  // namespace errors

// Where an error was raised: std::source_location where the standard library has it. Where it has
// not (clang before 15 on libstdc++ 12, as clang-tidy and the fuzzing build use it), the same file
// name and line from the compiler; as a default argument, both name the place of the call.
#if defined(__cpp_lib_source_location)
using RaisedAt = std::source_location;
#else
class RaisedAt {
   public:
    static constexpr RaisedAt current(const char* file = __builtin_FILE(),
                                      unsigned line = __builtin_LINE()) noexcept {
        RaisedAt place;
        place.file_ = file;
        place.line_ = line;
        return place;
    }
    constexpr const char* file_name() const noexcept { return file_; }
    constexpr unsigned line() const noexcept { return line_; }

   private:
    const char* file_ = "";
    unsigned line_ = 0;
};
#endif

// The base name of the raising place's source file, which its address is made of.
std::string_view sourceName(const RaisedAt& where);
// The address the error stop shows for a raising place: segment:offset, four upper-case
// hexadecimal digits each, a hash of its source file's base name (the directories of `file` left
// out) and its line.
std::string errorAddress(std::string_view file, unsigned line);
std::string errorAddress(const RaisedAt& where);
