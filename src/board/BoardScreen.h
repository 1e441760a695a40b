// Places on the caller board that the actions share.
#pragma once

#include <string_view>

namespace board {

inline constexpr int kMessageRow = 23;  // messages and typed entries
inline constexpr std::string_view kBlank40 = "                                        ";
inline constexpr std::string_view kBlank38 = "                                      ";

}  // namespace board
