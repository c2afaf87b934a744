#pragma once

#include "CardRegister.h"
#include "Configuration.h"

#include <QDate>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ruzor {

// Which entries a listing takes; an empty field takes every entry.
struct RegisterFilter
{
    std::optional<std::int32_t> Facility;
    std::optional<std::uint16_t> Code;
    // Hexadecimal, any case.
    std::string Uid;
    // Entries from this day on, in UTC.
    std::optional<QDate> Since;
};

struct RegisterListing
{
    // Oldest first.
    std::vector<RegisterEntry> Entries;
    // Set when the register could not be read.
    std::string Problem;
};

// Who holds a number, and whether it was marked as lost.
struct NumberStatus
{
    std::vector<NumberHolder> Holders;
    // The lost entries of the number, oldest first.
    std::vector<RegisterEntry> Lost;
    std::string Problem;
};

// What a card holds: its latest done entry, if any, and its entries still pending.
struct UidStatus
{
    std::optional<RegisterEntry> Latest;
    std::vector<RegisterEntry> Pending;
    std::string Problem;
};

// The register in an SQLite file or on a PostgreSQL server, through Qt SQL. It is opened, and
// its schema created or brought up to date, on first use; a register that could not be opened
// is tried again at the next call, so that a server back up is used without a restart. Every
// call answers on the calling thread; one object serves one thread.
class TSqlRegister final : public CardRegister
{
public:
    explicit TSqlRegister(const RegisterLocation &location);
    ~TSqlRegister() override;
    TSqlRegister(const TSqlRegister &) = delete;
    TSqlRegister &operator=(const TSqlRegister &) = delete;

    [[nodiscard]] OpenedEntry Open(const EntryToOpen &entry, bool reissue) override;
    [[nodiscard]] std::string Settle(RegisterEntryId id, RegisterOutcome outcome,
                                     const std::string &detail) override;
    [[nodiscard]] PendingEntries PendingOf(const std::string &uid) override;

    [[nodiscard]] RegisterListing List(const RegisterFilter &filter);
    [[nodiscard]] NumberStatus StatusOf(std::int32_t facility, std::uint16_t code);
    [[nodiscard]] UidStatus StatusOf(const std::string &uid);
    // Appends a done lost entry for the number; returns the problem, empty when recorded.
    [[nodiscard]] std::string MarkLost(std::int32_t facility, std::uint16_t code);

    // The SQLite file, or the server and database, for messages.
    [[nodiscard]] QString Where() const;
    // $XDG_DATA_HOME/ruzor/register.sqlite.
    [[nodiscard]] static QString DefaultPath();
    // The schema version this program writes.
    static constexpr int SchemaVersion = 1;

private:
    struct State;
    std::unique_ptr<State> Data;
};

// The entries as CSV with a header line: time,station,operator,uid,operation,facility,code,mask,
// outcome,detail; a value with a comma, a quote or a line break is quoted.
[[nodiscard]] std::string RegisterCsv(const std::vector<RegisterEntry> &entries);

} // namespace ruzor
