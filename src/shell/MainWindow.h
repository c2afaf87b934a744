#pragma once

#include "CardOperations.h"
#include "Dialogs.h"
#include "Keys.h"
#include "OperationSeams.h"
#include "ReaderLink.h"
#include "ReaderSettings.h"
#include "SeriesSeams.h"
#include "StatusOwner.h"
#include "WorkingCardBatch.h"

#include <QTimer>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QCloseEvent;
class QKeyEvent;
class QLabel;

namespace Ui {
class MainWindow;
}

namespace ruzor {

class TRegisterTab;
class TSqlRegister;

// The program's one window: the status bar, the six tabs and the help page. Its handlers read
// the controls, run one card operation and show what it returns; the operations take the
// settings tab through its gathering and show the card on the status bar and the check fields.
//
// The window becomes the reader object's status owner when it is built. The reader object must
// send no status text after the window is gone, which the program ensures by destroying it
// first.
class TMainWindow final : public QWidget,
                          public StatusOwner,
                          private SettingsSource,
                          private OperationView,
                          private BatchView
{
    Q_OBJECT

public:
    // Says why no reader answered, in the reader panel's tooltip when the operator points at it
    // while it shows "No reader": explain names the devices tried and what stood in the way at
    // each.
    void ExplainNoReader(std::function<std::string()> explain);
    // Builds the window, loads the help file, takes over the reader's status texts and sends
    // the identify command once, so that the reader search has ended before the window shows.
    // The card operations record in cardRegister, which the journal tab shows; null records
    // nothing. The register must outlive the window.
    TMainWindow(ReaderLink &kestLib, Dialogs &dialogs, const OwnCardKeys &ownKeys,
                const QString &helpFile, TSqlRegister *cardRegister, QWidget *parent = nullptr);
    ~TMainWindow() override;

    // The reader status panel, painted at once, since the texts come while an operation blocks
    // the loop.
    void ShowReaderStatus(const std::string &text) override;

    // Reads the settings tab into the reader settings and fills the key table; a failed check
    // has shown its error dialog.
    [[nodiscard]] SettingsCheck GatherSettings();
    // Takes the settings block that a block read left in the receive buffer into the reader
    // settings and shows it on the settings tab. The key table is left alone: the key shown
    // enters it at the next gathering.
    void ApplySettingsBlock();

    [[nodiscard]] const ReaderSettings &Settings() const { return Operations.Settings; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    // While a series runs, closing asks it to stop and the window closes once it has ended.
    void closeEvent(QCloseEvent *event) override;

private:
    [[nodiscard]] SettingsCheck GatherSettings(ReaderSettings &settings, KeyTable &keys) override;
    void ShowCardStatus(const std::string &text) override;
    // The series' own line, below its button: what the operator is to do next, read whole.
    void ShowSeriesStatus(const std::string &text);
    void ShowSettingsBlock(const SettingsBlock &block) override;
    void ShowCheckFields(const WorkingCardFields &fields) override;
    void ShowCardSum(const std::string &text) override;
    void ShowEmissionValues(const EmissionValues &values) override;
    void SetTestLog(const std::string &text) override;
    void AddTestLogLine(const std::string &line) override;

    void ShowWaiting(BatchWait wait, const BatchSummary &summary) override;
    void ShowCardWrittenBefore(const CardUid &uid) override;
    void ShowNumberSkipped(const SkippedNumber &skipped, std::uint16_t next) override;
    void ShowCard(const BatchCard &card, const BatchSummary &summary) override;
    [[nodiscard]] bool StopRequested() override;

    void LoadHelp(const QString &helpFile);
    [[nodiscard]] std::array<QCheckBox *, 7> CellBoxes() const;
    [[nodiscard]] SettingsForm ReadSettingsForm() const;
    // Puts the form into the settings tab and the increment box, as the operator would.
    void ShowSettingsForm(const SettingsForm &form);
    [[nodiscard]] CreateGroup ReadCreateGroup() const;

    // True when the key press has been dealt with here and goes no further.
    bool OnKeyTyped(const QKeyEvent &event);
    void OnFormatChoiceChanged();
    void OnNumberModeChanged();
    void OnWorkBlockChanged();
    void OnWorkSectorChanged();
    void OnTabChanged();
    void OnForbidChanges();
    void OnMakeWorkingCard();
    void OnSeriesToggled(bool ticked);
    // Makes working cards from the create group as they are laid on the reader, until the
    // operator stops the series or the code can step no further.
    void RunSeries();
    // Puts the window into a series or back: the button's text, the controls that must not
    // change while cards are made, the operations' dialogs.
    void EnterSeries();
    void LeaveSeries();
    // Brings the journal tab up to date, when that tab is the one shown.
    void RefreshRegisterPage();
    // Why a card of the series was not made, as the card status says it.
    [[nodiscard]] std::string FailureOf(const BatchCard &card) const;
    void OnReadCard();
    void OnUseReadValues();
    void OnMakeProgrammingCard();
    void OnLoadProgrammingCard();
    void OnMakeInitCard(InitCardKind kind);
    void OnMakeDCard();
    void OnRemoveCard();
    void OnConvertToSl1();
    void OnDumpCard();

    std::unique_ptr<Ui::MainWindow> Form;
    ReaderLink &KestLib;
    Dialogs &OperatorDialogs;
    // The operations' dialogs; the settings gathering keeps the operator's.
    TSeriesDialogs OperationDialogs;
    OwnCardKeys OwnKeys;
    TCardOperations Operations;
    TEventLoopClock SeriesClock;
    // A series is running; every other card operation waits for its end.
    bool SeriesRunning = false;
    // Set by the operator to end the series after its card.
    bool SeriesStop = false;
    // The last settings check of the series failed, and the operator has seen its dialog.
    bool SeriesSettingsRefused = false;
    // The series waits for the reader, and the reader panel says so.
    bool SeriesReaderMissing = false;
    // What the reader link showed last in the reader panel.
    std::string LinkStatus;
    // The window was asked to close while a series ran.
    bool CloseAfterSeries = false;
    // The controls a series turned off, to be turned on again at its end.
    std::vector<QWidget *> PausedControls;
    // The journal on show takes a series' cards at most once a second: asked after every card,
    // it would cost the series several per cent of its pace.
    QTimer JournalCatchUp;
    std::function<std::string()> NoReaderReason;
    // The line on the settings tab that says why its controls hold still while a series runs.
    QLabel *SettingsHeldLabel = nullptr;
    // Owned by the tabs.
    TRegisterTab *RegisterPage = nullptr;
    // Set by "X Запретить изменения X" for the rest of the run.
    bool ChangesForbidden = false;
};

} // namespace ruzor
