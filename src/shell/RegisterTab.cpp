#include "RegisterTab.h"

#include "SqlRegister.h"

#include <QDateTime>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>
#include <string>

namespace ruzor {

namespace {

const char *const RegisterProblemText = "Журнал недоступен: ";

enum Column : int {
    clTime,
    clUid,
    clOperation,
    clNumber,
    clOutcome,
    clStation,
    clOperator,
    clDetail,
};

QString Text(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString NumberText(const CardNumber &number)
{
    return QStringLiteral("%1:%2").arg(number.Facility).arg(number.Code);
}

// The register's UTC time in the station's time zone, to the second; the text as it stands when
// it is no such time.
QString LocalTimeText(const std::string &utc)
{
    const QDateTime time = QDateTime::fromString(Text(utc), Qt::ISODateWithMs);
    return time.isValid() ? time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                          : Text(utc);
}

// The filter the field asks for: a number written facility:code, or a UID in hexadecimal; an
// empty field takes every entry. Nothing for a text that is neither.
std::optional<RegisterFilter> FilterOf(const QString &text)
{
    static const QRegularExpression number(QStringLiteral("^(\\d{1,10}):(\\d{1,5})$"));
    static const QRegularExpression uid(QStringLiteral("^[0-9A-Fa-f]+$"));
    const QString wanted = text.trimmed();
    RegisterFilter filter;
    if (const QRegularExpressionMatch match = number.match(wanted); match.hasMatch()) {
        bool facilityTaken = false;
        bool codeTaken = false;
        const int facility = match.captured(1).toInt(&facilityTaken);
        const uint code = match.captured(2).toUInt(&codeTaken);
        if (!facilityTaken || !codeTaken || code > 0xFFFF)
            return std::nullopt;
        filter.Facility = facility;
        filter.Code = static_cast<std::uint16_t>(code);
    } else if (uid.match(wanted).hasMatch()) {
        filter.Uid = wanted.toUpper().toStdString();
    } else if (!wanted.isEmpty()) {
        return std::nullopt;
    }
    return filter;
}

QTableWidgetItem *Cell(const QString &text)
{
    return new QTableWidgetItem(text);
}

} // namespace

TRegisterTab::TRegisterTab(TSqlRegister *cardRegister, Dialogs &dialogs, QWidget *parent)
    : QWidget(parent)
    , Register(cardRegister)
    , OperatorDialogs(dialogs)
    , FilterEdit(new QLineEdit(this))
    , Table(new QTableWidget(0, clDetail + 1, this))
    , StatusLabel(new QLabel(this))
    , ExportButton(new QPushButton(QStringLiteral("Экспорт CSV…"), this))
    , MarkLostButton(new QPushButton(QStringLiteral("Отметить номер как утерянный"), this))
{
    FilterEdit->setObjectName(QStringLiteral("registerFilterEdit"));
    FilterEdit->setPlaceholderText(QStringLiteral("UID или номер 10:500; пусто: все записи"));
    Table->setObjectName(QStringLiteral("registerTable"));
    Table->setHorizontalHeaderLabels({QStringLiteral("Время"), QStringLiteral("UID"),
                                      QStringLiteral("Операция"), QStringLiteral("Номер"),
                                      QStringLiteral("Итог"), QStringLiteral("Станция"),
                                      QStringLiteral("Оператор"), QStringLiteral("Подробности")});
    Table->verticalHeader()->hide();
    Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Table->setSelectionBehavior(QAbstractItemView::SelectRows);
    Table->setSelectionMode(QAbstractItemView::SingleSelection);
    Table->horizontalHeader()->setStretchLastSection(true);
    StatusLabel->setObjectName(QStringLiteral("registerStatusLabel"));
    StatusLabel->setWordWrap(true);
    ExportButton->setObjectName(QStringLiteral("exportRegisterButton"));
    MarkLostButton->setObjectName(QStringLiteral("markLostButton"));
    MarkLostButton->setEnabled(false);

    auto *filterRow = new QHBoxLayout;
    filterRow->addWidget(new QLabel(QStringLiteral("Фильтр:"), this));
    filterRow->addWidget(FilterEdit);
    auto *buttonRow = new QHBoxLayout;
    buttonRow->addWidget(StatusLabel, 1);
    buttonRow->addWidget(ExportButton);
    buttonRow->addWidget(MarkLostButton);
    auto *page = new QVBoxLayout(this);
    page->addLayout(filterRow);
    page->addWidget(Table, 1);
    page->addLayout(buttonRow);

    if (!Register) {
        StatusLabel->setText(
                QStringLiteral("Журнал отключён в настройках (register/enabled=false)"));
        for (QWidget *control :
             std::initializer_list<QWidget *> {FilterEdit, Table, ExportButton, MarkLostButton})
            control->setEnabled(false);
        return;
    }
    // The filter is applied when the operator is done with it, not at every key: each listing is
    // a query, and a server that is down costs its time-out each time.
    connect(FilterEdit, &QLineEdit::editingFinished, this, &TRegisterTab::Refresh);
    connect(Table, &QTableWidget::itemSelectionChanged, this, &TRegisterTab::OnSelectionChanged);
    connect(ExportButton, &QPushButton::clicked, this, &TRegisterTab::OnExport);
    connect(MarkLostButton, &QPushButton::clicked, this, &TRegisterTab::OnMarkLost);
}

void TRegisterTab::Refresh()
{
    if (!Register)
        return;
    Shown.clear();
    const std::optional<RegisterFilter> filter = FilterOf(FilterEdit->text());
    if (!filter) {
        StatusLabel->setText(QStringLiteral("Фильтр: UID шестнадцатеричными цифрами или номер "
                                            "как 10:500"));
    } else if (RegisterListing listing = Register->List(*filter); !listing.Problem.empty()) {
        StatusLabel->setText(QString::fromUtf8(RegisterProblemText) + Text(listing.Problem));
    } else {
        StatusLabel->clear();
        Shown.assign(std::make_move_iterator(listing.Entries.rbegin()),
                     std::make_move_iterator(listing.Entries.rend()));
    }
    ShowEntries();
}

void TRegisterTab::ShowEntries()
{
    Table->clearContents();
    Table->setRowCount(static_cast<int>(Shown.size()));
    for (int row = 0; row < Table->rowCount(); ++row) {
        const RegisterEntry &entry = Shown[static_cast<std::size_t>(row)];
        Table->setItem(row, clTime, Cell(LocalTimeText(entry.Time)));
        Table->setItem(row, clUid, Cell(Text(entry.Uid)));
        Table->setItem(row, clOperation, Cell(Text(OperationName(entry.Operation))));
        Table->setItem(row, clNumber, Cell(entry.Number ? NumberText(*entry.Number) : QString()));
        Table->setItem(row, clOutcome, Cell(Text(OutcomeName(entry.Outcome))));
        Table->setItem(row, clStation, Cell(Text(entry.Station)));
        Table->setItem(row, clOperator, Cell(Text(entry.Operator)));
        Table->setItem(row, clDetail, Cell(Text(entry.Detail)));
    }
    Table->resizeColumnsToContents();
    OnSelectionChanged();
}

const RegisterEntry *TRegisterTab::SelectedEntry() const
{
    const QList<QTableWidgetSelectionRange> ranges = Table->selectedRanges();
    if (ranges.isEmpty())
        return nullptr;
    const auto row = static_cast<std::size_t>(ranges.front().topRow());
    return row < Shown.size() ? &Shown[row] : nullptr;
}

void TRegisterTab::OnSelectionChanged()
{
    MarkLostButton->setEnabled(MayBeMarkedLost(SelectedEntry()));
}

bool TRegisterTab::MayBeMarkedLost(const RegisterEntry *entry) const
{
    // Only the entry by which a card still holds its number, and only once.
    if (!entry || entry->Operation != RegisterOperation::opWorking || !entry->Number
        || entry->Outcome != RegisterOutcome::reDone)
        return false;
    const NumberStatus status = Register->StatusOf(entry->Number->Facility, entry->Number->Code);
    const auto holding = std::find_if(
            status.Holders.begin(), status.Holders.end(), [&](const NumberHolder &holder) {
                return holder.Uid == entry->Uid && holder.Time == entry->Time;
            });
    return holding != status.Holders.end()
            && std::none_of(status.Lost.begin(), status.Lost.end(),
                            [&](const RegisterEntry &lost) { return lost.Uid == entry->Uid; });
}

void TRegisterTab::OnExport()
{
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Экспорт CSV"),
                                                      QStringLiteral("register.csv"),
                                                      QStringLiteral("CSV (*.csv)"));
    if (path.isEmpty())
        return;
    const CsvExport exported =
            ExportCsv(*Register, FilterOf(FilterEdit->text()).value_or(RegisterFilter {}), path);
    if (exported.Unavailable)
        OperatorDialogs.ShowError(RegisterProblemText + exported.Problem);
    else if (!exported.Problem.empty())
        OperatorDialogs.ShowError("Не удалось записать файл " + path.toStdString() + ": "
                                  + exported.Problem);
}

void TRegisterTab::OnMarkLost()
{
    const RegisterEntry *entry = SelectedEntry();
    if (!entry || !entry->Number)
        return;
    const CardNumber number = *entry->Number;
    const std::string uid = entry->Uid;
    const std::string question = "Отметить карту " + uid + " с номером "
            + NumberText(number).toStdString()
            + " как утерянную? Номер остаётся за ней и не выдаётся другим картам.";
    if (OperatorDialogs.AskOkCancel(question) != DialogAnswer::daOk)
        return;
    const LostMarking marking = Register->MarkLost(number.Facility, number.Code, uid);
    if (!marking.Problem.empty())
        OperatorDialogs.ShowError(RegisterProblemText + marking.Problem);
    else if (!marking.Refusal.empty())
        OperatorDialogs.ShowError("Карта " + uid + " не отмечена: она уже не держит номер "
                                  + NumberText(number).toStdString()
                                  + " или уже отмечена как утерянная.");
    Refresh();
}

} // namespace ruzor
