#pragma once

// The texts that the card operations hand the front ends, each in the language it is written in,
// with %1, %2, ... for the values in it: those written in Russian, which the English translation
// takes (context "Operations"), and those written in English, which the Russian one takes
// (context "Records"). Each list is a file of its own, so that each translation is made from its
// own list.

#include <span>

namespace ruzor {

[[nodiscard]] std::span<const char *const> OperationTexts();
[[nodiscard]] std::span<const char *const> RecordTexts();

} // namespace ruzor
