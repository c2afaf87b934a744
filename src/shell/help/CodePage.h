#pragma once

#include <cstdint>

namespace ruzor {

// The single-byte Windows code pages that help documents are written in: Cyrillic for the
// Russian text, Western for fonts whose character set says so.
enum class CodePage : std::uint8_t { cpCyrillic1251, cpWestern1252 };

// The character that one byte stands for; U+FFFD for the few bytes a code page leaves unused.
[[nodiscard]] char16_t DecodeByte(CodePage codePage, std::uint8_t byte);

} // namespace ruzor
