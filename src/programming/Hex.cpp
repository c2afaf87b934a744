/*
 * Converts between typed hexadecimal text and bytes. ParseHex is lenient and reports no errors: it
 * pairs digits as it meets them, so "1AB.5" gives 1A, 0B and 05, and the caller learns only the
 * count. FormatHexBytes builds its text from FormatHexNumber, two digits a byte.
 */
#include "Hex.h"

#include <algorithm>

namespace ruzor {

std::size_t ParseHex(std::string_view text, std::span<std::uint8_t> out)
{
    std::fill(out.begin(), out.end(), std::uint8_t {0});
    std::size_t position = 0;
    const auto next = [&]() -> std::uint8_t {
        if (position == text.size())
            return ccEnd;
        // Without the cast, codes from 0x80 up would be negative indexes where char is signed.
        return CharClass[static_cast<unsigned char>(text[position++])];
    };

    std::size_t count = 0;
    while (count < out.size()) {
        const std::uint8_t high = next();
        if (high == ccSeparator)
            continue;
        if (high == ccEnd)
            break;
        // The digit is stored and counted at once, so a separator or the end after it leaves a
        // complete one-digit byte.
        out[count++] = high;
        const std::uint8_t low = next();
        if (low == ccSeparator)
            continue;
        if (low == ccEnd)
            break;
        out[count - 1] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return count;
}

std::string FormatHexNumber(unsigned value, std::size_t minimumDigits)
{
    static constexpr std::string_view Digits = "0123456789ABCDEF";
    std::string text;
    // The body runs once even for 0, which therefore gives "0" and not an empty text.
    do {
        text.insert(text.begin(), Digits[value & 0x0F]);
        value >>= 4;
    } while (value != 0);
    if (text.size() < minimumDigits)
        text.insert(0, minimumDigits - text.size(), '0');
    return text;
}

std::string FormatHexBytes(std::span<const std::uint8_t> bytes, std::string_view separator)
{
    std::string text;
    for (std::uint8_t byte : bytes) {
        if (!text.empty())
            text += separator;
        text += FormatHexNumber(byte, 2);
    }
    return text;
}

} // namespace ruzor
