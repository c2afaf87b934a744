#pragma once

// The numbers of working cards: the number as it goes onto a card, and how the register holds it.
// The rule itself, which cards hold a number, lives in the register (CardRegister::Open); the
// card operations open, ask about and settle working entries with what is here.

#include "CardRegister.h"
#include "WorkingBlock.h"

#include <cstdint>
#include <string>

namespace ruzor {

// A working card's number as it goes onto the card: the working block written, and the number
// the card then carries as recognition reads it back, which the register records and holds. Both
// come from one computation, so that the number recorded is the number written: a facility that
// the interface width cuts, or a mask added to it, is recorded as the card carries it.
struct WrittenNumber
{
    CardBlockBytes Block {};
    CardNumber Number;
};

// The number the values make at the interface width; the mask text is read as the create group
// reads it (ParseHex, bytes the text does not reach are 0).
[[nodiscard]] WrittenNumber WrittenNumberOf(std::int32_t facility, std::uint16_t code,
                                            const std::string &maskText, std::uint8_t width);

// "10:500".
[[nodiscard]] std::string NumberText(const CardNumber &number);

// "Номер 10:500 уже выдан карте 0A1B2C3D 2026-12-17 10:15.": the holder's time in the station's
// time zone.
[[nodiscard]] std::string HeldNumberText(const CardNumber &number, const NumberHolder &holder);

// "Карта 0A1B2C3D не содержит номер 90:1, выданный карте с этим UID 2026-12-17 10:15. ...": a card
// whose UID holds a number it does not carry, and what the operator may do.
[[nodiscard]] std::string UidInQuestionText(const std::string &uid, const UidInQuestion &question);

// Whether the card carries the number as the values typed give it.
[[nodiscard]] bool WrittenAsTyped(std::int32_t facility, std::uint16_t code,
                                  const CardNumber &written);

// " Набрано 257:5, на карту записывается 1:5." when the values typed are written as another
// number; empty when the card carries them as typed.
[[nodiscard]] std::string TypedNumberText(std::int32_t facility, std::uint16_t code,
                                          const CardNumber &written);

// The question before a working card takes a number that another card holds; typed is
// TypedNumberText's.
[[nodiscard]] std::string HeldNumberQuestion(const CardNumber &number, const NumberHolder &holder,
                                             const std::string &typed);

} // namespace ruzor
