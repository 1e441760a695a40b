// Code page 437, the PC's character set. Every text of the program is a string of these bytes.
// Texts are written in the source as the UTF-8 the screen shows ("╔═══"_cp) and converted at compile time.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace cp437 {

// The glyph of every byte, as a Unicode code point.
// clang-format off
inline constexpr std::array<char32_t, 256> kGlyphs = {
    U' ',     U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',
    U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',
    U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',
    U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC',
    U' ', U'!', U'"', U'#', U'$', U'%', U'&', U'\'', U'(', U')', U'*', U'+', U',', U'-', U'.', U'/',
    U'0', U'1', U'2', U'3', U'4', U'5', U'6', U'7', U'8', U'9', U':', U';', U'<', U'=', U'>', U'?',
    U'@', U'A', U'B', U'C', U'D', U'E', U'F', U'G', U'H', U'I', U'J', U'K', U'L', U'M', U'N', U'O',
    U'P', U'Q', U'R', U'S', U'T', U'U', U'V', U'W', U'X', U'Y', U'Z', U'[', U'\\', U']', U'^', U'_',
    U'`', U'a', U'b', U'c', U'd', U'e', U'f', U'g', U'h', U'i', U'j', U'k', U'l', U'm', U'n', U'o',
    U'p', U'q', U'r', U's', U't', U'u', U'v', U'w', U'x', U'y', U'z', U'{', U'|', U'}', U'~', U'\u2302',
    U'\u00C7', U'\u00FC', U'\u00E9', U'\u00E2', U'\u00E4', U'\u00E0', U'\u00E5', U'\u00E7',
    U'\u00EA', U'\u00EB', U'\u00E8', U'\u00EF', U'\u00EE', U'\u00EC', U'\u00C4', U'\u00C5',
    U'\u00C9', U'\u00E6', U'\u00C6', U'\u00F4', U'\u00F6', U'\u00F2', U'\u00FB', U'\u00F9',
    U'\u00FF', U'\u00D6', U'\u00DC', U'\u00A2', U'\u00A3', U'\u00A5', U'\u20A7', U'\u0192',
    U'\u00E1', U'\u00ED', U'\u00F3', U'\u00FA', U'\u00F1', U'\u00D1', U'\u00AA', U'\u00BA',
    U'\u00BF', U'\u2310', U'\u00AC', U'\u00BD', U'\u00BC', U'\u00A1', U'\u00AB', U'\u00BB',
    U'\u2591', U'\u2592', U'\u2593', U'\u2502', U'\u2524', U'\u2561', U'\u2562', U'\u2556',
    U'\u2555', U'\u2563', U'\u2551', U'\u2557', U'\u255D', U'\u255C', U'\u255B', U'\u2510',
    U'\u2514', U'\u2534', U'\u252C', U'\u251C', U'\u2500', U'\u253C', U'\u255E', U'\u255F',
    U'\u255A', U'\u2554', U'\u2569', U'\u2566', U'\u2560', U'\u2550', U'\u256C', U'\u2567',
    U'\u2568', U'\u2564', U'\u2565', U'\u2559', U'\u2558', U'\u2552', U'\u2553', U'\u256B',
    U'\u256A', U'\u2518', U'\u250C', U'\u2588', U'\u2584', U'\u258C', U'\u2590', U'\u2580',
    U'\u03B1', U'\u00DF', U'\u0393', U'\u03C0', U'\u03A3', U'\u03C3', U'\u00B5', U'\u03C4',
    U'\u03A6', U'\u0398', U'\u03A9', U'\u03B4', U'\u221E', U'\u03C6', U'\u03B5', U'\u2229',
    U'\u2261', U'\u00B1', U'\u2265', U'\u2264', U'\u2320', U'\u2321', U'\u00F7', U'\u2248',
    U'\u00B0', U'\u2219', U'\u00B7', U'\u221A', U'\u207F', U'\u00B2', U'\u25A0', U'\u00A0',
};
// clang-format on

// The byte that shows a code point, or -1 where code page 437 has none. Printable bytes win over
// the control-code glyphs, so U' ' is 0x20.
constexpr int byteFor(char32_t cp) {
    for (int b = 32; b < 256; ++b)
        if (kGlyphs[static_cast<std::size_t>(b)] == cp) return b;
    for (int b = 1; b < 32; ++b)
        if (kGlyphs[static_cast<std::size_t>(b)] == cp) return b;
    return -1;
}

// Decodes one UTF-8 sequence starting at s[i]; advances i. Returns U'\uFFFD' for a malformed one.
constexpr char32_t decodeUtf8(std::string_view s, std::size_t& i) {
    const auto lead = static_cast<unsigned char>(s[i++]);
    if (lead < 0x80) return lead;
    int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : -1;
    if (extra < 0) return U'\uFFFD';
    char32_t cp = lead & (0x3F >> extra);
    for (; extra > 0; --extra) {
        if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return U'\uFFFD';
        cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
    }
    return cp;
}

// A UTF-8 string literal, usable as a template argument.
template <std::size_t N>
struct Utf8Literal {
    char text[N]{};
    consteval Utf8Literal(const char (&s)[N]) {
        for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
    }
    constexpr std::string_view view() const { return {text, N - 1}; }
};

template <Utf8Literal S>
consteval std::size_t encodedLength() {
    std::size_t n = 0;
    for (std::size_t i = 0; i < S.view().size(); ++n) decodeUtf8(S.view(), i);
    return n;
}

template <Utf8Literal S>
consteval std::array<char, encodedLength<S>()> encode() {
    std::array<char, encodedLength<S>()> out{};
    std::size_t n = 0;
    for (std::size_t i = 0; i < S.view().size();) {
        const int b = byteFor(decodeUtf8(S.view(), i));
        if (b < 0) throw "character without a code page 437 byte";  // a compile error in a consteval context
        out[n++] = static_cast<char>(b);
    }
    return out;
}

template <Utf8Literal S>
inline constexpr auto kEncoded = encode<S>();

// Appends a code point of the glyph table (all below U+10000) as UTF-8.
void appendUtf8(std::string& out, char32_t cp);
// Converts code page 437 bytes to UTF-8, for the terminal and for tests that read the screen.
std::string toUtf8(std::string_view bytes);
// Converts UTF-8 to code page 437 bytes; a character without a byte becomes '?'.
std::string fromUtf8(std::string_view utf8);

}  // namespace cp437

// "╔══╗"_cp is the code page 437 text of the glyphs written, converted at compile time.
template <cp437::Utf8Literal S>
constexpr std::string_view operator""_cp() {
    return {cp437::kEncoded<S>.data(), cp437::kEncoded<S>.size()};
}
