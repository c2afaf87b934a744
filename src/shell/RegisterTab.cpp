/*
 * Turns the text of the filter field into a RegisterFilter, which the model lists and the export
 * writes, and lets the selected entry's number be marked as lost. Typing restarts a timer that
 * ends in Refresh, while Enter calls Refresh directly; ShowNewEntries keeps the rows and falls
 * back on Refresh when the model is not current. The journal check runs beside this on a thread
 * with a register object of its own, and its verdict returns through the event loop. Without a
 * register there is no model and nothing is connected, so the public methods test for that first.
 */
#include "RegisterTab.h"

#include "NumberHolding.h"
#include "RegisterModel.h"
#include "SqlRegister.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>
#include <string>

namespace ruzor {

namespace {

const char *const FilterHintText = "UID — шестнадцатеричные цифры; номер — 10:500";
// How long the filter waits after a key before it lists: a word typed costs one query.
constexpr int FilterPauseMilliseconds = 300;

// The filter the field asks for: a number written facility:code, a facility written "10:", or
// the start of a UID in hexadecimal; an empty field takes every entry. Nothing for a text that is
// none of them.
std::optional<RegisterFilter> FilterOf(const QString &text)
{
    // The colon tells a number from a UID: "10:500" is facility 10 and code 500, "10:" is facility
    // 10 with any code, and a plain "10" falls through to the UID pattern.
    static const QRegularExpression number(QStringLiteral("^(\\d{1,10}):(\\d{1,5})?$"));
    static const QRegularExpression uid(QStringLiteral("^[0-9A-Fa-f]+$"));
    const QString wanted = text.trimmed();
    RegisterFilter filter;
    if (const QRegularExpressionMatch match = number.match(wanted); match.hasMatch()) {
        bool facilityTaken = false;
        bool codeTaken = false;
        const int facility = match.captured(1).toInt(&facilityTaken);
        const bool codeGiven = match.capturedLength(2) != 0;
        const uint code = codeGiven ? match.captured(2).toUInt(&codeTaken) : 0;
        // The pattern limits only the count of digits, so the values are checked here: 2147483648
        // does not fit an int, and 10:70000 is above the largest code, 65535. Such a text is
        // refused instead of being cut to another number.
        if (!facilityTaken || (codeGiven && (!codeTaken || code > 0xFFFF)))
            return std::nullopt;
        filter.Facility = facility;
        if (codeGiven)
            filter.Code = static_cast<std::uint16_t>(code);
    } else if (uid.match(wanted).hasMatch()) {
        // Upper case makes "04a1" and "04A1" the same filter.
        filter.UidPrefix = wanted.toUpper().toStdString();
    } else if (!wanted.isEmpty()) {
        return std::nullopt;
    }
    return filter;
}

// "1 024 записи": a count of the journal's rows, as Russian says it.
QString RowsText(std::int64_t rows)
{
    // The last two digits are looked at first, because 11 to 14 break the rule of the last digit:
    // 1021 takes "запись" and 1024 "записи", but 1011 and 1012 take "записей".
    const std::int64_t lastTwo = rows % 100;
    const std::int64_t last = rows % 10;
    const char *word = (lastTwo >= 11 && lastTwo <= 14) ? "записей"
            : last == 1                                 ? "запись"
            : (last >= 2 && last <= 4)                  ? "записи"
                                                        : "записей";
    return QLocale(QLocale::Russian).toString(static_cast<qlonglong>(rows)) + QLatin1Char(' ')
            + QString::fromUtf8(word);
}

// What broke the journal, for the operator.
QString BreakText(const JournalVerdict &verdict)
{
    const QString row = QString::number(verdict.BreakSeq);
    switch (verdict.Break) {
    case JournalBreak::jbNone:
        break;
    case JournalBreak::jbContentChanged:
        return QStringLiteral("запись %1 изменена в обход RU ZOR").arg(row);
    case JournalBreak::jbPreviousHash:
        return QStringLiteral("запись %1 выпадает из цепочки").arg(row);
    case JournalBreak::jbSequenceMissing:
        return QStringLiteral("запись %1 пропала").arg(row);
    case JournalBreak::jbDerivedState:
        // A BreakSeq of zero means there is no chain row to name, so the journal entry is named by
        // BreakEntry instead.
        return verdict.BreakSeq != 0
                ? QStringLiteral("записи журнала расходятся с цепочкой у записи %1").arg(row)
                : QStringLiteral("запись журнала %1 не внесена в цепочку").arg(verdict.BreakEntry);
    case JournalBreak::jbBeforeCheckpoint:
    case JournalBreak::jbOtherRegister:
        return QStringLiteral("журнал откатили или подменили");
    }
    return {};
}

} // namespace

// The widgets, the timer and the model are children of the tab, and Qt deletes them with it.
// Checker has no parent and is left to the destructor.
TRegisterTab::TRegisterTab(TSqlRegister *cardRegister, Dialogs &dialogs, QWidget *parent)
    : QWidget(parent)
    , Register(cardRegister)
    , OperatorDialogs(dialogs)
    , FilterEdit(new QLineEdit(this))
    , FilterHint(new QLabel(this))
    , FilterPause(new QTimer(this))
    , Table(new QTableView(this))
    , StatusLabel(new QLabel(this))
    , ExportButton(new QPushButton(QStringLiteral("Экспорт CSV…"), this))
    , MarkLostButton(new QPushButton(QStringLiteral("Отметить номер как утерянный"), this))
    , JournalLabel(new QLabel(this))
    , CheckJournalButton(new QPushButton(QStringLiteral("Проверить журнал"), this))
{
    JournalLabel->setObjectName(QStringLiteral("journalStateLabel"));
    JournalLabel->setWordWrap(true);
    CheckJournalButton->setObjectName(QStringLiteral("checkJournalButton"));
    FilterEdit->setObjectName(QStringLiteral("registerFilterEdit"));
    FilterEdit->setPlaceholderText(
            QStringLiteral("начало UID, номер 10:500 или код объекта 10:; пусто: все записи"));
    FilterHint->setObjectName(QStringLiteral("registerFilterHint"));
    // Each key starts the timer anew, so it fires once, 300 ms after the last one.
    FilterPause->setSingleShot(true);
    FilterPause->setInterval(FilterPauseMilliseconds);
    Table->setObjectName(QStringLiteral("registerTable"));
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
    auto *journalRow = new QHBoxLayout;
    journalRow->addWidget(JournalLabel, 1);
    journalRow->addWidget(CheckJournalButton);
    auto *page = new QVBoxLayout(this);
    page->addLayout(journalRow);
    page->addLayout(filterRow);
    page->addWidget(FilterHint);
    page->addWidget(Table, 1);
    page->addLayout(buttonRow);

    if (!Register) {
        StatusLabel->setText(
                QStringLiteral("Журнал отключён в настройках (register/enabled=false)"));
        for (QWidget *control : std::initializer_list<QWidget *> {
                     FilterEdit, Table, ExportButton, MarkLostButton, CheckJournalButton})
            control->setEnabled(false);
        // Model stays null from here on, which is what Refresh and ShowNewEntries test.
        return;
    }
    connect(CheckJournalButton, &QPushButton::clicked, this, &TRegisterTab::CheckJournal);
    // The journal is checked once the window is up.
    QTimer::singleShot(0, this, &TRegisterTab::CheckJournal);
    Model = new TRegisterModel(*Register, this);
    Table->setModel(Model);
    // The filter is applied as the operator types, once the keys pause: each listing is a
    // query, and a server that is down costs its time-out each time.
    connect(FilterEdit, &QLineEdit::textEdited, FilterPause, qOverload<>(&QTimer::start));
    connect(FilterPause, &QTimer::timeout, this, &TRegisterTab::Refresh);
    connect(FilterEdit, &QLineEdit::returnPressed, this, &TRegisterTab::Refresh);
    connect(Model, &TRegisterModel::ReadFailed, this, &TRegisterTab::OnReadFailed);
    // setModel gives the table its selection model, so this connection has to come after it.
    connect(Table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TRegisterTab::OnSelectionChanged);
    connect(ExportButton, &QPushButton::clicked, this, &TRegisterTab::OnExport);
    connect(MarkLostButton, &QPushButton::clicked, this, &TRegisterTab::OnMarkLost);
}

TRegisterTab::~TRegisterTab()
{
    // The thread's code uses this tab, and destroying a QThread that still runs ends the program.
    // Calls the thread has queued for the tab are discarded with it.
    if (Checker)
        Checker->wait();
}

void TRegisterTab::CheckJournal()
{
    // Checker is set from the start of a check until its end has been handled, so a second call
    // meanwhile does nothing.
    if (!Register || Checker)
        return;
    // A station's file is made with its first entry; until then there is nothing to check.
    const RegisterLocation &where = Register->Location();
    // An empty path stands for the default one. A register on a server has no file to look for and
    // goes straight to the check.
    if (!where.Server
        && !QFileInfo::exists(where.Path.isEmpty() ? TSqlRegister::DefaultPath() : where.Path)) {
        JournalLabel->setText(QStringLiteral("Журнал пуст: записей ещё нет."));
        return;
    }
    JournalLabel->setText(QStringLiteral("Журнал проверяется…"));
    CheckJournalButton->setEnabled(false);
    // A register object serves one thread: the check reads through one of its own.
    const RegisterLocation location = Register->Location();
    // The location is captured by value, so the thread never touches Register, which the tab goes
    // on using.
    Checker.reset(QThread::create([this, location] {
        TSqlRegister auditor(location, RegisterUse::ruAudit);
        const JournalVerdict verdict = auditor.Verify();
        // Widgets belong to the GUI thread, so the verdict is copied into a call queued for the
        // tab.
        QMetaObject::invokeMethod(this, [this, verdict] { ShowVerdict(verdict); });
    }));
    // Naming the tab as the context makes this run on the tab's thread; on the checking thread,
    // wait would be a thread waiting for itself. The verdict was queued earlier, so it is shown
    // before the button comes back.
    connect(Checker.get(), &QThread::finished, this, [this] {
        // The thread says it finished just before it ends: it is waited for, then let go.
        Checker->wait();
        Checker.reset();
        CheckJournalButton->setEnabled(true);
    });
    Checker->start();
}

void TRegisterTab::ShowVerdict(const JournalVerdict &verdict)
{
    // Who the entries name as their operator: the server's login, or the system user of a file.
    const QString operators = Register && Register->Location().Server
            ? QStringLiteral("Оператор записи — вход на сервере журнала.")
            : QStringLiteral("Оператор записи — пользователь системы, записавший её.");
    const QString checked =
            QLocale(QLocale::Russian)
                    .toString(QDateTime::currentDateTime(), QStringLiteral("dd.MM.yyyy HH:mm"));
    // Problem is tested before Break, so that a check that could not be carried out is not
    // reported as a whole journal.
    if (!verdict.Problem.empty()) {
        JournalLabel->setText(QStringLiteral("Журнал не проверен: ")
                              + QString::fromStdString(verdict.Problem));
    } else if (verdict.Break == JournalBreak::jbNone) {
        // The three values go in with one call, which leaves any percent sign inside them alone.
        JournalLabel->setText(QStringLiteral("Журнал цел: %1, проверен %2. %3")
                                      .arg(RowsText(verdict.Rows), checked, operators));
    } else {
        JournalLabel->setText(QStringLiteral("Журнал нарушен: %1 (проверен %2). Подробности: "
                                             "ruzor-cli register verify")
                                      .arg(BreakText(verdict), checked));
    }
}

void TRegisterTab::Refresh()
{
    if (!Model)
        return;
    // Enter may come while the timer still runs; left running, it would list the same filter a
    // second time.
    FilterPause->stop();
    // This must come before List, which can report a failed read before it returns: cleared
    // afterwards, the message would be lost.
    StatusLabel->clear();
    if (const std::optional<RegisterFilter> filter = FilterOf(FilterEdit->text())) {
        FilterHint->clear();
        Model->List(*filter);
        // Widths are fitted only on a fresh listing, so the columns do not shift as older pages or
        // new entries come in.
        Table->resizeColumnsToContents();
    } else {
        // The rows go too, so that the table does not show an earlier filter's entries under a
        // text that selects nothing.
        Model->Clear();
        FilterHint->setText(QString::fromUtf8(FilterHintText));
    }
    // A model reset drops the selection without emitting selectionChanged, so the button is
    // brought up to date by hand.
    OnSelectionChanged();
}

void TRegisterTab::ShowNewEntries()
{
    if (!Model)
        return;
    // This is also the case while the field holds no valid filter; Refresh then only clears the
    // table and shows the hint again.
    if (!Model->Current()) {
        Refresh();
        return;
    }
    Model->ShowNewEntries();
    // A card made since may have taken the number of the entry selected.
    OnSelectionChanged();
}

void TRegisterTab::OnReadFailed(const QString &problem)
{
    StatusLabel->setText(QString::fromUtf8(RegisterProblemText) + problem);
}

const RegisterEntry *TRegisterTab::SelectedEntry() const
{
    // The table takes a single selection, so the first row is the only one. The result points into
    // the model's rows and must not be kept across a listing.
    const QModelIndexList rows = Table->selectionModel()->selectedRows();
    return rows.isEmpty() ? nullptr : Model->Entry(rows.front().row());
}

void TRegisterTab::OnSelectionChanged()
{
    // Reached only once the model exists, hence with a register. ReadOnly is asked first, so that
    // a read-only register is spared the status lookup.
    MarkLostButton->setEnabled(!Register->ReadOnly() && MayBeMarkedLost(SelectedEntry()));
}

bool TRegisterTab::MayBeMarkedLost(const RegisterEntry *entry) const
{
    // Only the entry by which a card still holds its number, and only once.
    if (!entry || entry->Operation != RegisterOperation::opWorking || !entry->Number
        || entry->Outcome != RegisterOutcome::reDone)
        return false;
    // The row shown may be out of date, so the register is asked who holds the number now. The
    // tests above come first because they cost no lookup, and this runs on every change of
    // selection.
    const NumberStatus status = Register->StatusOf(entry->Number->Facility, entry->Number->Code);
    // The time is compared as well as the UID: if a card was recorded twice with 10:500, only the
    // entry whose time the holder carries qualifies, not the other one.
    const auto holding = std::find_if(
            status.Holders.begin(), status.Holders.end(), [&](const NumberHolder &holder) {
                return holder.Uid == entry->Uid && holder.Time == entry->Time;
            });
    // Losses are compared by UID, so another card lost with the same number does not stand in the
    // way of this one.
    return holding != status.Holders.end()
            && std::none_of(status.Lost.begin(), status.Lost.end(),
                            [&](const RegisterEntry &lost) { return lost.Uid == entry->Uid; });
}

void TRegisterTab::OnExport()
{
    // Export writes what the filter selects: a filter that selects nothing writes no file.
    const std::optional<RegisterFilter> filter = FilterOf(FilterEdit->text());
    // The filter is taken from the field and not from the model, so a text typed less than 300 ms
    // ago already counts, though the table does not show it yet.
    if (!filter) {
        OperatorDialogs.ShowError(FilterHintText);
        return;
    }
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Экспорт CSV"),
                                                      QStringLiteral("register.csv"),
                                                      QStringLiteral("CSV (*.csv)"));
    // An empty path means the operator closed the file dialog without choosing.
    if (path.isEmpty())
        return;
    // The export is given the register and the filter instead of the model's rows, so it does not
    // depend on how far the table has been scrolled.
    const CsvExport exported = ExportCsv(*Register, *filter, path);
    // Problem carries the text for both kinds of failure, so Unavailable is tested first to tell
    // an unreadable register from a file that could not be written.
    if (exported.Unavailable)
        OperatorDialogs.ShowError(RegisterProblemText + exported.Problem);
    else if (!exported.Problem.empty())
        OperatorDialogs.ShowError("Не удалось записать файл " + path.toStdString() + ": "
                                  + exported.Problem);
    else
        StatusLabel->setText(QStringLiteral("В файл %1 записано записей: %2")
                                     .arg(QDir::toNativeSeparators(path))
                                     .arg(exported.Written));
}

void TRegisterTab::OnMarkLost()
{
    const RegisterEntry *entry = SelectedEntry();
    if (!entry || !entry->Number)
        return;
    // Number and UID are copied before the question is asked. The dialog runs an event loop, in
    // which the filter timer can fire and relist, and the entry pointer would then lead nowhere.
    const CardNumber number = *entry->Number;
    const std::string uid = entry->Uid;
    const std::string question = "Отметить карту " + uid + " с номером " + NumberText(number)
            + " как утерянную? Номер остаётся за ней и не выдаётся другим картам.";
    if (OperatorDialogs.AskOkCancel(question) != DialogAnswer::daOk)
        return;
    // The UID goes along with the number because the holder may have changed while the question
    // stood open; that comes back as a refusal, not as a problem.
    const LostMarking marking = Register->MarkLost(number.Facility, number.Code, uid);
    if (!marking.Problem.empty())
        OperatorDialogs.ShowError(RegisterProblemText + marking.Problem);
    else if (!marking.Refusal.empty())
        OperatorDialogs.ShowError("Карта " + uid + " не отмечена: она уже не держит номер "
                                  + NumberText(number) + " или уже отмечена как утерянная.");
    // Runs after a failure or a refusal too: a refusal means the rows shown are behind the
    // register, and the button has to be judged again.
    ShowNewEntries();
}

} // namespace ruzor
