#include "MainWindow.h"

#include "Geometry.h"
#include "Hex.h"
#include "RtfReader.h"

#include "ui_MainWindow.h"

#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QSignalBlocker>
#include <QTextDocument>

#include <algorithm>

namespace ruzor {

namespace {

constexpr QSize ClientSize(567, 564);
constexpr int FontPixelSize = 13;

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

TMainWindow::TMainWindow(TKestLib &kestLib, Dialogs &dialogs, const OwnCardKeys &ownKeys,
                         const QString &helpFile, QWidget *parent)
    : QWidget(parent)
    , Form(std::make_unique<Ui::MainWindow>())
    , KestLib(kestLib)
    , OperatorDialogs(dialogs)
    , OwnKeys(ownKeys)
    , Operations(kestLib, *this, dialogs, *this)
{
    setFont(WindowFont());
    Form->setupUi(this);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowCloseButtonHint);
    setFixedSize(ClientSize);
    KeepSelectionVisible(*Form->RichEdit1);

    Form->ComboBox1->installEventFilter(this);
    connect(Form->RadioButton1, &QRadioButton::toggled, this, &TMainWindow::RadioButton1Click);
    connect(Form->ComboBox3, &QComboBox::currentIndexChanged, this, &TMainWindow::ComboBox3Change);
    connect(Form->CSpinEdit5, &QSpinBox::valueChanged, this, &TMainWindow::CSpinEdit5Change);
    connect(Form->CSpinEdit1, &QSpinBox::valueChanged, this, &TMainWindow::CSpinEdit1Change);
    connect(Form->PageControl1, &QTabWidget::currentChanged, this,
            &TMainWindow::PageControl1Change);
    connect(Form->Button4, &QPushButton::clicked, this, &TMainWindow::Button4Click);
    connect(Form->Button15, &QPushButton::clicked, this, &TMainWindow::Button15Click);
    connect(Form->Button2, &QPushButton::clicked, this, &TMainWindow::Button2Click);
    connect(Form->Button6, &QPushButton::clicked, this, &TMainWindow::Button6Click);
    connect(Form->Button14, &QPushButton::clicked, this, &TMainWindow::Button14Click);
    connect(Form->Button1, &QPushButton::clicked, this, &TMainWindow::Button1Click);
    // One handler for both initialisation-card buttons; the button tells which card.
    connect(Form->Button9, &QPushButton::clicked, this,
            [this] { Button9Click(InitCardKind::ikNewReaders); });
    connect(Form->Button5, &QPushButton::clicked, this,
            [this] { Button9Click(InitCardKind::ikSystemReaders); });
    connect(Form->Button8, &QPushButton::clicked, this, &TMainWindow::Button8Click);
    connect(Form->Button3, &QPushButton::clicked, this, &TMainWindow::Button3Click);
    connect(Form->Button10, &QPushButton::clicked, this, &TMainWindow::Button10Click);
    connect(Form->Button7, &QPushButton::clicked, this, &TMainWindow::Button7Click);

    LoadHelp(helpFile);
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    KestLib.Owner = this;
    // The first command finds no open port and so searches the reader; its answer is not used.
    (void)KestLib.SendCommand(cmIdentify, 0);
}

TMainWindow::~TMainWindow() = default;

void TMainWindow::ShowReaderStatus(const std::string &text)
{
    Form->StatusPanel0->setText(QString::fromStdString(text));
    // Only the panel: a reader search shows hundreds of texts, and the whole window each time
    // would cost more than the search.
    Form->StatusPanel0->repaint();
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
    Form->RichEdit1->setDocument(help.clone(Form->RichEdit1));
    Form->RichEdit1->document()->setModified(false);
}

std::array<QCheckBox *, 7> TMainWindow::CellBoxes() const
{
    return {Form->CheckBox6,  Form->CheckBox7,  Form->CheckBox8, Form->CheckBox9,
            Form->CheckBox10, Form->CheckBox11, Form->CheckBox12};
}

SettingsForm TMainWindow::ReadSettingsForm() const
{
    SettingsForm form;
    form.KeyText = Form->ComboBox1->currentText().toStdString();
    form.Block = Form->CSpinEdit5->value();
    form.Cell = Form->CSpinEdit10->value();
    const auto cellBoxes = CellBoxes();
    std::transform(cellBoxes.begin(), cellBoxes.end(), form.CellsEnabled.begin(),
                   [](const QCheckBox *box) { return box->isChecked(); });
    form.MifarePlusAllowed = Form->CheckBox13->isChecked();
    form.Format = Form->RadioButton1->isChecked() ? fcStandard : fcCustom;
    form.StandardFormatIndex = Form->ComboBox2->currentIndex();
    form.CustomLength = Form->CSpinEdit2->value();
    form.LeftParity = Form->CheckBox2->isChecked();
    form.LeftInverted = Form->CheckBox4->isChecked();
    form.RightParity = Form->CheckBox3->isChecked();
    form.RightInverted = Form->CheckBox5->isChecked();
    form.NumberModeIndex = Form->ComboBox3->currentIndex();
    form.Increment = Form->CheckBox1->isChecked();
    form.StripMakerCode = Form->CheckBox14->isChecked();
    return form;
}

SettingsCheck TMainWindow::GatherSettings()
{
    return Operations.GatherSettings();
}

SettingsCheck TMainWindow::GatherSettings(ReaderSettings &settings, KeyTable &keys)
{
    ComboBox3Change();
    return GatherSettingsFrom(ReadSettingsForm(), settings, keys, OwnKeys, OperatorDialogs);
}

void TMainWindow::ShowCardStatus(const std::string &text)
{
    Form->StatusPanel1->setText(QString::fromStdString(text));
}

void TMainWindow::ShowCheckFields(const WorkingCardFields &fields)
{
    Form->CSpinEdit7->setValue(fields.Facility);
    Form->CSpinEdit8->setValue(fields.Code);
    Form->Edit2->setText(QString::fromStdString(fields.MaskText));
}

void TMainWindow::ShowCardSum(const std::string &text)
{
    Form->Label9->setText(QString::fromStdString(text));
}

void TMainWindow::SetTestLog(const std::string &text)
{
    Form->Memo1->setPlainText(QString::fromStdString(text));
    Form->Memo1->repaint();
}

void TMainWindow::AddTestLogLine(const std::string &line)
{
    Form->Memo1->appendPlainText(QString::fromStdString(line));
    Form->Memo1->repaint();
}

void TMainWindow::ShowEmissionValues(const EmissionValues &values)
{
    Form->Edit1->setText(QString::fromStdString(values.MaskText));
    Form->CSpinEdit3->setValue(values.Facility);
    Form->CSpinEdit4->setValue(values.Code);
}

void TMainWindow::ApplySettingsBlock()
{
    (void)Operations.ApplySettingsBlock();
}

void TMainWindow::ShowSettingsBlock(const SettingsBlock &block)
{
    const SettingsForm form = SettingsFormOfBlock(block, ReadSettingsForm());
    Form->CSpinEdit10->setValue(form.Cell);
    {
        const QSignalBlocker quiet(Form->CSpinEdit5);
        Form->CSpinEdit5->setValue(form.Block);
    }
    CSpinEdit5Change();
    Form->ComboBox1->setEditText(QString::fromStdString(form.KeyText));

    const auto cellBoxes = CellBoxes();
    for (std::size_t box = 0; box < cellBoxes.size(); ++box)
        cellBoxes[box]->setChecked(form.CellsEnabled[box]);

    Form->RadioButton2->setChecked(true);
    if (form.Format == fcStandard) {
        Form->ComboBox2->setCurrentIndex(form.StandardFormatIndex);
        Form->RadioButton1->setChecked(true);
    }
    Form->CheckBox2->setChecked(form.LeftParity);
    Form->CheckBox4->setChecked(form.LeftInverted);
    Form->CheckBox3->setChecked(form.RightParity);
    Form->CheckBox5->setChecked(form.RightInverted);
    Form->CSpinEdit2->setValue(form.CustomLength);

    {
        const QSignalBlocker quiet(Form->ComboBox3);
        Form->ComboBox3->setCurrentIndex(form.NumberModeIndex);
    }
    Form->CheckBox14->setChecked(form.StripMakerCode);
    Form->CheckBox1->setChecked(form.Increment);
    Form->CheckBox13->setChecked(form.MifarePlusAllowed);
    ComboBox3Change();
}

bool TMainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == Form->ComboBox1 && event->type() == QEvent::KeyPress) {
        const auto &keyEvent = static_cast<const QKeyEvent &>(*event);
        // Tab, and Shift+Tab which arrives as Backtab, take the focus on to the next or previous
        // control; the key filter judges only what is typed into the box.
        const bool movesFocus = keyEvent.key() == Qt::Key_Tab || keyEvent.key() == Qt::Key_Backtab;
        if (!movesFocus)
            return cbKeyPress(keyEvent);
    }
    return QWidget::eventFilter(watched, event);
}

bool TMainWindow::cbKeyPress(const QKeyEvent &event)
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
    Form->ComboBox1->lineEdit()->insert(QString(QChar::fromLatin1(*accepted)));
    return true;
}

void TMainWindow::RadioButton1Click()
{
    const bool standard = Form->RadioButton1->isChecked();
    Form->ComboBox2->setEnabled(standard);
    for (QWidget *custom :
         std::initializer_list<QWidget *> {Form->CSpinEdit2, Form->CheckBox2, Form->CheckBox3,
                                           Form->CheckBox4, Form->CheckBox5})
        custom->setEnabled(!standard);
}

void TMainWindow::ComboBox3Change()
{
    const NumberModeControls controls = ControlsForNumberMode(Form->ComboBox3->currentIndex());
    Form->Button15->setEnabled(controls.CreateButtonEnabled);
    // Once changes are forbidden, no number mode opens the create fields again.
    const bool fieldsEnabled = controls.CreateFieldsEnabled && !ChangesForbidden;
    for (QWidget *field : std::initializer_list<QWidget *> {Form->CSpinEdit3, Form->CSpinEdit4,
                                                            Form->Edit1, Form->CheckBox1})
        field->setEnabled(fieldsEnabled);
    if (controls.ClearIncrement)
        Form->CheckBox1->setChecked(false);
    Form->CheckBox14->setEnabled(controls.StripMakerCodeEnabled);
}

void TMainWindow::CSpinEdit5Change()
{
    const std::uint8_t block = LowByte(Form->CSpinEdit5->value());
    Form->Label13->setVisible(!IsDataBlock(block));
    // The sector box follows the block quietly: its own handler would move the block to the
    // sector's first data block and lose the block just chosen.
    const QSignalBlocker quiet(Form->CSpinEdit1);
    Form->CSpinEdit1->setValue(SectorOfBlock(block));
}

void TMainWindow::CSpinEdit1Change()
{
    Form->CSpinEdit5->setValue(FirstDataBlockOfSector(LowByte(Form->CSpinEdit1->value())));
}

void TMainWindow::PageControl1Change()
{
    (void)GatherSettings();
}

void TMainWindow::Button4Click()
{
    ChangesForbidden = true;
    Form->TabSheet5->setVisible(false);
    Form->TabSheet5->setEnabled(false);
    for (QWidget *group : std::initializer_list<QWidget *> {Form->GroupBox10, Form->GroupBox8,
                                                            Form->GroupBox7, Form->GroupBox6}) {
        group->setVisible(false);
        group->setEnabled(false);
    }
    for (QWidget *control : std::initializer_list<QWidget *> {
                 Form->CSpinEdit3, Form->CSpinEdit4, Form->Edit1, Form->CheckBox1, Form->Button1,
                 Form->Button4, Form->Button6})
        control->setEnabled(false);
}

CreateGroup TMainWindow::ReadCreateGroup() const
{
    CreateGroup group;
    group.Facility = Form->CSpinEdit3->value();
    group.Code = static_cast<std::uint16_t>(Form->CSpinEdit4->value());
    group.MaskText = Form->Edit1->text().toStdString();
    group.Increment = Form->CheckBox1->isChecked();
    group.Counter = static_cast<std::uint16_t>(Form->CSpinEdit9->value());
    return group;
}

void TMainWindow::Button15Click()
{
    const TBusyCursor busy;
    const WorkingCardResult result = Operations.MakeWorkingCard(ReadCreateGroup());
    Form->CSpinEdit4->setValue(result.Code);
    Form->CSpinEdit9->setValue(result.Counter);
}

void TMainWindow::Button2Click()
{
    const TBusyCursor busy;
    (void)Operations.ReadCard();
}

void TMainWindow::Button6Click()
{
    Form->CSpinEdit3->setValue(Form->CSpinEdit7->value());
    Form->CSpinEdit4->setValue(Form->CSpinEdit8->value());
    Form->Edit1->setText(Form->Edit2->text());
}

void TMainWindow::Button14Click()
{
    const TBusyCursor busy;
    (void)Operations.MakeProgrammingCard(ReadCreateGroup());
}

void TMainWindow::Button1Click()
{
    const TBusyCursor busy;
    (void)Operations.LoadProgrammingCard();
}

void TMainWindow::Button9Click(InitCardKind kind)
{
    const TBusyCursor busy;
    (void)Operations.MakeInitCard(kind);
}

void TMainWindow::Button8Click()
{
    const TBusyCursor busy;
    (void)Operations.MakeDCard();
}

void TMainWindow::Button3Click()
{
    const TBusyCursor busy;
    (void)Operations.RemoveCard();
}

void TMainWindow::Button10Click()
{
    const TBusyCursor busy;
    (void)Operations.ConvertToSl1();
}

void TMainWindow::Button7Click()
{
    const TBusyCursor busy;
    (void)Operations.DumpCard();
}

} // namespace ruzor
