#include "Journal.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QHash>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>
#include <initializer_list>
#include <vector>

namespace ruzor {

namespace {

void AppendField(QByteArray &text, const QByteArray &value)
{
    text += '|';
    text += QByteArray::number(value.size());
    text += ':';
    text += value;
}

void AppendField(QByteArray &text, const QVariant &value)
{
    if (value.isNull()) {
        text += "|-";
        return;
    }
    AppendField(text, value.toString().toUtf8());
}

} // namespace

QString ChainStart()
{
    return QString(64, QLatin1Char('0'));
}

QString RowHash(const JournalRow &row)
{
    QByteArray text = "ruzor-journal-1";
    text.reserve(256);
    AppendField(text, QByteArray::number(row.Seq));
    AppendField(text, row.ChangedAt.toUtf8());
    AppendField(text, row.ChangedBy.toUtf8());
    AppendField(text, QByteArray::number(row.Entry));
    AppendField(text, row.Kind.toUtf8());
    for (const QVariant *field : {&row.Time, &row.Station, &row.Operator, &row.Uid, &row.Operation,
                                  &row.Facility, &row.Code, &row.Mask})
        AppendField(text, *field);
    AppendField(text, row.Outcome.toUtf8());
    AppendField(text, row.Detail.toUtf8());
    AppendField(text, row.Prev.toLatin1());
    return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex());
}

} // namespace ruzor

namespace ruzor {

namespace {

// What verify says of a journal, in the program's language.
class JournalText
{
    Q_DECLARE_TR_FUNCTIONS(JournalText)
};

// What an entry holds, in a word the size of a pointer for each half: the fields it was opened
// with, and its outcome and detail as last changed. The seed is the process's own, so that no
// one can make an entry whose word equals another's.
struct EntryState
{
    std::int64_t Entry = 0;
    std::int64_t Seq = 0;
    std::size_t Fields = 0;
    std::size_t Outcome = 0;
};

std::size_t HashFields(std::initializer_list<QVariant> fields)
{
    QByteArray text;
    for (const QVariant &field : fields) {
        if (field.isNull()) {
            text += "|-";
        } else {
            const QByteArray bytes = field.toString().toUtf8();
            text += '|' + QByteArray::number(bytes.size()) + ':' + bytes;
        }
    }
    return qHash(text, QHashSeed::globalSeed());
}

void Broken(JournalVerdict &verdict, JournalBreak kind, std::int64_t seq, std::int64_t entry,
            const QString &reason)
{
    verdict.Break = kind;
    verdict.BreakSeq = seq;
    verdict.BreakEntry = entry;
    verdict.Reason = reason.toStdString();
}

} // namespace

JournalRow JournalRowAt(const QSqlQuery &query)
{
    JournalRow row;
    row.Seq = query.value(0).toLongLong();
    row.ChangedAt = query.value(1).toString();
    row.ChangedBy = query.value(2).toString();
    row.Entry = query.value(3).toLongLong();
    row.Kind = query.value(4).toString();
    QVariant *const fields[] = {&row.Time,      &row.Station,  &row.Operator, &row.Uid,
                                &row.Operation, &row.Facility, &row.Code,     &row.Mask};
    int column = 5;
    for (QVariant *field : fields) {
        *field = query.isNull(column) ? QVariant() : QVariant(query.value(column).toString());
        ++column;
    }
    row.Outcome = query.value(13).toString();
    row.Detail = query.value(14).toString();
    row.Prev = query.value(15).toString();
    row.Hash = query.value(16).toString();
    return row;
}

JournalVerdict VerifyJournal(QSqlDatabase &database, bool server, const JournalHead *checkpoint)
{
    JournalVerdict verdict;
    QSqlQuery query(database);
    const auto failed = [&] {
        verdict.Problem = query.lastError().text().simplified().toStdString();
        query.finish();
        (void)query.exec(QStringLiteral("ROLLBACK"));
        return verdict;
    };
    // One snapshot for the journal and the entries; a long register takes longer than a look-up
    // is given on a server.
    if (!query.exec(server ? QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ")
                           : QStringLiteral("BEGIN"))
        || (server && !query.exec(QStringLiteral("SET LOCAL statement_timeout = 0"))))
        return failed();
    if (!query.exec(QStringLiteral("SELECT identity FROM register_identity")) || !query.next())
        return failed();
    verdict.Head.Identity = query.value(0).toString();
    query.finish();
    if (checkpoint && checkpoint->Identity != verdict.Head.Identity) {
        Broken(verdict, JournalBreak::jbOtherRegister, 0, 0,
               JournalText::tr("this register is %1, the checkpoint was taken of %2")
                       .arg(verdict.Head.Identity, checkpoint->Identity));
    }

    std::vector<EntryState> opened;
    std::vector<EntryState> settled;
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT %1 FROM journal ORDER BY seq").arg(JournalColumns)))
        return failed();
    QString previous = ChainStart();
    std::int64_t expected = 1;
    while (verdict.Break == JournalBreak::jbNone && query.next()) {
        const JournalRow row = JournalRowAt(query);
        ++verdict.Rows;
        if (row.Seq != expected) {
            Broken(verdict, JournalBreak::jbSequenceMissing, expected, row.Entry,
                   JournalText::tr("row %1 is missing: the row after %2 is %3")
                           .arg(expected)
                           .arg(expected - 1)
                           .arg(row.Seq));
        } else if (RowHash(row) != row.Hash) {
            Broken(verdict, JournalBreak::jbContentChanged, row.Seq, row.Entry,
                   JournalText::tr("row %1 was changed: its fields are not those its hash was made "
                                   "over")
                           .arg(row.Seq));
        } else if (row.Prev != previous) {
            Broken(verdict, JournalBreak::jbPreviousHash, row.Seq, row.Entry,
                   JournalText::tr("row %1 does not follow row %2: the hash it names before it is "
                                   "not that row's")
                           .arg(row.Seq)
                           .arg(row.Seq - 1));
        }
        if (verdict.Break != JournalBreak::jbNone)
            break;
        const std::size_t outcome = HashFields({row.Outcome, row.Detail});
        if (row.Kind == QStringLiteral("open")) {
            opened.push_back({row.Entry, row.Seq,
                              HashFields({QVariant::fromValue<qint64>(row.Entry), row.Time,
                                          row.Station, row.Operator, row.Uid, row.Operation,
                                          row.Facility, row.Code, row.Mask}),
                              outcome});
        } else {
            settled.push_back({row.Entry, row.Seq, 0, outcome});
        }
        previous = row.Hash;
        verdict.Head.Seq = row.Seq;
        verdict.Head.Hash = row.Hash;
        verdict.Head.ChangedAt = row.ChangedAt;
        ++expected;
    }
    if (query.lastError().isValid())
        return failed();
    query.finish();
    if (verdict.Break == JournalBreak::jbNone && checkpoint
        && (verdict.Head.Seq < checkpoint->Seq)) {
        Broken(verdict, JournalBreak::jbBeforeCheckpoint, verdict.Head.Seq + 1, 0,
               JournalText::tr("the register ends at row %1, before the checkpoint's row %2")
                       .arg(verdict.Head.Seq)
                       .arg(checkpoint->Seq));
    }
    if (verdict.Break == JournalBreak::jbNone && checkpoint) {
        QVariant hash;
        QSqlQuery at(database);
        if (!at.prepare(QStringLiteral("SELECT hash FROM journal WHERE seq = ?")))
            return failed();
        at.addBindValue(QVariant::fromValue<qint64>(checkpoint->Seq));
        if (!at.exec())
            return failed();
        if (!at.next() || at.value(0).toString() != checkpoint->Hash) {
            Broken(verdict, JournalBreak::jbBeforeCheckpoint, checkpoint->Seq, 0,
                   JournalText::tr("row %1 is not the checkpoint's row: the register was rolled "
                                   "back or rewritten")
                           .arg(checkpoint->Seq));
        }
    }

    if (verdict.Break != JournalBreak::jbNone) {
        (void)query.exec(QStringLiteral("ROLLBACK"));
        return verdict;
    }

    // The entries by the journal: each opened once, settled at most once and only after it was
    // opened pending; compared in the order of their ids with the entries as they are.
    const auto byEntry = [](const EntryState &one, const EntryState &other) {
        return one.Entry < other.Entry;
    };
    std::sort(opened.begin(), opened.end(), byEntry);
    std::sort(settled.begin(), settled.end(), byEntry);
    std::int64_t derivedSeq = 0;
    std::int64_t derivedEntry = 0;
    QString derivedReason;
    const auto differs = [&](std::int64_t seq, std::int64_t entry, const QString &reason) {
        const bool earlier = derivedReason.isEmpty()
                || (seq != 0 && (derivedSeq == 0 || seq < derivedSeq))
                || (seq == 0 && derivedSeq == 0 && entry < derivedEntry);
        if (earlier) {
            derivedSeq = seq;
            derivedEntry = entry;
            derivedReason = reason;
        }
    };
    std::size_t settle = 0;
    for (std::size_t at = 0; at < opened.size(); ++at) {
        EntryState &state = opened[at];
        if (at > 0 && opened[at - 1].Entry == state.Entry) {
            differs(state.Seq, state.Entry,
                    JournalText::tr("row %1 opens entry %2 a second time")
                            .arg(state.Seq)
                            .arg(state.Entry));
        }
        while (settle < settled.size() && settled[settle].Entry < state.Entry) {
            differs(settled[settle].Seq, settled[settle].Entry,
                    JournalText::tr("row %1 settles entry %2, which no row opened")
                            .arg(settled[settle].Seq)
                            .arg(settled[settle].Entry));
            ++settle;
        }
        bool first = true;
        while (settle < settled.size() && settled[settle].Entry == state.Entry) {
            const EntryState &change = settled[settle++];
            if (!first || change.Seq < state.Seq) {
                differs(change.Seq, change.Entry,
                        JournalText::tr("row %1 settles entry %2 again, or before it was opened")
                                .arg(change.Seq)
                                .arg(change.Entry));
            }
            first = false;
            state.Outcome = change.Outcome;
            state.Seq = change.Seq;
        }
    }
    for (; settle < settled.size(); ++settle) {
        differs(settled[settle].Seq, settled[settle].Entry,
                JournalText::tr("row %1 settles entry %2, which no row opened")
                        .arg(settled[settle].Seq)
                        .arg(settled[settle].Entry));
    }
    settled.clear();
    settled.shrink_to_fit();

    if (!query.exec(QStringLiteral("SELECT id, time, station, operator, uid, operation, facility, "
                                   "code, mask, outcome, detail FROM entries ORDER BY id")))
        return failed();
    std::size_t next = 0;
    while (query.next()) {
        const std::int64_t id = query.value(0).toLongLong();
        ++verdict.Entries;
        while (next < opened.size() && opened[next].Entry < id) {
            differs(opened[next].Seq, opened[next].Entry,
                    JournalText::tr("entry %1, which row %2 made, is missing from the entries")
                            .arg(opened[next].Entry)
                            .arg(opened[next].Seq));
            ++next;
        }
        if (next == opened.size() || opened[next].Entry != id) {
            differs(0, id, JournalText::tr("entry %1 is in no row of the journal").arg(id));
            continue;
        }
        const EntryState &state = opened[next++];
        const auto field = [&](int column) {
            return query.isNull(column) ? QVariant() : QVariant(query.value(column).toString());
        };
        const bool same = state.Fields
                        == HashFields({field(0), field(1), field(2), field(3), field(4), field(5),
                                       field(6), field(7), field(8)})
                && state.Outcome == HashFields({field(9), field(10)});
        if (!same) {
            differs(state.Seq, id,
                    JournalText::tr("entry %1 is not what the journal makes it (its last row is "
                                    "%2)")
                            .arg(id)
                            .arg(state.Seq));
        }
    }
    if (query.lastError().isValid())
        return failed();
    query.finish();
    for (; next < opened.size(); ++next) {
        differs(opened[next].Seq, opened[next].Entry,
                JournalText::tr("entry %1, which row %2 made, is missing from the entries")
                        .arg(opened[next].Entry)
                        .arg(opened[next].Seq));
    }
    if (!query.exec(QStringLiteral("COMMIT")))
        return failed();
    if (verdict.Break == JournalBreak::jbNone && !derivedReason.isEmpty())
        Broken(verdict, JournalBreak::jbDerivedState, derivedSeq, derivedEntry, derivedReason);
    return verdict;
}

} // namespace ruzor
