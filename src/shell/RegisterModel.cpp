/*
 * Feeds a table view from the register in pages bounded by entry id instead of by row offset. List
 * empties the rows and then fetches the newest page through fetchMore, the same path the view
 * takes when it scrolls down; ShowNewEntries works at the other end, above the first row. Rows
 * must stay in descending order of id, because the page bounds and the search in RowOf both rest
 * on it. A failed read sets a flag that stops further reading until List is called again.
 */
#include "RegisterModel.h"

#include "Language.h"
#include "NumberHolding.h"

#include <QDateTime>

#include <algorithm>
#include <array>
#include <iterator>
#include <string_view>

namespace ruzor {

namespace {

// The order is shared with the titles in headerData, which are picked by position: a column added
// or moved here must be added or moved there and given its case in CellText. clCount stays last,
// as it is the number of columns.
enum Column : int {
    clTime,
    clUid,
    clOperation,
    clNumber,
    clOutcome,
    clStation,
    clOperator,
    clDetail,
    clCount,
};

QString Text(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The register's UTC time in the station's time zone, to the second; the text as it stands when
// it is no such time.
QString LocalTimeText(const std::string &utc)
{
    // The zone comes from the text itself: a trailing Z makes the time UTC, and toLocalTime then
    // shifts it.
    const QDateTime time = QDateTime::fromString(Text(utc), Qt::ISODateWithMs);
    return time.isValid() ? time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                          : Text(utc);
}

QString CellText(const RegisterEntry &entry, int column)
{
    switch (column) {
    case clTime:
        return LocalTimeText(entry.Time);
    case clUid:
        return Text(entry.Uid);
    case clOperation:
        return HandedText(Text(OperationName(entry.Operation)));
    case clNumber:
        return entry.Number ? Text(NumberText(*entry.Number)) : QString();
    case clOutcome:
        return HandedText(Text(OutcomeName(entry.Outcome)));
    case clStation:
        return Text(entry.Station);
    case clOperator:
        return Text(entry.Operator);
    case clDetail:
        return HandedText(Text(entry.Detail));
    default:
        return {};
    }
}

} // namespace

TRegisterModel::TRegisterModel(TSqlRegister &cardRegister, QObject *parent)
    : QAbstractTableModel(parent), Register(cardRegister)
{ }

void TRegisterModel::List(const RegisterFilter &filter)
{
    beginResetModel();
    Filter = filter;
    Rows.clear();
    OlderLeft = true;
    ReadFailedSinceListed = false;
    // The reset must be closed before fetchMore, which announces its rows with an insertion of its
    // own. Filter, OlderLeft and the failure flag are set by then, since canFetchMore would refuse
    // without them.
    endResetModel();
    fetchMore({});
}

void TRegisterModel::Clear()
{
    beginResetModel();
    Filter.reset();
    Rows.clear();
    OlderLeft = false;
    endResetModel();
}

bool TRegisterModel::Current() const
{
    return Filter && !ReadFailedSinceListed;
}

void TRegisterModel::ShowNewEntries()
{
    if (!Current())
        return;
    // A failed read in here makes the listing no longer current, and the check after it spares a
    // second query and a second error message.
    ShowSettledEntries();
    if (!Current())
        return;
    RegisterFilter newer = *Filter;
    if (!Rows.empty())
        newer.After = Rows.front().Id;
    std::optional<std::vector<RegisterEntry>> fresh = Read(newer, PageSize);
    if (!fresh || fresh->empty())
        return;
    if (fresh->size() == PageSize) {
        // A page or more was appended since: the page read is the newest, and the rows shown
        // may no longer follow it, so it is shown in their place.
        beginResetModel();
        // The older pages are dropped with the rest. Had 350 entries been appended, putting the
        // 200 read on top would hide a gap of 150; now scrolling fetches them from the new last
        // row down.
        Rows.assign(std::make_move_iterator(fresh->begin()), std::make_move_iterator(fresh->end()));
        OlderLeft = true;
        endResetModel();
        return;
    }
    // The range is inclusive: three fresh entries become rows 0 to 2. An empty result has returned
    // already, as it would give a last row of -1.
    beginInsertRows({}, 0, static_cast<int>(fresh->size()) - 1);
    Rows.insert(Rows.begin(), std::make_move_iterator(fresh->begin()),
                std::make_move_iterator(fresh->end()));
    endInsertRows();
}

void TRegisterModel::ShowSettledEntries()
{
    // Asks by id alone, without the listing's own filter.
    RegisterFilter pending;
    for (const RegisterEntry &entry : Rows) {
        if (entry.Outcome == RegisterOutcome::rePending)
            pending.Ids.push_back(entry.Id);
    }
    // Without ids this would be the default filter, which takes every entry, and the limit of 0
    // below would read the whole register.
    if (pending.Ids.empty())
        return;
    std::optional<std::vector<RegisterEntry>> entries = Read(pending, 0);
    if (!entries)
        return;
    for (RegisterEntry &entry : *entries) {
        const int row = RowOf(entry.Id);
        if (entry.Outcome == RegisterOutcome::rePending || row < 0)
            continue;
        // The id is the same as before, so the order of Rows holds.
        Rows[static_cast<std::size_t>(row)] = std::move(entry);
        emit dataChanged(index(row, 0), index(row, clCount - 1));
    }
}

int TRegisterModel::RowOf(RegisterEntryId id) const
{
    // The comparison is reversed because ids descend. With ids 9, 7, 4, a search for 7 stops at
    // row 1; a search for 5 stops at the 4, which is not equal, and gives -1.
    const auto found = std::lower_bound(
            Rows.begin(), Rows.end(), id,
            [](const RegisterEntry &entry, RegisterEntryId wanted) { return entry.Id > wanted; });
    return found != Rows.end() && found->Id == id ? static_cast<int>(found - Rows.begin()) : -1;
}

const RegisterEntry *TRegisterModel::Entry(int row) const
{
    // The pointer leads into Rows and is good only until they are replaced or cleared.
    return row >= 0 && row < rowCount() ? &Rows[static_cast<std::size_t>(row)] : nullptr;
}

int TRegisterModel::rowCount(const QModelIndex &parent) const
{
    // A cell has no children: the model is a flat table, not a tree.
    return parent.isValid() ? 0 : static_cast<int>(Rows.size());
}

int TRegisterModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : clCount;
}

QVariant TRegisterModel::data(const QModelIndex &index, int role) const
{
    const RegisterEntry *entry = Entry(index.row());
    if (role != Qt::DisplayRole || !entry)
        return {};
    return CellText(*entry, index.column());
}

QVariant TRegisterModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    static const std::array<QString, clCount> headers = {
            QStringLiteral("Время"),    QStringLiteral("UID"),         QStringLiteral("Операция"),
            QStringLiteral("Номер"),    QStringLiteral("Итог"),        QStringLiteral("Станция"),
            QStringLiteral("Оператор"), QStringLiteral("Подробности"),
    };
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0
        || section >= clCount)
        return QAbstractTableModel::headerData(section, orientation, role);
    return headers[static_cast<std::size_t>(section)];
}

bool TRegisterModel::canFetchMore(const QModelIndex &parent) const
{
    // Current is part of the test so that a view scrolling after a failed read does not query the
    // register again each time.
    return !parent.isValid() && Current() && OlderLeft;
}

void TRegisterModel::fetchMore(const QModelIndex &parent)
{
    if (!canFetchMore(parent))
        return;
    RegisterFilter older = *Filter;
    if (!Rows.empty())
        older.Before = Rows.back().Id;
    std::optional<std::vector<RegisterEntry>> page = Read(older, PageSize);
    if (!page)
        return;
    // A short page is the last one. With exactly 400 entries the second page is full too, so a
    // third read comes back empty and ends the listing; that is why this is set before the return
    // for an empty page.
    OlderLeft = page->size() == PageSize;
    if (page->empty())
        return;
    const int first = rowCount();
    beginInsertRows({}, first, first + static_cast<int>(page->size()) - 1);
    Rows.insert(Rows.end(), std::make_move_iterator(page->begin()),
                std::make_move_iterator(page->end()));
    endInsertRows();
}

std::optional<std::vector<RegisterEntry>> TRegisterModel::Read(const RegisterFilter &filter,
                                                               std::size_t limit)
{
    std::vector<RegisterEntry> entries;
    const std::string problem = Register.ForEach(filter, ListingOrder::loNewestFirst, limit,
                                                 [&](const RegisterEntry &entry) {
                                                     entries.push_back(entry);
                                                     return true;
                                                 });
    if (problem.empty())
        return entries;
    // Entries gathered before the failure are dropped, since a partial page would pass for the end
    // of the listing. The flag is set before the signal, so that a slot asking Current already
    // gets false.
    ReadFailedSinceListed = true;
    emit ReadFailed(Text(problem));
    return std::nullopt;
}

} // namespace ruzor
