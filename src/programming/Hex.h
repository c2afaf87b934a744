#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ruzor {

// The class of each character code in a typed byte text: values 0..15 are hexadecimal digits
// with that value; the two others are named here.
enum CharacterClass : std::uint8_t {
    ccSeparator = 0x10,
    ccEnd = 0x11,
};

// Digits in both cases; line feed, carriage return, space, ",", "-" and "." separate bytes;
// every other code (NUL, "/", all codes 0x80..0xFF among them) ends the text.
inline constexpr std::array<std::uint8_t, 256> CharClass = [] {
    std::array<std::uint8_t, 256> classes {};
    classes.fill(ccEnd);
    for (int digit = 0; digit < 10; ++digit)
        classes['0' + digit] = static_cast<std::uint8_t>(digit);
    for (int digit = 0; digit < 6; ++digit) {
        classes['A' + digit] = static_cast<std::uint8_t>(10 + digit);
        classes['a' + digit] = static_cast<std::uint8_t>(10 + digit);
    }
    for (char separator : {'\n', '\r', ' ', ',', '-', '.'})
        classes[static_cast<unsigned char>(separator)] = ccSeparator;
    return classes;
}();

// Reads hexadecimal bytes from text into out, which it zero-fills first, and returns how many
// bytes it read (at most out.size()). A byte counts from its first digit: one digit followed by
// a separator or the end is that digit's value, and a third digit in a row begins the next
// byte. Reading stops at the end of the text, at any character that ends a text, or once out is
// full; the rest of the text is not looked at.
[[nodiscard]] std::size_t ParseHex(std::string_view text, std::span<std::uint8_t> out);

// Two capital hexadecimal digits per byte, dot-separated: "0A.1B.FF"; or with another
// separator, none at all among them: "0A1BFF".
[[nodiscard]] std::string FormatHexBytes(std::span<const std::uint8_t> bytes,
                                         std::string_view separator = ".");

// A number in capital hexadecimal digits, as many as it takes but at least minimumDigits, with
// leading zeros: FormatHexNumber(value, 4) prints as "%4.4X" does.
[[nodiscard]] std::string FormatHexNumber(unsigned value, std::size_t minimumDigits);

} // namespace ruzor
