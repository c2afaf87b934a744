#include "MainWindow.h"

#include "Geometry.h"
#include "Hex.h"
#include "Language.h"
#include "RegisterTab.h"
#include "RtfReader.h"
#include "SqlRegister.h"

#include "ui_MainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QTextDocument>

#include <algorithm>
#include <limits>

namespace ruzor {

namespace {

constexpr QSize ClientSize(567, 564);
constexpr int FontPixelSize = 13;
constexpr int JournalCatchUpMilliseconds = 1000;

// The window is drawn for its own font; where that is missing, a sans-serif face with Cyrillic
// letters stands in.
QFont WindowFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("DejaVu Sans Condensed"),
                      QStringLiteral("DejaVu Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(FontPixelSize);
    return font;
}

// The operator marks text on the help page and goes on elsewhere: the mark stays as bright as
// while the page had the focus.
void KeepSelectionVisible(QWidget &view)
{
    QPalette palette = view.palette();
    for (const auto role : {QPalette::Highlight, QPalette::HighlightedText})
        palette.setColor(QPalette::Inactive, role, palette.color(QPalette::Active, role));
    view.setPalette(palette);
}

// A status panel keeps its width: a text too long for it ends in "…", and the panel's tooltip
// carries the whole text.
// What the reader panel says while no reader answers.
const char *const NoReaderPanelText = "No reader";

void ShowInPanel(QLabel &panel, const QString &text)
{
    // A framed label without an indent of its own keeps half an "x" free before its text.
    const int indent = panel.indent() >= 0
            ? panel.indent()
            : (panel.frameWidth() > 0 ? panel.fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2
                                      : 0);
    const int room = panel.contentsRect().width() - 2 * panel.margin() - indent;
    const QString shown = panel.fontMetrics().elidedText(text, Qt::ElideRight, room);
    panel.setText(shown);
    panel.setToolTip(shown == text ? QString() : text);
}

// Return and Enter press a push button that has the focus, as Space does. Text fields and spin
// boxes keep Return for themselves.
void PressButtonsOnEnter(QWidget &window)
{
    for (auto *button : window.findChildren<QPushButton *>())
        button->setAutoDefault(true);
}

std::uint8_t LowByte(int value)
{
    return static_cast<std::uint8_t>(value & 0xFF);
}

// The busy cursor for the length of a card operation, which blocks the window for as long as
// the reader takes.
class TBusyCursor
{
public:
    TBusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TBusyCursor() { QApplication::restoreOverrideCursor(); }
    TBusyCursor(const TBusyCursor &) = delete;
    TBusyCursor &operator=(const TBusyCursor &) = delete;
};

} // namespace

TMainWindow::TMainWindow(ReaderLink &kestLib, Dialogs &dialogs, const OwnCardKeys &ownKeys,
                         const QString &helpFile, TSqlRegister *cardRegister, QWidget *parent)
    : QWidget(parent)
    , Form(std::make_unique<Ui::MainWindow>())
    , KestLib(kestLib)
    , OperatorDialogs(dialogs)
    , OperationDialogs(dialogs, [this](const std::string &text) { ShowSeriesStatus(text); })
    , OwnKeys(ownKeys)
    , Operations(kestLib, *this, OperationDialogs, *this)
{
    setFont(WindowFont());
    Form->setupUi(this);
    if (cardRegister)
        Operations.RecordIn(*cardRegister);
    RegisterPage = new TRegisterTab(cardRegister, dialogs, Form->tabs);
    RegisterPage->setObjectName(QStringLiteral("registerTab"));
    Form->tabs->insertTab(Form->tabs->indexOf(Form->helpTab), RegisterPage,
                          QStringLiteral("Журнал"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowCloseButtonHint);
    setFixedSize(ClientSize);
    // One series has one set of settings: the tab holds still while it runs, and says why.
    SettingsHeldLabel = new QLabel(QStringLiteral("Остановите серию, чтобы изменить настройки"),
                                   Form->settingsTab);
    SettingsHeldLabel->setObjectName(QStringLiteral("settingsHeldLabel"));
    SettingsHeldLabel->hide();
    Form->settingsTabLayout->insertWidget(0, SettingsHeldLabel);
    KeepSelectionVisible(*Form->helpView);
    PressButtonsOnEnter(*this);

    Form->keyList->installEventFilter(this);
    Form->readerStatusPanel->installEventFilter(this);
    connect(Form->standardFormatButton, &QRadioButton::toggled, this,
            &TMainWindow::OnFormatChoiceChanged);
    connect(Form->numberModeList, &QComboBox::currentIndexChanged, this,
            &TMainWindow::OnNumberModeChanged);
    connect(Form->workBlockBox, &QSpinBox::valueChanged, this, &TMainWindow::OnWorkBlockChanged);
    connect(Form->workSectorBox, &QSpinBox::valueChanged, this, &TMainWindow::OnWorkSectorChanged);
    connect(Form->tabs, &QTabWidget::currentChanged, this, &TMainWindow::OnTabChanged);
    connect(Form->forbidChangesButton, &QPushButton::clicked, this, &TMainWindow::OnForbidChanges);
    connect(Form->makeWorkingCardButton, &QPushButton::clicked, this,
            &TMainWindow::OnMakeWorkingCard);
    connect(Form->seriesBox, &QCheckBox::toggled, this, &TMainWindow::OnSeriesToggled);
    JournalCatchUp.setSingleShot(true);
    JournalCatchUp.setInterval(JournalCatchUpMilliseconds);
    connect(&JournalCatchUp, &QTimer::timeout, this, &TMainWindow::RefreshRegisterPage);
    connect(Form->readCardButton, &QPushButton::clicked, this, &TMainWindow::OnReadCard);
    connect(Form->useReadValuesButton, &QPushButton::clicked, this, &TMainWindow::OnUseReadValues);
    connect(Form->makeProgrammingCardButton, &QPushButton::clicked, this,
            &TMainWindow::OnMakeProgrammingCard);
    connect(Form->loadProgrammingCardButton, &QPushButton::clicked, this,
            &TMainWindow::OnLoadProgrammingCard);
    // One handler for both initialisation-card buttons; the button tells which card.
    connect(Form->makeNewReadersInitCardButton, &QPushButton::clicked, this,
            [this] { OnMakeInitCard(InitCardKind::ikNewReaders); });
    connect(Form->makeSystemReadersInitCardButton, &QPushButton::clicked, this,
            [this] { OnMakeInitCard(InitCardKind::ikSystemReaders); });
    connect(Form->makeDCardButton, &QPushButton::clicked, this, &TMainWindow::OnMakeDCard);
    connect(Form->removeCardButton, &QPushButton::clicked, this, &TMainWindow::OnRemoveCard);
    connect(Form->convertToSl1Button, &QPushButton::clicked, this, &TMainWindow::OnConvertToSl1);
    connect(Form->dumpCardButton, &QPushButton::clicked, this, &TMainWindow::OnDumpCard);
    // The tab starts where ruzor-cli's settings options start.
    ShowSettingsForm(DefaultSettingsForm());

    LoadHelp(helpFile);
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    KestLib.Owner = this;
    // The first command finds no open port and so searches the reader; its answer is not used.
    (void)KestLib.Identify();
}

TMainWindow::~TMainWindow() = default;

void TMainWindow::ExplainNoReader(std::function<std::string()> explain)
{
    NoReaderReason = std::move(explain);
}

void TMainWindow::ShowReaderStatus(const std::string &text)
{
    LinkStatus = text;
    ShowInPanel(*Form->readerStatusPanel, QString::fromStdString(text));
    // Only the panel: a reader search shows hundreds of texts, and the whole window each time
    // would cost more than the search.
    Form->readerStatusPanel->repaint();
}

void TMainWindow::LoadHelp(const QString &helpFile)
{
    // A help file that is missing or unreadable leaves the page's own line in place.
    QFile file(helpFile);
    if (!file.open(QIODevice::ReadOnly))
        return;
    QTextDocument help;
    if (!ReadRtf(file.readAll(), help))
        return;
    Form->helpView->setDocument(help.clone(Form->helpView));
    Form->helpView->document()->setModified(false);
}

std::array<QCheckBox *, 7> TMainWindow::CellBoxes() const
{
    return {Form->enabledCell1Box, Form->enabledCell2Box, Form->enabledCell3Box,
            Form->enabledCell4Box, Form->enabledCell5Box, Form->enabledCell6Box,
            Form->enabledCell7Box};
}

SettingsForm TMainWindow::ReadSettingsForm() const
{
    SettingsForm form;
    form.KeyText = Form->keyList->currentText().toStdString();
    form.Block = Form->workBlockBox->value();
    form.Cell = Form->cellBox->value();
    const auto cellBoxes = CellBoxes();
    std::transform(cellBoxes.begin(), cellBoxes.end(), form.CellsEnabled.begin(),
                   [](const QCheckBox *box) { return box->isChecked(); });
    form.MifarePlusAllowed = Form->mifarePlusBox->isChecked();
    form.Format = Form->standardFormatButton->isChecked() ? fcStandard : fcCustom;
    form.StandardFormatIndex = Form->standardFormatList->currentIndex();
    form.CustomLength = Form->customLengthBox->value();
    form.LeftParity = Form->leftParityBox->isChecked();
    form.LeftInverted = Form->leftInvertedBox->isChecked();
    form.RightParity = Form->rightParityBox->isChecked();
    form.RightInverted = Form->rightInvertedBox->isChecked();
    form.NumberModeIndex = Form->numberModeList->currentIndex();
    form.Increment = Form->incrementBox->isChecked();
    form.StripMakerCode = Form->stripMakerCodeBox->isChecked();
    return form;
}

SettingsCheck TMainWindow::GatherSettings()
{
    return Operations.GatherSettings();
}

SettingsCheck TMainWindow::GatherSettings(ReaderSettings &settings, KeyTable &keys)
{
    OnNumberModeChanged();
    // A series waits for settings that pass, trying its card again now and then: the operator
    // sees the check's dialog once, as after one press, and its repeats in the card status.
    Dialogs &dialogs =
            SeriesSettingsRefused ? static_cast<Dialogs &>(OperationDialogs) : OperatorDialogs;
    const SettingsCheck check =
            GatherSettingsFrom(ReadSettingsForm(), settings, keys, OwnKeys, dialogs);
    SeriesSettingsRefused = SeriesRunning && check != SettingsCheck::scPassed;
    return check;
}

void TMainWindow::ShowCardStatus(const std::string &text)
{
    ShowInPanel(*Form->cardStatusPanel, QString::fromStdString(text));
}

void TMainWindow::ShowSeriesStatus(const std::string &text)
{
    Form->seriesStatusLabel->setText(QString::fromStdString(text));
}

void TMainWindow::ShowCheckFields(const WorkingCardFields &fields)
{
    Form->checkFacilityBox->setValue(fields.Facility);
    Form->checkCodeBox->setValue(fields.Code);
    Form->checkMaskEdit->setText(QString::fromStdString(fields.MaskText));
}

void TMainWindow::ShowCardSum(const std::string &text)
{
    Form->cardSumLabel->setText(QString::fromStdString(text));
}

void TMainWindow::SetTestLog(const std::string &text)
{
    Form->testLog->setPlainText(QString::fromStdString(text));
    Form->testLog->repaint();
}

void TMainWindow::AddTestLogLine(const std::string &line)
{
    Form->testLog->appendPlainText(QString::fromStdString(line));
    Form->testLog->repaint();
}

void TMainWindow::ShowEmissionValues(const EmissionValues &values)
{
    Form->maskEdit->setText(QString::fromStdString(values.MaskText));
    Form->facilityBox->setValue(values.Facility);
    Form->codeBox->setValue(values.Code);
}

void TMainWindow::ApplySettingsBlock()
{
    (void)Operations.ApplySettingsBlock();
}

void TMainWindow::ShowSettingsBlock(const SettingsBlock &block)
{
    ShowSettingsForm(SettingsFormOfBlock(block, ReadSettingsForm()));
}

void TMainWindow::ShowSettingsForm(const SettingsForm &form)
{
    Form->cellBox->setValue(form.Cell);
    {
        const QSignalBlocker quiet(Form->workBlockBox);
        Form->workBlockBox->setValue(form.Block);
    }
    OnWorkBlockChanged();
    Form->keyList->setEditText(QString::fromStdString(form.KeyText));

    const auto cellBoxes = CellBoxes();
    for (std::size_t box = 0; box < cellBoxes.size(); ++box)
        cellBoxes[box]->setChecked(form.CellsEnabled[box]);

    Form->customFormatButton->setChecked(true);
    if (form.Format == fcStandard) {
        Form->standardFormatList->setCurrentIndex(form.StandardFormatIndex);
        Form->standardFormatButton->setChecked(true);
    }
    Form->leftParityBox->setChecked(form.LeftParity);
    Form->leftInvertedBox->setChecked(form.LeftInverted);
    Form->rightParityBox->setChecked(form.RightParity);
    Form->rightInvertedBox->setChecked(form.RightInverted);
    Form->customLengthBox->setValue(form.CustomLength);

    {
        const QSignalBlocker quiet(Form->numberModeList);
        Form->numberModeList->setCurrentIndex(form.NumberModeIndex);
    }
    Form->stripMakerCodeBox->setChecked(form.StripMakerCode);
    Form->incrementBox->setChecked(form.Increment);
    Form->mifarePlusBox->setChecked(form.MifarePlusAllowed);
    OnNumberModeChanged();
}

bool TMainWindow::eventFilter(QObject *watched, QEvent *event)
{
    // Why no reader answered is asked of the devices when the operator points at the panel, not
    // at every search: a search that finds none ends in "No reader" again and again.
    if (watched == Form->readerStatusPanel && event->type() == QEvent::ToolTip && NoReaderReason
        && Form->readerStatusPanel->text() == QString::fromUtf8(NoReaderPanelText))
        Form->readerStatusPanel->setToolTip(QString::fromStdString(NoReaderReason()));
    if (watched == Form->keyList && event->type() == QEvent::KeyPress) {
        const auto &keyEvent = static_cast<const QKeyEvent &>(*event);
        // Tab, and Shift+Tab which arrives as Backtab, take the focus on to the next or previous
        // control; the key filter judges only what is typed into the box.
        const bool movesFocus = keyEvent.key() == Qt::Key_Tab || keyEvent.key() == Qt::Key_Backtab;
        if (!movesFocus)
            return OnKeyTyped(keyEvent);
    }
    return QWidget::eventFilter(watched, event);
}

bool TMainWindow::OnKeyTyped(const QKeyEvent &event)
{
    // Only typed characters are judged; keys that type nothing (arrows, Delete) and the
    // editing shortcuts keep their usual meaning.
    const QString typed = event.text();
    if (typed.size() != 1 || event.key() == Qt::Key_Delete
        || event.modifiers().testFlag(Qt::ControlModifier))
        return false;
    const auto accepted = AcceptKeyCharacter(typed.front().unicode());
    if (!accepted)
        return true;
    if (QChar::fromLatin1(*accepted) == typed.front())
        return false;
    Form->keyList->lineEdit()->insert(QString(QChar::fromLatin1(*accepted)));
    return true;
}

void TMainWindow::OnFormatChoiceChanged()
{
    const bool standard = Form->standardFormatButton->isChecked();
    Form->standardFormatList->setEnabled(standard);
    for (QWidget *custom : std::initializer_list<QWidget *> {
                 Form->customLengthBox, Form->leftParityBox, Form->rightParityBox,
                 Form->leftInvertedBox, Form->rightInvertedBox})
        custom->setEnabled(!standard);
}

void TMainWindow::OnNumberModeChanged()
{
    // The number mode stays as it is during a series, and the series keeps its controls.
    if (SeriesRunning)
        return;
    const NumberModeControls controls = ControlsForNumberMode(Form->numberModeList->currentIndex());
    Form->makeWorkingCardButton->setEnabled(controls.CreateButtonEnabled);
    // A series needs a number from the create group for every card.
    Form->seriesBox->setEnabled(controls.CreateFieldsEnabled);
    if (!controls.CreateFieldsEnabled)
        Form->seriesBox->setChecked(false);
    // Once changes are forbidden, no number mode opens the create fields again.
    const bool fieldsEnabled = controls.CreateFieldsEnabled && !ChangesForbidden;
    for (QWidget *field : std::initializer_list<QWidget *> {Form->facilityBox, Form->codeBox,
                                                            Form->maskEdit, Form->incrementBox})
        field->setEnabled(fieldsEnabled);
    if (controls.ClearIncrement)
        Form->incrementBox->setChecked(false);
    Form->stripMakerCodeBox->setEnabled(controls.StripMakerCodeEnabled);
}

void TMainWindow::OnWorkBlockChanged()
{
    const std::uint8_t block = LowByte(Form->workBlockBox->value());
    Form->forbiddenBlockLabel->setVisible(!IsDataBlock(block));
    // The sector box follows the block quietly: its own handler would move the block to the
    // sector's first data block and lose the block just chosen.
    const QSignalBlocker quiet(Form->workSectorBox);
    Form->workSectorBox->setValue(SectorOfBlock(block));
}

void TMainWindow::OnWorkSectorChanged()
{
    Form->workBlockBox->setValue(FirstDataBlockOfSector(LowByte(Form->workSectorBox->value())));
}

void TMainWindow::OnTabChanged()
{
    (void)GatherSettings();
    RefreshRegisterPage();
}

void TMainWindow::RefreshRegisterPage()
{
    // The journal on show takes the entries of each card as it is made, without listing afresh,
    // so that a series keeps its pace; behind another tab it catches up when it is shown.
    if (Form->tabs->currentWidget() == RegisterPage)
        RegisterPage->ShowNewEntries();
}

void TMainWindow::OnForbidChanges()
{
    ChangesForbidden = true;
    Form->settingsTab->setVisible(false);
    Form->settingsTab->setEnabled(false);
    for (QWidget *group :
         std::initializer_list<QWidget *> {Form->serviceCardGroup, Form->formatGroup,
                                           Form->numberModeGroup, Form->keyGroup}) {
        group->setVisible(false);
        group->setEnabled(false);
    }
    for (QWidget *control :
         std::initializer_list<QWidget *> {Form->facilityBox, Form->codeBox, Form->maskEdit,
                                           Form->incrementBox, Form->loadProgrammingCardButton,
                                           Form->forbidChangesButton, Form->useReadValuesButton})
        control->setEnabled(false);
}

CreateGroup TMainWindow::ReadCreateGroup() const
{
    CreateGroup group;
    group.Facility = Form->facilityBox->value();
    group.Code = static_cast<std::uint16_t>(Form->codeBox->value());
    group.MaskText = Form->maskEdit->text().toStdString();
    group.Increment = Form->incrementBox->isChecked();
    group.Counter = static_cast<std::uint16_t>(Form->counterBox->value());
    return group;
}

void TMainWindow::OnMakeWorkingCard()
{
    if (SeriesRunning) {
        SeriesStop = true;
        return;
    }
    if (Form->seriesBox->isChecked()) {
        RunSeries();
        return;
    }
    const TBusyCursor busy;
    const WorkingCardResult result = Operations.MakeWorkingCard(ReadCreateGroup());
    Form->codeBox->setValue(result.Code);
    Form->counterBox->setValue(result.Counter);
    RefreshRegisterPage();
}

void TMainWindow::OnSeriesToggled(bool ticked)
{
    if (SeriesRunning && !ticked)
        SeriesStop = true;
}

void TMainWindow::RunSeries()
{
    if (Operations.GatherSettings() != SettingsCheck::scPassed)
        return;
    EnterSeries();
    TWorkingCardBatch batch(Operations, SeriesClock, *this, BatchRewrite::brKeepOccupied,
                            HeldNumber::hnSkip, BatchTroubles::btWait);
    const BatchSummary summary =
            batch.Run(ReadCreateGroup(), std::numeric_limits<std::uint32_t>::max());
    LeaveSeries();
    switch (summary.End) {
    case BatchEnd::beCodeRangeEnd:
        ShowSeriesStatus("Серия окончена: код 65535 последний");
        break;
    case BatchEnd::beCodeRepeats:
        ShowSeriesStatus("Серия окончена: код не инкрементируется");
        break;
    case BatchEnd::beNumbersHeld:
        ShowSeriesStatus("Серия окончена: следующие номера выданы другим картам");
        break;
    default:
        break;
    }
    if (CloseAfterSeries)
        close();
}

void TMainWindow::EnterSeries()
{
    SeriesRunning = true;
    SeriesStop = false;
    SeriesSettingsRefused = false;
    SeriesReaderMissing = false;
    OperationDialogs.SetSeries(true);
    Form->makeWorkingCardButton->setText(QStringLiteral("Остановить серию"));
    Form->seriesCountLabel->setText(QStringLiteral("Сделано: 0"));
    ShowSeriesStatus("Положите карту");
    PausedControls.clear();
    for (QWidget *control : std::initializer_list<QWidget *> {
                 Form->facilityBox, Form->codeBox, Form->maskEdit, Form->incrementBox,
                 Form->numberModeList, Form->readCardButton, Form->useReadValuesButton,
                 Form->makeProgrammingCardButton, Form->loadProgrammingCardButton,
                 Form->makeNewReadersInitCardButton, Form->makeSystemReadersInitCardButton,
                 Form->makeDCardButton, Form->removeCardButton, Form->convertToSl1Button,
                 Form->dumpCardButton, Form->forbidChangesButton}) {
        if (control->isEnabled()) {
            control->setEnabled(false);
            PausedControls.push_back(control);
        }
    }
    for (QWidget *control :
         Form->settingsTab->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (control != SettingsHeldLabel && control->isEnabled()) {
            control->setEnabled(false);
            PausedControls.push_back(control);
        }
    }
    SettingsHeldLabel->show();
}

void TMainWindow::LeaveSeries()
{
    JournalCatchUp.stop();
    RefreshRegisterPage();
    SeriesRunning = false;
    OperationDialogs.SetSeries(false);
    Form->makeWorkingCardButton->setText(QStringLiteral("Создать рабочую карту"));
    for (QWidget *control : PausedControls)
        control->setEnabled(true);
    PausedControls.clear();
    SettingsHeldLabel->hide();
}

void TMainWindow::ShowWaiting(BatchWait wait, const BatchSummary &)
{
    // The reader's own search says "No reader" only after several failed commands, and shows
    // the reader found again; a reader back without a search gets its last text back.
    if (wait == BatchWait::bwForReader) {
        SeriesReaderMissing = true;
        ShowInPanel(*Form->readerStatusPanel, QString::fromUtf8(NoReaderPanelText));
        ShowSeriesStatus("Нет считывателя — серия продолжится, когда он ответит");
    } else if (SeriesReaderMissing) {
        SeriesReaderMissing = false;
        ShowInPanel(*Form->readerStatusPanel, QString::fromStdString(LinkStatus));
        ShowSeriesStatus("Положите карту");
    } else if (wait == BatchWait::bwForCard) {
        // The card just made has left the field: the next one may come.
        ShowSeriesStatus("Положите карту");
    }
}

void TMainWindow::ShowCardWrittenBefore(const CardUid &)
{
    ShowSeriesStatus("Эта карта уже записана в серии — снимите карту");
}

void TMainWindow::ShowNumberSkipped(const SkippedNumber &skipped, std::uint16_t)
{
    ShowSeriesStatus(HeldNumberText(skipped.Number, skipped.Holder));
}

void TMainWindow::ShowCard(const BatchCard &card, const BatchSummary &summary)
{
    Form->codeBox->setValue(summary.NextCode);
    Form->counterBox->setValue(summary.NextCounter);
    QString made = QStringLiteral("Сделано: %1").arg(summary.Written);
    // Numbers whose cards could not be read back stay held until each card is read again.
    if (!summary.Unconfirmed.empty())
        made += QStringLiteral(", не подтверждено: %1").arg(summary.Unconfirmed.size());
    Form->seriesCountLabel->setText(made);
    switch (card.Outcome) {
    case BatchCardOutcome::bcWritten:
        QApplication::beep();
        ShowSeriesStatus("Рабочая карта " + std::to_string(card.Facility) + ":"
                         + std::to_string(card.Code) + " — снимите карту");
        break;
    case BatchCardOutcome::bcOccupied:
        ShowSeriesStatus((card.Failure.empty() ? "Карта уже содержит номер" : card.Failure)
                         + ", она оставлена как есть — снимите карту");
        break;
    case BatchCardOutcome::bcUnchecked:
        ShowSeriesStatus("Настройки не прошли проверку — серия продолжится, когда их исправят");
        break;
    case BatchCardOutcome::bcFailed:
        ShowSeriesStatus(FailureOf(card) + " — снимите карту");
        break;
    case BatchCardOutcome::bcUnconfirmed:
        ShowSeriesStatus("Запись не подтверждена, номер " + std::to_string(card.Code)
                         + " остаётся за картой — снимите карту и проверьте её позже");
        break;
    case BatchCardOutcome::bcHeld:
    case BatchCardOutcome::bcUnrecorded:
    case BatchCardOutcome::bcBusy:
        ShowSeriesStatus(FailureOf(card));
        break;
    }
    OperationDialogs.ForgetFailure();
    if (!JournalCatchUp.isActive())
        JournalCatchUp.start();
}

std::string TMainWindow::FailureOf(const BatchCard &card) const
{
    // What the operator would have read in the operation's dialog, or the batch's own word.
    return OperationDialogs.LastFailure().empty() ? HandedText(card.Failure)
                                                  : OperationDialogs.LastFailure();
}

bool TMainWindow::StopRequested()
{
    // The series asks before every look for a card and after every card: the events that came
    // meanwhile run here too, so that the window answers even when each card is laid before the
    // series pauses for one.
    QCoreApplication::processEvents();
    return SeriesStop;
}

void TMainWindow::closeEvent(QCloseEvent *event)
{
    if (SeriesRunning) {
        SeriesStop = true;
        CloseAfterSeries = true;
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void TMainWindow::OnReadCard()
{
    const TBusyCursor busy;
    (void)Operations.ReadCard();
}

void TMainWindow::OnUseReadValues()
{
    Form->facilityBox->setValue(Form->checkFacilityBox->value());
    Form->codeBox->setValue(Form->checkCodeBox->value());
    Form->maskEdit->setText(Form->checkMaskEdit->text());
}

void TMainWindow::OnMakeProgrammingCard()
{
    const TBusyCursor busy;
    (void)Operations.MakeProgrammingCard(ReadCreateGroup());
    RefreshRegisterPage();
}

void TMainWindow::OnLoadProgrammingCard()
{
    const TBusyCursor busy;
    (void)Operations.LoadProgrammingCard();
}

void TMainWindow::OnMakeInitCard(InitCardKind kind)
{
    const TBusyCursor busy;
    (void)Operations.MakeInitCard(kind);
    RefreshRegisterPage();
}

void TMainWindow::OnMakeDCard()
{
    const TBusyCursor busy;
    (void)Operations.MakeDCard();
    RefreshRegisterPage();
}

void TMainWindow::OnRemoveCard()
{
    const TBusyCursor busy;
    (void)Operations.RemoveCard();
    RefreshRegisterPage();
}

void TMainWindow::OnConvertToSl1()
{
    const TBusyCursor busy;
    (void)Operations.ConvertToSl1();
    RefreshRegisterPage();
}

void TMainWindow::OnDumpCard()
{
    const TBusyCursor busy;
    (void)Operations.DumpCard();
}

} // namespace ruzor
