/*
 * Turns journal rows into a chain of SHA-256 hashes and checks a stored register against it. A
 * row's hash covers its fields and the hash of the row before, so a changed row no longer fits its
 * own hash or the row after it. VerifyJournal reads the journal in order of seq, keeps one small
 * state per opened or settled entry, then walks these states side by side with the entries table.
 * The encoding is made both by RowHash and by the loop in VerifyJournal, and the two must agree
 * byte for byte. SQL failures end in the verdict's Problem, findings in its Break.
 */
#include "Journal.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QHash>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringEncoder>

#include <algorithm>
#include <array>
#include <charconv>
#include <initializer_list>
#include <vector>

namespace ruzor {

namespace {

// The length before the value keeps field borders fixed: "a" and "b" give "|1:a|1:b", while the
// single value "a|1:b" gives "|5:a|1:b". Without it text could move from one field to the next
// under the same hash.
void AppendField(QByteArray &text, const QByteArray &value)
{
    text += '|';
    text += QByteArray::number(value.size());
    text += ':';
    text += value;
}

// A null has a mark of its own, "|-", which no value can give: an empty string gives "|0:". A
// number goes in as its decimal text, 12 as "|2:12".
void AppendField(QByteArray &text, const QVariant &value)
{
    if (value.isNull()) {
        text += "|-";
        return;
    }
    AppendField(text, value.toString().toUtf8());
}

} // namespace

// As long as a SHA-256 in hex, so the first row names a previous hash of the same form as any
// other row; VerifyJournal expects it in row 1.
QString ChainStart()
{
    return QString(64, QLatin1Char('0'));
}

// The order of the fields and the leading tag are part of the hash: a change to either makes the
// rows already stored fail verification. Hash itself is left out, and Prev goes in last, which
// ties the row to the one before it.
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
    // The row that opened the entry, or the row that settled it once VerifyJournal has merged the
    // two.
    std::int64_t Seq = 0;
    // Zero for a settling row: only the opening row's fields are compared with the entry.
    std::size_t Fields = 0;
    std::size_t Outcome = 0;
};

// Encodes columns of the query's current row as the journal encodes fields: "|-" for null, else
// "|", the length in bytes of UTF-8, ":" and the bytes. The same bytes as AppendField makes,
// without the copies of each value that it takes: verify encodes millions of them.
class TColumnEncoder
{
public:
    void Append(QByteArray &text, const QSqlQuery &query, int column)
    {
        if (query.isNull(column)) {
            text += "|-";
            return;
        }
        const QVariant value = query.value(column);
        std::array<char, 24> digits {};
        // Integers are written straight from their digits, giving the same bytes as their text
        // would; 24 characters hold any 64-bit number with its sign, which takes 20 at most.
        if (value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::Int) {
            const auto end =
                    std::to_chars(digits.data(), digits.data() + digits.size(), value.toLongLong())
                            .ptr;
            AppendBytes(text, QByteArrayView(digits.data(), end - digits.data()));
            return;
        }
        const QString string = value.toString();
        // One UTF-16 unit becomes at most three bytes of UTF-8 (a surrogate pair makes four from
        // two units), so a string of 5 units gets 15 bytes of room and the encoder cannot run past
        // the end.
        Scratch.resize(string.size() * 3);
        char *const end = Encoder.appendToBuffer(Scratch.data(), string);
        AppendBytes(text, QByteArrayView(Scratch.data(), end - Scratch.data()));
    }

private:
    static void AppendBytes(QByteArray &text, QByteArrayView bytes)
    {
        std::array<char, 24> length {};
        const auto end =
                std::to_chars(length.data(), length.data() + length.size(), bytes.size()).ptr;
        text += '|';
        text.append(length.data(), end - length.data());
        text += ':';
        text += bytes;
    }

    QStringEncoder Encoder {QStringEncoder::Utf8};
    QByteArray Scratch;
};

// A word for part of an encoding, with the process's seed, so that no one can make an entry whose
// word equals another's.
std::size_t WordOf(std::int64_t entry, QByteArrayView text)
{
    // The entry's id is mixed in, so equal text under two entries gives different words. Words
    // compare only within one process, as the seed changes from one to the next; they must not be
    // stored.
    return qHashMulti(QHashSeed::globalSeed(), entry, text);
}

// Overwrites what the verdict held. The checks after the first run only while Break is jbNone, so
// the earliest break found is the one reported.
void Broken(JournalVerdict &verdict, JournalBreak kind, std::int64_t seq, std::int64_t entry,
            const QString &reason)
{
    verdict.Break = kind;
    verdict.BreakSeq = seq;
    verdict.BreakEntry = entry;
    verdict.Reason = reason.toStdString();
}

} // namespace

// The query must stand on a row, with the 17 journal columns in the order of JournalColumns
// starting at column first; columns before it are the caller's own.
JournalRow JournalRowAt(const QSqlQuery &query, int first)
{
    // Keeps null apart from an empty string, since RowHash encodes the two differently.
    const auto field = [&](int column) {
        return query.isNull(first + column) ? QVariant()
                                            : QVariant(query.value(first + column).toString());
    };
    JournalRow row;
    row.Seq = query.value(first).toLongLong();
    row.ChangedAt = query.value(first + 1).toString();
    row.ChangedBy = query.value(first + 2).toString();
    row.Entry = query.value(first + 3).toLongLong();
    row.Kind = query.value(first + 4).toString();
    row.Time = field(5);
    row.Station = field(6);
    row.Operator = field(7);
    row.Uid = field(8);
    row.Operation = field(9);
    row.Facility = field(10);
    row.Code = field(11);
    row.Mask = field(12);
    row.Outcome = query.value(first + 13).toString();
    row.Detail = query.value(first + 14).toString();
    row.Prev = query.value(first + 15).toString();
    row.Hash = query.value(first + 16).toString();
    return row;
}

// A null checkpoint leaves out the checks against an earlier head. With server set, the
// transaction is opened at repeatable read and its statement time-out is lifted.
JournalVerdict VerifyJournal(QSqlDatabase &database, bool server, const JournalHead *checkpoint)
{
    JournalVerdict verdict;
    QSqlQuery query(database);
    const auto failed = [&] {
        // The error is taken first: the ROLLBACK runs on the same query and replaces it.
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
    // With this break set the row loop below is never entered, and the verdict goes out after the
    // rollback.
    if (checkpoint && checkpoint->Identity != verdict.Head.Identity) {
        Broken(verdict, JournalBreak::jbOtherRegister, 0, 0,
               JournalText::tr("this register is %1, the checkpoint was taken of %2")
                       .arg(verdict.Head.Identity, checkpoint->Identity));
    }

    std::vector<EntryState> opened;
    std::vector<EntryState> settled;
    // Rows already passed need not be kept by the query, which matters for a long journal.
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT %1 FROM journal ORDER BY seq").arg(JournalColumns)))
        return failed();
    QByteArray previous = ChainStart().toLatin1();
    // Rows count from 1 without gaps. If the rows are 1, 2, 4, then 3 is expected when 4 comes,
    // and row 3 is reported missing after row 2.
    std::int64_t expected = 1;
    // One buffer and one hash for every row.
    QByteArray text;
    text.reserve(512);
    TColumnEncoder columns;
    QCryptographicHash sha(QCryptographicHash::Sha256);
    while (verdict.Break == JournalBreak::jbNone && query.next()) {
        const std::int64_t seq = query.value(0).toLongLong();
        const std::int64_t entry = query.value(3).toLongLong();
        // Counts the row that breaks the chain too.
        ++verdict.Rows;
        // The row's encoding, as RowHash makes it; the fields of the entry and its outcome are
        // parts of it.
        text.resize(0);
        text += "ruzor-journal-1";
        for (int column = 0; column < 5; ++column)
            columns.Append(text, query, column);
        // Columns 5 to 12 are the fields that columns 1 to 8 of the entries query repeat, and 13
        // and 14 are outcome and detail. The offsets cut these parts out of the encoding, so
        // nothing is encoded twice.
        const qsizetype fieldsStart = text.size();
        for (int column = 5; column < 13; ++column)
            columns.Append(text, query, column);
        const qsizetype outcomeStart = text.size();
        columns.Append(text, query, 13);
        columns.Append(text, query, 14);
        const qsizetype outcomeEnd = text.size();
        const QByteArray prev = query.value(15).toString().toLatin1();
        text += '|';
        text += QByteArray::number(prev.size());
        text += ':';
        text += prev;
        sha.reset();
        sha.addData(text);
        const QByteArray hash = sha.resultView().toByteArray().toHex();
        const QString stored = query.value(16).toString();
        // The order decides which reason is given: a gap would also make the previous hash wrong,
        // so the sequence is checked first, then the row by itself, then its link.
        if (seq != expected) {
            Broken(verdict, JournalBreak::jbSequenceMissing, expected, entry,
                   JournalText::tr("row %1 is missing: the row after %2 is %3")
                           .arg(expected)
                           .arg(expected - 1)
                           .arg(seq));
        } else if (stored != QLatin1StringView(hash)) {
            Broken(verdict, JournalBreak::jbContentChanged, seq, entry,
                   JournalText::tr("row %1 was changed: its fields are not those its hash was made "
                                   "over")
                           .arg(seq));
        } else if (prev != previous) {
            // The row agrees with its own hash here, but not with its predecessor, as when the row
            // before was rewritten together with its hash.
            Broken(verdict, JournalBreak::jbPreviousHash, seq, entry,
                   JournalText::tr("row %1 does not follow row %2: the hash it names before it is "
                                   "not that row's")
                           .arg(seq)
                           .arg(seq - 1));
        }
        // Leaves before the row is taken over, so Head stays at the last row that passed.
        if (verdict.Break != JournalBreak::jbNone)
            break;
        const std::size_t outcome =
                WordOf(entry, QByteArrayView(text).sliced(outcomeStart, outcomeEnd - outcomeStart));
        // Any kind other than "open" counts as settling. The opening row's outcome is kept too, as
        // it stands for an entry that is never settled.
        if (query.value(4).toString() == QLatin1String("open")) {
            opened.push_back(
                    {entry, seq,
                     WordOf(entry,
                            QByteArrayView(text).sliced(fieldsStart, outcomeStart - fieldsStart)),
                     outcome});
        } else {
            settled.push_back({entry, seq, 0, outcome});
        }
        previous = hash;
        verdict.Head.Seq = seq;
        verdict.Head.ChangedAt = query.value(1).toString();
        ++expected;
    }
    verdict.Head.Hash = QString::fromLatin1(previous);
    // The loop ends both at the last row and on a read error; only the query's error tells a short
    // read from the end of the journal.
    if (query.lastError().isValid())
        return failed();
    query.finish();
    // A register cut off at its end still has a sound chain; only the checkpoint shows the loss.
    // With a checkpoint at row 120 and a last row of 100, the break is put at row 101.
    if (verdict.Break == JournalBreak::jbNone && checkpoint
        && (verdict.Head.Seq < checkpoint->Seq)) {
        Broken(verdict, JournalBreak::jbBeforeCheckpoint, verdict.Head.Seq + 1, 0,
               JournalText::tr("the register ends at row %1, before the checkpoint's row %2")
                       .arg(verdict.Head.Seq)
                       .arg(checkpoint->Seq));
    }
    // A journal rewritten with fresh hashes throughout passes the loop above, but its row at the
    // checkpoint's place then carries another hash.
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

    // After a break the entry states cover only the rows before it, so comparing them with the
    // entries would report differences that mean nothing.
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
    // Keeps one finding, the one with the lowest row. A finding without a row (seq 0) counts only
    // while none with a row is known, and among those the lowest entry wins: after row 9, row 4
    // and entry 2 without a row, row 4 remains.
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
    // Runs through settled once, in step with opened; this needs both sorted by entry.
    std::size_t settle = 0;
    for (std::size_t at = 0; at < opened.size(); ++at) {
        EntryState &state = opened[at];
        // Sorting puts rows that open the same entry next to each other.
        if (at > 0 && opened[at - 1].Entry == state.Entry) {
            differs(state.Seq, state.Entry,
                    JournalText::tr("row %1 opens entry %2 a second time")
                            .arg(state.Seq)
                            .arg(state.Entry));
        }
        // Settling rows with a smaller id than this entry were matched by no opened entry before
        // it.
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
            // The state takes over the settling row: opened in row 5 and settled in row 8, the
            // entry must show the outcome of row 8, and a difference is reported under row 8.
            state.Outcome = change.Outcome;
            state.Seq = change.Seq;
        }
    }
    // What is left has ids above the last opened entry.
    for (; settle < settled.size(); ++settle) {
        differs(settled[settle].Seq, settled[settle].Entry,
                JournalText::tr("row %1 settles entry %2, which no row opened")
                        .arg(settled[settle].Seq)
                        .arg(settled[settle].Entry));
    }
    settled.clear();
    // Clearing alone would keep the memory while the entries are read.
    settled.shrink_to_fit();

    // The columns follow the journal's order and the rows the order of opened: the first makes the
    // encodings comparable, the second lets one pass match the two lists.
    if (!query.exec(QStringLiteral("SELECT id, time, station, operator, uid, operation, facility, "
                                   "code, mask, outcome, detail FROM entries ORDER BY id")))
        return failed();
    std::size_t next = 0;
    while (query.next()) {
        const std::int64_t id = query.value(0).toLongLong();
        ++verdict.Entries;
        // With entries 1, 3, 4 opened and 1, 2, 4 in the table, id 2 is reported as in no row, and
        // at id 4 the state of 3 is passed over and reported missing.
        while (next < opened.size() && opened[next].Entry < id) {
            differs(opened[next].Seq, opened[next].Entry,
                    JournalText::tr("entry %1, which row %2 made, is missing from the entries")
                            .arg(opened[next].Entry)
                            .arg(opened[next].Seq));
            ++next;
        }
        // The state at next stays where it is, since it may belong to a later id.
        if (next == opened.size() || opened[next].Entry != id) {
            differs(0, id, JournalText::tr("entry %1 is in no row of the journal").arg(id));
            continue;
        }
        const EntryState &state = opened[next++];
        text.resize(0);
        for (int column = 1; column < 9; ++column)
            columns.Append(text, query, column);
        const qsizetype outcomeStart = text.size();
        columns.Append(text, query, 9);
        columns.Append(text, query, 10);
        const QByteArrayView encoded(text);
        // The text is split where the outcome starts, as in the journal loop, so each half is
        // hashed over the same bytes if the entry is unchanged.
        const bool same = state.Fields == WordOf(id, encoded.first(outcomeStart))
                && state.Outcome == WordOf(id, encoded.sliced(outcomeStart));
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
    // States left over have ids above the last entry in the table.
    for (; next < opened.size(); ++next) {
        differs(opened[next].Seq, opened[next].Entry,
                JournalText::tr("entry %1, which row %2 made, is missing from the entries")
                        .arg(opened[next].Entry)
                        .arg(opened[next].Seq));
    }
    if (!query.exec(QStringLiteral("COMMIT")))
        return failed();
    // Differences between entries and journal are reported only after the whole table has been
    // read, since a later id can bring a finding with a lower row.
    if (verdict.Break == JournalBreak::jbNone && !derivedReason.isEmpty())
        Broken(verdict, JournalBreak::jbDerivedState, derivedSeq, derivedEntry, derivedReason);
    return verdict;
}

} // namespace ruzor
