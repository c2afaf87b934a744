#pragma once

#include <QByteArray>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <string>

namespace ruzor {

// The register's journal: every change of the register is a row of its own, never updated or
// deleted, and each row carries a SHA-256 over its fields and the previous row's hash, so that a
// row changed, removed or slipped in breaks the chain from there on.
//
// A row either opens an entry (kind "open", with every field of the entry as it was appended) or
// settles it (kind "settle", with the entry's outcome and detail as they became). The entries
// table beside it is what the journal's rows add up to, kept so that look-ups stay cheap;
// register verify proves the two agree.
struct JournalRow
{
    std::int64_t Seq = 0;
    // When the change was made and by whom: on a server, the server's own time and its
    // session_user, whatever a station sends.
    QString ChangedAt;
    QString ChangedBy;
    std::int64_t Entry = 0;
    QString Kind;
    // The entry's fields; null in a settle row.
    QVariant Time;
    QVariant Station;
    QVariant Operator;
    QVariant Uid;
    QVariant Operation;
    QVariant Facility;
    QVariant Code;
    QVariant Mask;
    QString Outcome;
    QString Detail;
    // Hexadecimal, lower case: the previous row's hash (64 zeros before the first row), and the
    // row's own.
    QString Prev;
    QString Hash;
};

// The hash that stands before the first row.
[[nodiscard]] QString ChainStart();

// The row's hash as its fields and Prev give it: SHA-256, in lower-case hexadecimal, over the
// row's fixed encoding. The server computes the same in SQL (RegisterSchema.cpp), so the
// encoding never changes: a field is its length in bytes of UTF-8, a colon and the bytes, or a
// dash when it is null; the fields follow each other with a bar between, after a tag that names
// the encoding.
[[nodiscard]] QString RowHash(const JournalRow &row);

// The columns a journal row is selected by, in JournalRow's order.
inline constexpr auto JournalColumns = "seq, changed_at, changed_by, entry, kind, time, station, "
                                       "operator, uid, operation, facility, code, mask, outcome, "
                                       "detail, prev, hash";

// The row on the query's current row, selected as JournalColumns from the column first on: a
// field is null or its text.
[[nodiscard]] JournalRow JournalRowAt(const QSqlQuery &query, int first = 0);

} // namespace ruzor

namespace ruzor {

// The journal's last row, as a checkpoint keeps it and a station remembers it.
struct JournalHead
{
    QString Identity;
    std::int64_t Seq = 0;
    QString Hash;
    // When the row was appended, as the journal keeps it.
    QString ChangedAt;
};

// What is wrong with a journal, at its first break.
enum class JournalBreak : std::uint8_t {
    jbNone,
    // A row's fields are not those its hash was made over.
    jbContentChanged,
    // A row does not name the hash of the row before it.
    jbPreviousHash,
    // A sequence number is missing: a row was removed, or rows were put in out of order.
    jbSequenceMissing,
    // The entries do not add up to what the journal's rows say.
    jbDerivedState,
    // The register ends before the checkpoint's row, or holds another row there.
    jbBeforeCheckpoint,
    // The register is not the one the checkpoint was taken of.
    jbOtherRegister,
};

struct JournalVerdict
{
    // The rows read, and the entries they make.
    std::int64_t Rows = 0;
    std::int64_t Entries = 0;
    JournalBreak Break = JournalBreak::jbNone;
    // The row where the journal breaks (for an entry that no row opened: 0, and Entry says it).
    std::int64_t BreakSeq = 0;
    std::int64_t BreakEntry = 0;
    // Why, in words.
    std::string Reason;
    JournalHead Head;
    // The register could not be read.
    std::string Problem;
};

// Recomputes the chain from the first row to the last, and what the entries must be by the
// journal, and compares them with the entries as they are; with a checkpoint, also that the
// register still holds its row. Reads in one snapshot, a row at a time.
[[nodiscard]] JournalVerdict VerifyJournal(QSqlDatabase &database, bool server,
                                           const JournalHead *checkpoint);

} // namespace ruzor
