#include "RegisterStatements.h"

#include <QStringList>

namespace ruzor {

namespace {

QVariant Id(RegisterEntryId id)
{
    return QVariant::fromValue<qint64>(id);
}

} // namespace

QString NormalUid(const std::string &uid)
{
    return QString::fromStdString(uid).toUpper();
}

// A card holds the number by its latest done entry that wrote it as a working card, or by such
// an entry still pending, as a card may carry the number until the entry is settled. A later done
// entry of the card ends its hold, unless it only marks the card as lost.
BoundStatement HoldersStatement(std::int32_t facility, std::uint16_t code)
{
    return {QStringLiteral(
                    "SELECT uid, time, id FROM entries AS e WHERE operation = 'working' AND "
                    "facility = ? AND code = ? AND uid IS NOT NULL AND (outcome = 'pending' OR "
                    "(outcome = 'done' AND NOT EXISTS (SELECT 1 FROM entries AS later WHERE "
                    "later.uid = e.uid AND later.outcome = 'done' AND later.operation <> 'lost' "
                    "AND later.id > e.id))) ORDER BY id"),
            {facility, static_cast<int>(code)}};
}

BoundStatement LostSinceStatement(const QString &uid, std::int32_t facility, std::uint16_t code,
                                  RegisterEntryId afterId)
{
    return {QStringLiteral("SELECT %1 FROM entries WHERE operation = 'lost' AND uid = ? AND "
                           "facility = ? AND code = ? AND id > ? ORDER BY id")
                    .arg(EntryColumns),
            {uid, facility, static_cast<int>(code), Id(afterId)}};
}

BoundStatement CardLatestStatement(const QString &uid)
{
    return {QStringLiteral("SELECT %1 FROM entries WHERE uid = ? AND outcome = 'done' AND "
                           "operation <> 'lost' ORDER BY id DESC LIMIT 1")
                    .arg(EntryColumns),
            {uid}};
}

BoundStatement CardLostStatement(const QString &uid, RegisterEntryId afterId)
{
    return {QStringLiteral("SELECT %1 FROM entries WHERE uid = ? AND operation = 'lost' AND "
                           "id > ? ORDER BY id DESC LIMIT 1")
                    .arg(EntryColumns),
            {uid, Id(afterId)}};
}

BoundStatement CardPendingStatement(const QString &uid)
{
    return {QStringLiteral("SELECT %1, run FROM entries WHERE uid = ? AND outcome = 'pending' "
                           "ORDER BY id")
                    .arg(EntryColumns),
            {uid}};
}

BoundStatement ListingStatement(const RegisterFilter &filter, ListingOrder order, std::size_t limit)
{
    QStringList conditions;
    BoundStatement statement;
    const auto add = [&](const QString &condition, std::initializer_list<QVariant> values) {
        conditions.append(condition);
        for (const QVariant &value : values)
            statement.Values.append(value);
    };
    if (filter.Facility)
        add(QStringLiteral("facility = ?"), {*filter.Facility});
    if (filter.Code)
        add(QStringLiteral("code = ?"), {static_cast<int>(*filter.Code)});
    if (!filter.Uid.empty())
        add(QStringLiteral("uid = ?"), {NormalUid(filter.Uid)});
    if (!filter.UidPrefix.empty()) {
        // The UIDs that start with the prefix are those from it up to the prefix and a letter
        // past every hexadecimal digit: a range of the UIDs' index, in any collation that orders
        // digits before letters.
        const QString prefix = NormalUid(filter.UidPrefix);
        add(QStringLiteral("uid >= ? AND uid < ?"), {prefix, prefix + QLatin1Char('G')});
    }
    if (filter.Since) {
        // The times are ISO 8601 in UTC of one width, so that text order is time order. The
        // entries since then are read in the order they were appended from the first of them,
        // found in the index of times; a station whose clock is behind may have stamped a later
        // entry with an earlier time, which the time condition leaves out. The plus keeps SQLite
        // from looking for the least id in the order of ids, from the register's first entry on.
        const QString since =
                filter.Since->toString(Qt::ISODate) + QStringLiteral("T00:00:00.000Z");
        add(QStringLiteral("id >= (SELECT min(+id) FROM entries WHERE time >= ?) AND time >= ?"),
            {since, since});
    }
    if (filter.After)
        add(QStringLiteral("id > ?"), {Id(*filter.After)});
    if (filter.Before)
        add(QStringLiteral("id < ?"), {Id(*filter.Before)});
    if (!filter.Ids.empty()) {
        QStringList marks;
        for (const RegisterEntryId id : filter.Ids) {
            marks.append(QStringLiteral("?"));
            statement.Values.append(Id(id));
        }
        conditions.append(QStringLiteral("id IN (%1)").arg(marks.join(QStringLiteral(", "))));
    }
    statement.Sql = QStringLiteral("SELECT %1 FROM entries").arg(EntryColumns);
    if (!conditions.isEmpty())
        statement.Sql += QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
    statement.Sql += order == ListingOrder::loNewestFirst ? QStringLiteral(" ORDER BY id DESC")
                                                          : QStringLiteral(" ORDER BY id");
    if (limit != 0) {
        statement.Sql += QStringLiteral(" LIMIT ?");
        statement.Values.append(QVariant::fromValue<qint64>(static_cast<qint64>(limit)));
    }
    return statement;
}

} // namespace ruzor
