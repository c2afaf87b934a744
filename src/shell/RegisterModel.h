#pragma once

#include "CardRegister.h"
#include "SqlRegister.h"

#include <QAbstractTableModel>

#include <cstddef>
#include <deque>
#include <optional>
#include <vector>

namespace ruzor {

// The entries of the register that a filter takes, newest first, read from the database a page
// at a time: the newest page when listed, the next older one when the view asks for more, and
// the entries appended since the listing on top. Pages are found by entry id, never by counting
// rows off, so that the thousandth page costs what the first does; only the pages read are held.
class TRegisterModel final : public QAbstractTableModel
{
    Q_OBJECT

public:
    // The entries read at a time: a few screens of rows.
    static constexpr std::size_t PageSize = 200;

    // cardRegister must outlive the model.
    explicit TRegisterModel(TSqlRegister &cardRegister, QObject *parent = nullptr);

    // Shows the newest page of the entries the filter takes, in place of what was shown.
    void List(const RegisterFilter &filter);
    // Shows nothing, and reads nothing until listed again.
    void Clear();
    // Whether a listing is shown and every read of it so far succeeded, so that ShowNewEntries
    // can bring it up to date.
    [[nodiscard]] bool Current() const;
    // Puts the entries appended since the newest one shown on top, and shows the outcome of the
    // entries shown as pending that have settled since. A listing that is not current is left
    // as it is.
    void ShowNewEntries();
    // The entry on the row; null when there is no such row.
    [[nodiscard]] const RegisterEntry *Entry(int row) const;

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] int columnCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation,
                                      int role) const override;
    [[nodiscard]] bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;

signals:
    // A read of the register failed. What is shown stays, and nothing more is read until the
    // model is listed again.
    void ReadFailed(const QString &problem);

private:
    // The entries the filter takes, newest first, at most limit of them (0: all); nothing when
    // the register could not be read, which is then said.
    [[nodiscard]] std::optional<std::vector<RegisterEntry>> Read(const RegisterFilter &filter,
                                                                 std::size_t limit);
    void ShowSettledEntries();
    // The row of the entry with the id; -1 when it is not shown.
    [[nodiscard]] int RowOf(RegisterEntryId id) const;

    TSqlRegister &Register;
    // What the listing takes; nothing is listed without.
    std::optional<RegisterFilter> Filter;
    // The entries read, newest first.
    std::deque<RegisterEntry> Rows;
    // Whether entries older than the last row may be left to read.
    bool OlderLeft = false;
    bool ReadFailedSinceListed = false;
};

} // namespace ruzor
