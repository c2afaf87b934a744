#include "CardFixtures.h"
#include "RegisterModel.h"
#include "WindowRig.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ruzor {
namespace {

using test::DialogKind;
using test::RegisterFile;
using test::ShownDialog;
using test::WindowRig;
using testing::ElementsAre;
using testing::StartsWith;

const std::vector<std::uint8_t> OtherUid = {0x0A, 0x1B, 0x2C, 0x3E};
const ShownDialog Done {DialogKind::dkInformation, "OK"};

enum Column { clTime, clUid, clOperation, clNumber, clOutcome, clStation, clOperator, clDetail };

// A window that records in a register of its own, with a fresh 1K card on the reader at COM1 and
// the system key set.
struct RegisterWindowRig : RegisterFile, WindowRig
{
    explicit RegisterWindowRig(const char *registerFile = "register.sqlite")
        : RegisterFile(registerFile), WindowRig({1}, {}, &Register)
    {
        LayCard(test::CardUid);
        SetKeyText("11.22.33.44.55.66");
        SetValue("facilityBox", 10);
        SetValue("codeBox", 500);
    }

    void LayCard(const std::vector<std::uint8_t> &uid)
    {
        (void)Reader.TakeCard();
        auto card = std::make_unique<sim::TSimClassicCard>(sim::ClassicSize::cs1K, uid);
        Card = card.get();
        Reader.LayCard(std::move(card));
    }
    std::vector<sim::CardBlock> Memory() const
    {
        std::vector<sim::CardBlock> blocks;
        for (std::uint8_t block = 0; block < Card->BlockCount(); ++block)
            blocks.push_back(Card->Block(block));
        return blocks;
    }

    void Click(const char *button) { Find<QPushButton>(button).click(); }
    // The operator types the filter and presses Return.
    void Filter(const char *text)
    {
        auto &edit = Find<QLineEdit>("registerFilterEdit");
        edit.setText(QString::fromUtf8(text));
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(&edit, &enter);
    }
    // The journal tab's table, as the operator sees it once the tab is shown.
    QTableView &Table()
    {
        Find<QTabWidget>("tabs").setCurrentWidget(&Find<QWidget>("registerTab"));
        return Find<QTableView>("registerTable");
    }
    int Rows() { return Table().model()->rowCount(); }
    QString Cell(int row, Column column)
    {
        return Table().model()->index(row, column).data().toString();
    }
    // The operator scrolls the journal, on screen, down to its last row.
    void ScrollToBottom()
    {
        QTableView &table = Table();
        Window.show();
        QApplication::processEvents();
        table.scrollToBottom();
        QApplication::processEvents();
    }
    // Appends count done working cards to the register in one statement, as years of a
    // station's work leave it: for i from 1, card first + i, which is its UID in hexadecimal and
    // its detail, with the number 20:(i % 2).
    void Fill(int count, int first = 0)
    {
        ASSERT_EQ(Register.PendingOf("").Problem, "");
        const QString connection = QStringLiteral("fill");
        {
            QSqlDatabase database =
                    QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
            database.setDatabaseName(Register.Where());
            ASSERT_TRUE(database.open()) << database.lastError().text().toStdString();
            QSqlQuery query(database);
            ASSERT_TRUE(query.prepare(QStringLiteral(
                    "INSERT INTO entries (time, station, operator, uid, operation, facility, code, "
                    "mask, outcome, detail) "
                    "WITH RECURSIVE card(i) AS "
                    "(SELECT 1 UNION ALL SELECT i + 1 FROM card WHERE i < ?) "
                    "SELECT strftime('%Y-%m-%dT%H:%M:%fZ', 1700000000 + ? + i, 'unixepoch'), "
                    "'station', 'operator', printf('%08X', ? + i), 'working', 20, i % 2, '', "
                    "'done', 'card ' || (? + i) FROM card")));
            for (const int value : {count, first, first, first})
                query.addBindValue(value);
            ASSERT_TRUE(query.exec()) << query.lastError().text().toStdString();
        }
        QSqlDatabase::removeDatabase(connection);
    }
    // The rows shown are the register's newest entries, in order, none left out or doubled.
    void ExpectNewestShown()
    {
        ASSERT_GT(Rows(), 0);
        std::vector<QString> newest;
        ASSERT_EQ(Register.ForEach({}, ListingOrder::loNewestFirst,
                                   static_cast<std::size_t>(Rows()),
                                   [&](const RegisterEntry &entry) {
                                       newest.push_back(QString::fromStdString(entry.Uid + " "
                                                                               + entry.Detail));
                                       return true;
                                   }),
                  "");
        std::vector<QString> shown;
        for (int row = 0; row < Rows(); ++row)
            shown.push_back(Cell(row, clUid) + " " + Cell(row, clDetail));
        EXPECT_EQ(shown, newest);
    }
    QString TabStatus() { return Find<QLabel>("registerStatusLabel").text(); }
    std::vector<RegisterEntry> Entries() { return Register.List({}).Entries; }

    sim::TSimClassicCard *Card = nullptr;
};

// Answers the save dialog that the next action opens with the given file.
void SaveAs(const QString &path)
{
    QTimer::singleShot(0, [path] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->selectFile(path);
        // QFileDialog's own accept, which takes the file chosen, is reached through QDialog's.
        static_cast<QDialog *>(dialog)->accept();
    });
}

TEST(WindowRegister, AHeldNumberIsWrittenAgainOnlyWhenTheOperatorSaysOk)
{
    RegisterWindowRig rig;
    rig.Click("makeWorkingCardButton");
    rig.LayCard(OtherUid);
    rig.SetValue("codeBox", 500);
    const int counter = rig.Value("counterBox");
    const std::vector<sim::CardBlock> fresh = rig.Memory();
    rig.Dialogs.Shown.clear();

    rig.Click("makeWorkingCardButton");
    ASSERT_EQ(rig.Dialogs.Shown.size(), 1u);
    EXPECT_EQ(rig.Dialogs.Shown[0].Kind, DialogKind::dkQuestion);
    EXPECT_THAT(rig.Dialogs.Shown[0].Text, StartsWith("Номер 10:500 уже выдан карте 0A1B2C3D "));
    EXPECT_THAT(rig.Dialogs.Shown[0].Text,
                testing::EndsWith(". Записать ещё одну карту с этим номером?"));
    EXPECT_EQ(rig.Memory(), fresh);
    EXPECT_EQ(rig.Entries().size(), 1u);
    EXPECT_EQ(rig.Value("codeBox"), 500);
    EXPECT_EQ(rig.Value("counterBox"), counter);

    rig.Dialogs.Shown.clear();
    rig.Dialogs.Answers = {DialogAnswer::daOk};
    rig.Click("makeWorkingCardButton");
    EXPECT_EQ(rig.Dialogs.Shown.back(), Done);
    EXPECT_EQ(rig.CardStatus(), "Рабочая карта 10:500");
    EXPECT_EQ(rig.Value("codeBox"), 501);
    const std::vector<RegisterEntry> entries = rig.Entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].Uid, "0A1B2C3E");
    EXPECT_EQ(entries[1].Outcome, RegisterOutcome::reDone);
    EXPECT_THAT(entries[1].Detail, testing::HasSubstr("issued again"));
    EXPECT_EQ(rig.Cell(0, clDetail),
              QStringLiteral("намеренно выдан повторно; номер за картой "
                             "0A1B2C3D"));
    std::vector<std::string> holders;
    for (const NumberHolder &holder : rig.Register.StatusOf(10, 500).Holders)
        holders.push_back(holder.Uid);
    EXPECT_THAT(holders, testing::UnorderedElementsAre("0A1B2C3D", "0A1B2C3E"));
}

TEST(WindowRegister, RewritingTheNumberOnTheCardThatHoldsItAsksNothing)
{
    RegisterWindowRig rig;
    rig.Click("makeWorkingCardButton");
    rig.SetValue("codeBox", 500);
    rig.Click("makeWorkingCardButton");
    EXPECT_THAT(rig.Dialogs.Shown, ElementsAre(Done, Done));
    EXPECT_EQ(rig.Entries().size(), 2u);
}

// Each button that writes puts its entry at the top of the journal at once, the tab unseen, with
// the operation and the outcome in Russian.
TEST(WindowRegister, EveryWritingButtonShowsItsEntryAtOnce)
{
    struct Case
    {
        const char *Button;
        const char *Operation;
        const char *Number;
    };
    for (const Case &row :
         {Case {"makeWorkingCardButton", "рабочая", "10:500"},
          Case {"makeProgrammingCardButton", "программирования", "10:500"},
          Case {"makeNewReadersInitCardButton", "инициализационная (новые)", ""},
          Case {"makeSystemReadersInitCardButton", "инициализационная (системные)", ""},
          Case {"makeDCardButton", "D", ""}, Case {"removeCardButton", "удаление", ""},
          Case {"convertToSl1Button", "персонализация", ""}}) {
        SCOPED_TRACE(row.Button);
        RegisterWindowRig rig;
        std::string uid = "0A1B2C3D";
        if (row.Button == std::string_view("convertToSl1Button")) {
            (void)rig.Reader.TakeCard();
            rig.Reader.LayCard(sim::MakePlusSl0({4, 1, 2, 3, 4, 5, 6}));
            uid = "04010203040506";
        }
        rig.Click(row.Button);
        ASSERT_EQ(rig.Rows(), 1);
        EXPECT_TRUE(
                QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"))
                        .match(rig.Cell(0, clTime))
                        .hasMatch())
                << rig.Cell(0, clTime).toStdString();
        EXPECT_EQ(rig.Cell(0, clUid), QString::fromStdString(uid));
        EXPECT_EQ(rig.Cell(0, clOperation), QString::fromUtf8(row.Operation));
        EXPECT_EQ(rig.Cell(0, clNumber), row.Number);
        EXPECT_EQ(rig.Cell(0, clOutcome), QStringLiteral("выполнено"));
        EXPECT_FALSE(rig.Cell(0, clStation).isEmpty());
        EXPECT_FALSE(rig.Cell(0, clOperator).isEmpty());
    }
}

// The journal behind another tab is listed once it is shown, not after every card; shown, it
// lists every card as it is made.
TEST(WindowRegister, TheTabListsWhenItIsShown)
{
    RegisterWindowRig rig;
    const QAbstractItemModel &rows = *rig.Find<QTableView>("registerTable").model();
    rig.Click("makeWorkingCardButton");
    EXPECT_EQ(rows.rowCount(), 0);
    EXPECT_EQ(rig.Rows(), 1);
    rig.LayCard(OtherUid);
    rig.Click("makeWorkingCardButton");
    EXPECT_EQ(rows.rowCount(), 2);
}

// The tab says whether the journal is whole and who its operators are, and says it again when
// asked, after an entry was slipped into the register past the program.
TEST(WindowRegister, TheTabSaysWhetherTheJournalIsWhole)
{
    RegisterWindowRig rig;
    rig.Click("makeWorkingCardButton");
    const QLabel &state = rig.Find<QLabel>("journalStateLabel");
    const auto shows = [&](const QString &start) {
        for (int wait = 0; wait < 500 && !state.text().startsWith(start); ++wait) {
            QApplication::processEvents();
            QThread::msleep(10);
        }
        return state.text().startsWith(start);
    };
    rig.Click("checkJournalButton");
    ASSERT_TRUE(shows(QStringLiteral("Журнал цел: 2 записи, проверен ")))
            << state.text().toStdString();
    EXPECT_TRUE(state.text().contains(QStringLiteral("пользователь системы")));

    rig.Fill(1);
    rig.Click("checkJournalButton");
    ASSERT_TRUE(shows(QStringLiteral("Журнал нарушен: запись журнала 2 не внесена в цепочку")))
            << state.text().toStdString();
}

// A register of years: the tab shows its newest entry at once, holds only the page it read, and
// reads the next older page, following on without a gap, when the operator scrolls to the end.
TEST(WindowRegister, TheJournalReadsALargeRegisterAPageAtATime)
{
    constexpr int count = 200'000;
    RegisterWindowRig rig;
    rig.Fill(count);

    EXPECT_EQ(rig.Cell(0, clDetail), QStringLiteral("card %1").arg(count));
    const int firstPage = rig.Rows();
    EXPECT_LE(firstPage, static_cast<int>(2 * TRegisterModel::PageSize));
    rig.ExpectNewestShown();

    rig.ScrollToBottom();
    EXPECT_EQ(rig.Rows(), 2 * firstPage);
    rig.ExpectNewestShown();
}

// Cards made while the tab is on show go on top of the rows read so far, which stay: nothing is
// listed afresh, and an entry shown as pending shows the outcome it has settled to. When more
// than a page came meanwhile, the newest page takes the place of the rows shown, so that no
// entry between them is left out.
TEST(WindowRegister, NewEntriesGoOnTopOfTheRowsShown)
{
    RegisterWindowRig rig;
    rig.Fill(1000);
    const OpenedEntry opened =
            rig.Register.Open({"01020304", RegisterOperation::opRemove, {}}, false);
    ASSERT_TRUE(opened.Id);
    rig.ScrollToBottom();
    const int shown = rig.Rows();
    ASSERT_GT(shown, static_cast<int>(TRegisterModel::PageSize));
    EXPECT_EQ(rig.Cell(0, clOutcome), QStringLiteral("ожидает"));

    ASSERT_EQ(rig.Register.Settle(*opened.Id, RegisterOutcome::reDone, ""), "");
    rig.Click("makeWorkingCardButton");
    EXPECT_EQ(rig.Rows(), shown + 1);
    EXPECT_EQ(rig.Cell(0, clUid), "0A1B2C3D");
    EXPECT_EQ(rig.Cell(1, clUid), "01020304");
    EXPECT_EQ(rig.Cell(1, clOutcome), QStringLiteral("выполнено"));
    rig.ExpectNewestShown();

    rig.Fill(static_cast<int>(TRegisterModel::PageSize), 1000);
    rig.Click("makeWorkingCardButton");
    EXPECT_LE(rig.Rows(), static_cast<int>(TRegisterModel::PageSize));
    EXPECT_EQ(rig.Cell(0, clUid), "0A1B2C3D");
    rig.ExpectNewestShown();
    rig.ScrollToBottom();
    rig.ExpectNewestShown();
}

// Two working cards; the filter takes the start of a UID in either case, a number or a
// facility, and a text that is none of them shows nothing and says under the field what it takes.
TEST(WindowRegister, TheFilterTakesAUidStartANumberOrAFacility)
{
    RegisterWindowRig rig;
    rig.Click("makeWorkingCardButton");
    rig.LayCard(OtherUid);
    rig.Click("makeWorkingCardButton");

    struct Case
    {
        const char *Filter;
        std::vector<QString> Uids;
    };
    const std::vector<QString> both = {"0A1B2C3E", "0A1B2C3D"};
    for (const Case &row :
         {Case {"", {"0A1B2C3E", "0A1B2C3D"}}, Case {"0a1b2c3d", {"0A1B2C3D"}},
          Case {" 0A1B2C3E ", {"0A1B2C3E"}}, Case {"0a1b2c", both}, Case {"0A1B2C3D0", {}},
          Case {"10:501", {"0A1B2C3E"}}, Case {"10:502", {}}, Case {"10:", both}, Case {"11:", {}},
          Case {"1:2:3", {}}}) {
        SCOPED_TRACE(row.Filter);
        rig.Filter(row.Filter);
        std::vector<QString> uids;
        for (int line = 0; line < rig.Rows(); ++line)
            uids.push_back(rig.Cell(line, clUid));
        EXPECT_EQ(uids, row.Uids);
    }
    const auto hint = [&rig] { return rig.Find<QLabel>("registerFilterHint").text(); };
    EXPECT_EQ(hint(), "UID — шестнадцатеричные цифры; номер — 10:500");
    rig.Filter("");
    EXPECT_EQ(hint(), "");

    // Typed, the filter lists once the keys pause, without Return.
    auto &edit = rig.Find<QLineEdit>("registerFilterEdit");
    for (const char key : std::string("10:501")) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(QLatin1Char(key)));
        QApplication::sendEvent(&edit, &press);
    }
    QApplication::processEvents();
    EXPECT_EQ(rig.Rows(), 2);
    QEventLoop pause;
    QTimer::singleShot(400, &pause, &QEventLoop::quit);
    pause.exec();
    ASSERT_EQ(rig.Rows(), 1);
    EXPECT_EQ(rig.Cell(0, clUid), "0A1B2C3E");
}

TEST(WindowRegister, ExportWritesTheEntriesShownOrSaysWhyNot)
{
    RegisterWindowRig rig;
    rig.Click("makeWorkingCardButton");
    rig.LayCard(OtherUid);
    rig.Click("makeWorkingCardButton");
    rig.Filter("10:501");
    rig.Dialogs.Shown.clear();

    const QString path = rig.Folder.filePath(QStringLiteral("shown.csv"));
    SaveAs(path);
    rig.Click("exportRegisterButton");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    RegisterFilter shown;
    shown.Facility = 10;
    shown.Code = 501;
    std::string csv = CsvHeader();
    for (const RegisterEntry &entry : rig.Register.List(shown).Entries)
        AppendCsvLine(csv, entry);
    EXPECT_EQ(file.readAll().toStdString(), csv);
    EXPECT_TRUE(rig.Dialogs.Shown.empty());

    SaveAs(rig.Folder.filePath(QStringLiteral("missing/shown.csv")));
    rig.Click("exportRegisterButton");
    ASSERT_EQ(rig.Dialogs.Shown.size(), 1u);
    EXPECT_EQ(rig.Dialogs.Shown[0].Kind, DialogKind::dkError);
    EXPECT_THAT(rig.Dialogs.Shown[0].Text, StartsWith("Не удалось записать файл "));
}

// The export takes every entry the filter takes, not only the page of them read into the view.
TEST(WindowRegister, ExportWritesEveryEntryTheFilterTakes)
{
    RegisterWindowRig rig;
    rig.Fill(1000);
    rig.Filter("20:1");
    RegisterFilter odd;
    odd.Facility = 20;
    odd.Code = 1;
    const std::vector<RegisterEntry> entries = rig.Register.List(odd).Entries;
    ASSERT_EQ(entries.size(), 500u);
    EXPECT_LT(rig.Rows(), 500);

    const QString path = rig.Folder.filePath(QStringLiteral("odd.csv"));
    SaveAs(path);
    rig.Click("exportRegisterButton");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    std::string csv = CsvHeader();
    for (const RegisterEntry &entry : entries)
        AppendCsvLine(csv, entry);
    EXPECT_EQ(file.readAll().toStdString(), csv);
    EXPECT_TRUE(rig.Dialogs.Shown.empty());

    EXPECT_EQ(
            rig.TabStatus(),
            QStringLiteral("В файл %1 записано записей: 500").arg(QDir::toNativeSeparators(path)));

    // A filter that selects nothing writes no file, not every entry: no file is even asked for.
    rig.Filter("20:x");
    rig.Click("exportRegisterButton");
    ASSERT_EQ(rig.Dialogs.Shown.size(), 1u);
    EXPECT_EQ(rig.Dialogs.Shown[0].Kind, DialogKind::dkError);
}

// Only the row by which a card holds its number offers it; Cancel records nothing, OK a lost
// entry of that card on top, after which the card is not offered again.
TEST(WindowRegister, MarkingANumberLostAsksFirst)
{
    RegisterWindowRig rig;
    rig.Click("makeWorkingCardButton");
    rig.LayCard({0x01, 0x02, 0x03, 0x04});
    rig.Click("makeDCardButton");
    rig.Dialogs.Shown.clear();
    rig.Table().selectRow(0);
    EXPECT_FALSE(rig.Enabled("markLostButton"));
    rig.Table().selectRow(1);
    ASSERT_TRUE(rig.Enabled("markLostButton"));

    const ShownDialog question {DialogKind::dkQuestion,
                                "Отметить карту 0A1B2C3D с номером 10:500 как утерянную? Номер "
                                "остаётся за ней и не выдаётся другим картам."};
    rig.Click("markLostButton");
    EXPECT_THAT(rig.Dialogs.Shown, ElementsAre(question));
    EXPECT_EQ(rig.Entries().size(), 2u);

    rig.Dialogs.Answers = {DialogAnswer::daOk};
    rig.Click("markLostButton");
    EXPECT_THAT(rig.Dialogs.Shown, ElementsAre(question, question));
    ASSERT_EQ(rig.Rows(), 3);
    EXPECT_EQ(rig.Cell(0, clOperation), QStringLiteral("утеряна"));
    EXPECT_EQ(rig.Cell(0, clUid), "0A1B2C3D");
    EXPECT_EQ(rig.Cell(0, clNumber), "10:500");
    const NumberStatus status = rig.Register.StatusOf(10, 500);
    EXPECT_EQ(status.Lost.size(), 1u);
    ASSERT_EQ(status.Holders.size(), 1u);
    EXPECT_EQ(status.Holders[0].Uid, "0A1B2C3D");
    rig.Table().selectRow(2);
    EXPECT_FALSE(rig.Enabled("markLostButton"));
}

// A card rewritten with another number holds the old one no more: its old row offers nothing.
TEST(WindowRegister, ARewrittenCardsOldNumberCannotBeMarkedLost)
{
    RegisterWindowRig rig;
    rig.Click("makeWorkingCardButton");
    rig.Click("makeWorkingCardButton");
    ASSERT_EQ(rig.Rows(), 2);
    EXPECT_EQ(rig.Cell(1, clNumber), "10:500");
    rig.Table().selectRow(1);
    EXPECT_FALSE(rig.Enabled("markLostButton"));
    rig.Table().selectRow(0);
    EXPECT_TRUE(rig.Enabled("markLostButton"));
}

// A register whose folder cannot be made refuses every write, the card untouched, while the card
// is still read; the journal says why it is empty.
TEST(WindowRegister, AnUnavailableRegisterRefusesWritesAndReadingGoesOn)
{
    RegisterWindowRig rig("file/register.sqlite");
    QFile blocker(rig.Folder.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const std::vector<sim::CardBlock> fresh = rig.Memory();

    rig.Click("makeWorkingCardButton");
    ASSERT_EQ(rig.Dialogs.Shown.size(), 1u);
    EXPECT_EQ(rig.Dialogs.Shown[0].Kind, DialogKind::dkError);
    EXPECT_THAT(rig.Dialogs.Shown[0].Text, StartsWith("Журнал недоступен: "));
    EXPECT_EQ(rig.Memory(), fresh);
    EXPECT_EQ(std::ranges::count(test::CommandsSeen(rig.Reader), cmWriteBlock), 0);
    EXPECT_EQ(rig.Value("codeBox"), 500);

    rig.Dialogs.Shown.clear();
    rig.Click("readCardButton");
    EXPECT_EQ(rig.CardStatus(), "Clean card");
    EXPECT_TRUE(rig.Dialogs.Shown.empty());
    auto &tabs = rig.Find<QTabWidget>("tabs");
    tabs.setCurrentWidget(&rig.Find<QWidget>("registerTab"));
    EXPECT_THAT(rig.TabStatus().toStdString(), StartsWith("Журнал недоступен: "));
    EXPECT_EQ(rig.Rows(), 0);
}

// With recording off the tab, just before the help page, says so and offers nothing.
TEST(WindowRegister, WithRecordingOffTheTabSaysSo)
{
    WindowRig rig({1});
    auto &tabs = rig.Find<QTabWidget>("tabs");
    const int page = tabs.indexOf(&rig.Find<QWidget>("registerTab"));
    EXPECT_EQ(tabs.tabText(page), "Журнал");
    EXPECT_EQ(tabs.tabText(page + 1), "Помощь");
    tabs.setCurrentIndex(page);
    EXPECT_EQ(rig.Find<QLabel>("registerStatusLabel").text(),
              "Журнал отключён в настройках (register/enabled=false)");
    for (const char *control :
         {"registerFilterEdit", "registerTable", "exportRegisterButton", "markLostButton"})
        EXPECT_FALSE(rig.Enabled(control)) << control;
}

} // namespace
} // namespace ruzor
