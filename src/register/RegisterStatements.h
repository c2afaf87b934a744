#pragma once

#include "SqlRegister.h"

#include <QString>
#include <QVariantList>

#include <cstddef>
#include <cstdint>

namespace ruzor {

// A statement and the values bound to its placeholders, in order.
struct BoundStatement
{
    QString Sql;
    QVariantList Values;
};

// The look-ups the register makes, as it makes them. Each finds its entries through an index,
// so that it costs the same in a register of a million entries as in a new one.

// The columns a look-up selects, as EntryAt reads them; the run after them, where asked for.
inline constexpr auto EntryColumns = "id, time, station, operator, uid, operation, facility, "
                                     "code, mask, outcome, detail";

// The working entries by which cards may hold the number, oldest first: uid, time and id of each.
[[nodiscard]] BoundStatement HoldersStatement(std::int32_t facility, std::uint16_t code);
// The lost entries of the card for the number since its entry afterId.
[[nodiscard]] BoundStatement LostSinceStatement(const QString &uid, std::int32_t facility,
                                                std::uint16_t code, RegisterEntryId afterId);
// The card's latest done entry other than a lost mark.
[[nodiscard]] BoundStatement CardLatestStatement(const QString &uid);
// The card's latest lost mark since its entry afterId.
[[nodiscard]] BoundStatement CardLostStatement(const QString &uid, RegisterEntryId afterId);
// The card's pending entries, oldest first, with the run of each after the entry's columns.
[[nodiscard]] BoundStatement CardPendingStatement(const QString &uid);
// The entries the filter takes, in the order asked, at most limit of them (0: all).
[[nodiscard]] BoundStatement ListingStatement(const RegisterFilter &filter, ListingOrder order,
                                              std::size_t limit);

// UIDs are kept in capitals, so that a look-up in any case finds them.
[[nodiscard]] QString NormalUid(const std::string &uid);

} // namespace ruzor
