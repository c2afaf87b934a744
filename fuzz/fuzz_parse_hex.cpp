// Feeds arbitrary text to the typed byte reader with every output size: it must keep its count
// within the output, zero-fill what it did not reach and read nothing past the text; a larger
// output must only read on, and the bytes it read must come back from their own dotted text.
#include "Hex.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Filled into every output first, so that a byte the reader leaves alone shows.
constexpr std::uint8_t Untouched = 0xA5;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte is the output's size; the text is the rest, ending where the input ends so
    // that a read past it is a read past the fuzzer's buffer.
    const std::size_t count = data[0];
    const std::string_view text(reinterpret_cast<const char *>(data + 1), size - 1);

    std::vector<std::uint8_t> out(count, Untouched);
    const std::size_t read = ruzor::ParseHex(text, out);
    if (read > count)
        __builtin_trap();
    if (std::any_of(out.begin() + static_cast<std::ptrdiff_t>(read), out.end(),
                    [](std::uint8_t byte) { return byte != 0; }))
        __builtin_trap();

    // Every byte takes at least one character, so an output one longer than the text is never
    // filled: the reader stops at the text's own end.
    std::vector<std::uint8_t> whole(text.size() + 1, Untouched);
    const std::size_t readWhole = ruzor::ParseHex(text, whole);
    if (readWhole > text.size() || read != std::min(count, readWhole))
        __builtin_trap();
    if (!std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(read), whole.begin()))
        __builtin_trap();

    const std::span<const std::uint8_t> bytes(out.data(), read);
    const std::string formatted = ruzor::FormatHexBytes(bytes);
    std::vector<std::uint8_t> again(read, Untouched);
    if (ruzor::ParseHex(formatted, again) != read
        || !std::equal(again.begin(), again.end(), bytes.begin()))
        __builtin_trap();
    return 0;
}
