#pragma once

#include "CardRegister.h"
#include "Dialogs.h"

#include <QWidget>

#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace ruzor {

class TSqlRegister;

// The journal tab: the register's entries, newest first, narrowed to a UID or a number; the
// entries shown go out as CSV, and the number of a working card shown may be marked as lost.
// Without a register the tab says that recording is off and offers nothing.
class TRegisterTab final : public QWidget
{
    Q_OBJECT

public:
    // cardRegister may be null, and must outlive the tab otherwise.
    TRegisterTab(TSqlRegister *cardRegister, Dialogs &dialogs, QWidget *parent = nullptr);

    // Lists afresh the entries the filter takes.
    void Refresh();

private:
    void ShowEntries();
    void OnSelectionChanged();
    void OnExport();
    void OnMarkLost();
    // Whether the entry is the one by which its card holds its number now, not marked lost yet.
    [[nodiscard]] bool MayBeMarkedLost(const RegisterEntry *entry) const;
    // The entry of the selected row, if a row is selected.
    [[nodiscard]] const RegisterEntry *SelectedEntry() const;

    TSqlRegister *Register;
    Dialogs &OperatorDialogs;
    // The entries in the table, row by row.
    std::vector<RegisterEntry> Shown;
    QLineEdit *FilterEdit;
    QTableWidget *Table;
    QLabel *StatusLabel;
    QPushButton *ExportButton;
    QPushButton *MarkLostButton;
};

} // namespace ruzor
