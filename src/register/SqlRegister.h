#pragma once

#include "CardRegister.h"
#include "Configuration.h"
#include "Journal.h"

#include <QDate>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ruzor {

// Which entries a listing takes; an empty field takes every entry.
struct RegisterFilter
{
    std::optional<std::int32_t> Facility {};
    std::optional<std::uint16_t> Code {};
    // Hexadecimal, any case: the card's UID, or the start of the UIDs taken.
    std::string Uid {};
    std::string UidPrefix {};
    // Entries from this day on, in UTC.
    std::optional<QDate> Since {};
    // Entries after this one, and before this one, in the order they were appended.
    std::optional<RegisterEntryId> After {};
    std::optional<RegisterEntryId> Before {};
    // These entries only, when not empty.
    std::vector<RegisterEntryId> Ids {};
};

enum class ListingOrder : std::uint8_t {
    loOldestFirst,
    loNewestFirst,
};

struct RegisterListing
{
    // Oldest first.
    std::vector<RegisterEntry> Entries;
    // Set when the register could not be read.
    std::string Problem;
};

// Takes the entries of a listing one at a time, as they are read; false stops the listing.
using EntryTaker = std::function<bool(const RegisterEntry &)>;

// Who holds a number, and which of its holders were marked as lost.
struct NumberStatus
{
    std::vector<NumberHolder> Holders;
    // The lost entries of the cards that hold the number, made since they took it, oldest first.
    std::vector<RegisterEntry> Lost;
    std::string Problem;
};

// What marking a number as lost came to: the card marked, or why nothing was recorded.
struct LostMarking
{
    // The card whose number was marked lost.
    std::string Uid;
    // Why the mark was refused: no card holds the number, the card named does not, the number has
    // several holders and no card was named, or the card was marked lost already.
    std::string Refusal;
    // The register could not be read or written.
    std::string Problem;
};

// What a card holds: its latest done entry, if any, and its entries still pending.
struct UidStatus
{
    // Its latest done entry other than a lost mark, and the lost mark made since, if any.
    std::optional<RegisterEntry> Latest;
    std::optional<RegisterEntry> Lost;
    std::vector<RegisterEntry> Pending;
    std::string Problem;
};

// How a program uses the register. A station makes cards: it checks that the register is the one
// it last wrote to and holds what it wrote then, and remembers the last row it writes. An audit
// reads a register whatever it holds, to say what is wrong with it.
enum class RegisterUse : std::uint8_t {
    ruStation,
    ruAudit,
};

// The journal's last row, or why it could not be read.
struct JournalHeadRead
{
    JournalHead Head;
    std::string Problem;
};

// What adopting a register came to: what the station knew of the register at its place before,
// and what it knows now.
struct Adoption
{
    std::optional<JournalHead> Before;
    JournalHead Now;
    std::string Problem;
};

// The register in an SQLite file or on a PostgreSQL server, through Qt SQL. It is opened, and
// its schema created or brought up to date, on first use; a register that could not be opened
// is tried again at the next call, so that a server back up is used without a restart. Every
// call answers on the calling thread; one object serves one thread.
//
// Each object is a run of its own: the entries it appends carry the run's number, and the run
// holds a lock for as long as the object lives (a session advisory lock on the server, a lock
// file beside an SQLite file), which the system releases when the program ends, however it ends.
// PendingOf hands out only the entries of this run and of runs whose lock is free, so that no
// one settles an entry that a running program still has open.
class TSqlRegister final : public CardRegister
{
public:
    explicit TSqlRegister(const RegisterLocation &location,
                          RegisterUse use = RegisterUse::ruStation);
    ~TSqlRegister() override;
    TSqlRegister(const TSqlRegister &) = delete;
    TSqlRegister &operator=(const TSqlRegister &) = delete;

    [[nodiscard]] OpenedEntry Open(const EntryToOpen &entry, bool reissue) override;
    [[nodiscard]] std::string Settle(RegisterEntryId id, RegisterOutcome outcome,
                                     const std::string &detail) override;
    [[nodiscard]] PendingEntries PendingOf(const std::string &uid) override;

    // Hands the entries the filter takes to take as they are read from the database, at most
    // limit of them (0: all), in one snapshot of the register, so that a listing of any size
    // takes only the memory of one entry. Returns the problem, empty when the listing ended
    // because no entry was left, the limit was reached or take said stop.
    [[nodiscard]] std::string ForEach(const RegisterFilter &filter, ListingOrder order,
                                      std::size_t limit, const EntryTaker &take);
    // The entries the filter takes, oldest first, in memory: for listings known to be small.
    [[nodiscard]] RegisterListing List(const RegisterFilter &filter);
    [[nodiscard]] NumberStatus StatusOf(std::int32_t facility, std::uint16_t code);
    [[nodiscard]] UidStatus StatusOf(const std::string &uid);
    // Marks the card that holds the number as lost: a done lost entry with the card's UID and
    // the number, which the card goes on holding. uid names the card among several holders; it
    // may be empty when the number has one.
    [[nodiscard]] LostMarking MarkLost(std::int32_t facility, std::uint16_t code,
                                       const std::string &uid = {});
    // Frees the number from the card that holds it: a done release entry with the card's UID and
    // the number, after which no card holds it. uid names the card as for MarkLost.
    [[nodiscard]] LostMarking Release(std::int32_t facility, std::uint16_t code,
                                      const std::string &uid = {});

    // Keeps the station's memory of the register in this file (DefaultMemoryPath for a program);
    // without it the register is not checked against what the station wrote before.
    void RememberIn(const QString &memoryPath);
    // $XDG_CONFIG_HOME/ruzor/station-state: the station's state, beside its settings.
    [[nodiscard]] static QString DefaultMemoryPath();
    // What the station remembers of the register at its place: nothing before its first write.
    [[nodiscard]] std::optional<JournalHead> Remembered() const;
    // Recomputes the journal and the entries it makes; with a checkpoint, also that the register
    // still holds the checkpoint's row.
    [[nodiscard]] JournalVerdict Verify(const JournalHead *checkpoint = nullptr);
    // The journal's last row and the register's identity: a checkpoint to keep.
    [[nodiscard]] JournalHeadRead Head();
    // Takes the register at its place as the station's own from now on, whatever the station
    // remembered of it: a register restored from a copy on purpose, or a new one.
    [[nodiscard]] Adoption Adopt();

    // On a server: gives the register's tables and functions to the role ruzor_owner, which no
    // one logs in as, and lets the stations' group role read the register and append to it, and
    // nothing else. Run by the site's database administrator, with the rights to make roles.
    [[nodiscard]] std::string SetUp(const std::string &stationsRole);

    // Where the register is, as it was given.
    [[nodiscard]] const RegisterLocation &Location() const;

    // The SQLite file, or the server and database, for messages.
    [[nodiscard]] QString Where() const;
    // Whether the register turned out to be one this program may only read: an SQLite file
    // that it may not write, or a server that grants its user no writing. Known once the
    // register was opened by a call; its writing calls are then refused, and PendingOf finds
    // nothing to settle.
    [[nodiscard]] bool ReadOnly() const;
    // $XDG_DATA_HOME/ruzor/register.sqlite.
    [[nodiscard]] static QString DefaultPath();
    // The schema version this program writes.
    static constexpr int SchemaVersion = 4;

private:
    struct State;
    std::unique_ptr<State> Data;
};

// The register's entries as CSV: a header line, time,station,operator,uid,operation,facility,code,
// mask,outcome,detail, then a line per entry, each ending in CR LF; a value with a comma, a quote
// or a line break is quoted.
[[nodiscard]] std::string CsvHeader();
void AppendCsvLine(std::string &text, const RegisterEntry &entry);

// Writes the entries the filter takes to a file as CSV, oldest first, as they are read: the file
// is replaced only once every entry is in it. Returns the count written, or the problem: the
// register's (Unavailable set) or the file's.
struct CsvExport
{
    std::size_t Written = 0;
    std::string Problem;
    bool Unavailable = false;
};
[[nodiscard]] CsvExport ExportCsv(TSqlRegister &cardRegister, const RegisterFilter &filter,
                                  const QString &path);

} // namespace ruzor
