#pragma once

#include "CardRegister.h"
#include "Dialogs.h"

#include <QWidget>

#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QThread;
class QTimer;

namespace ruzor {

class TRegisterModel;
class TSqlRegister;
struct JournalVerdict;

// The journal tab: the register's entries, newest first, narrowed to a UID or a number and read
// a page at a time as the operator scrolls; the entries the filter takes go out as CSV, and the
// number of a working card shown may be marked as lost. Without a register the tab says that
// recording is off and offers nothing.
class TRegisterTab final : public QWidget
{
    Q_OBJECT

public:
    // cardRegister may be null, and must outlive the tab otherwise.
    TRegisterTab(TSqlRegister *cardRegister, Dialogs &dialogs, QWidget *parent = nullptr);
    // Waits for a check of the journal under way, which reads a register of its own.
    ~TRegisterTab() override;
    TRegisterTab(const TRegisterTab &) = delete;
    TRegisterTab &operator=(const TRegisterTab &) = delete;

    // Recomputes the journal's chain on a thread of its own and shows what it found above the
    // table; the tab goes on answering meanwhile.
    void CheckJournal();

    // Lists afresh the newest entries the filter takes.
    void Refresh();
    // Brings what is shown up to date without listing afresh: the entries appended since on top,
    // and the outcomes settled since. Lists afresh when nothing is listed yet or the last read
    // of the register failed.
    void ShowNewEntries();

private:
    void OnReadFailed(const QString &problem);
    void OnSelectionChanged();
    void OnExport();
    void OnMarkLost();
    void ShowVerdict(const JournalVerdict &verdict);
    // Whether the entry is the one by which its card holds its number now, not marked lost yet.
    [[nodiscard]] bool MayBeMarkedLost(const RegisterEntry *entry) const;
    // The entry of the selected row, if a row is selected.
    [[nodiscard]] const RegisterEntry *SelectedEntry() const;

    TSqlRegister *Register;
    Dialogs &OperatorDialogs;
    // Null without a register.
    TRegisterModel *Model = nullptr;
    QLineEdit *FilterEdit;
    // What a filter may be, under the field, while the field holds none.
    QLabel *FilterHint;
    // Runs the listing once the operator's keys pause.
    QTimer *FilterPause;
    QTableView *Table;
    QLabel *StatusLabel;
    QPushButton *ExportButton;
    QPushButton *MarkLostButton;
    // Whether the journal is whole, and who its operators are.
    QLabel *JournalLabel;
    QPushButton *CheckJournalButton;
    // The check under way, if any.
    std::unique_ptr<QThread> Checker;
};

} // namespace ruzor
