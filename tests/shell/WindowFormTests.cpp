/*
 * Checks the main window's form: where its controls sit, how the keyboard focus moves, and which
 * values it starts with. The layout and focus tests each build their own rig, show the window and
 * let Qt handle its events before they read a geometry or a focus, and they bring a tab page to
 * the front before measuring what is on it. The last test needs no window: it parses the form file
 * as XML, fills a settings form from the texts and compares that with the default form.
 */
#include "WindowRig.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QKeyEvent>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QTabWidget>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <map>
#include <ostream>

// Rectangles in failure messages as position and size; gtest finds this beside QRect.
static void PrintTo(const QRect &rect, std::ostream *out)
{
    *out << rect.x() << "," << rect.y() << " " << rect.width() << "x" << rect.height();
}

namespace ruzor {
namespace {

using test::WindowRig;

// Layouts place the controls only once the window is on the screen, and the keyboard focus
// moves only inside the active window.
void ShowActive(QWidget &window)
{
    window.show();
    window.activateWindow();
    QApplication::processEvents();
}

// Makes the page current by its object name and lets the pending events run, because a page behind
// another tab is not laid out for its present size until it is shown.
void ShowPage(WindowRig &rig, const char *page)
{
    rig.Find<QTabWidget>("tabs").setCurrentWidget(&rig.Find<QWidget>(page));
    QApplication::processEvents();
}

TEST(WindowForm, TabKeysMoveTheFocusOutOfTheKeyBox)
{
    struct Case
    {
        const char *Name;
        Qt::Key Key;
        Qt::KeyboardModifiers Modifiers;
        const char *Next;
    };
    // Qt reports Shift+Tab as a key of its own, Key_Backtab, with the Shift modifier still set, so
    // the two directions differ in both values.
    for (const Case entry :
         {Case {"Tab", Qt::Key_Tab, Qt::NoModifier, "workSectorBox"},
          Case {"Shift+Tab", Qt::Key_Backtab, Qt::ShiftModifier, "mifarePlusBox"}}) {
        SCOPED_TRACE(entry.Name);
        WindowRig rig;
        ShowActive(rig.Window);
        auto &keyBox = rig.Find<QComboBox>("keyList");
        keyBox.setFocus();
        ASSERT_TRUE(keyBox.hasFocus());
        const QString keyText = rig.KeyText();

        // The event carries a tab character as its text, so a box that took the key as typing
        // would change the key text, which the last check compares.
        QKeyEvent press(QEvent::KeyPress, entry.Key, entry.Modifiers, QStringLiteral("\t"));
        QApplication::sendEvent(QApplication::focusWidget(), &press);
        EXPECT_FALSE(keyBox.hasFocus());
        EXPECT_TRUE(rig.Find<QWidget>(entry.Next).hasFocus());
        EXPECT_EQ(rig.KeyText(), keyText);
    }
}

TEST(WindowForm, CellGroupStaysAtTheTopOfTheSettingsTab)
{
    WindowRig rig;
    ShowActive(rig.Window);
    const QWidget &page = rig.Find<QWidget>("settingsTab");
    const QWidget &cells = rig.Find<QWidget>("cellGroup");
    // The height of 73 is also where the key group has to begin. On a page 600 pixels high, the
    // key group would get 600 - 73 - 86 - 96 - 172 = 173 pixels.
    const QRect top(0, 0, page.width(), 73);
    EXPECT_EQ(cells.geometry(), top);
    // The key group fills the middle, down to the three groups of fixed height at the foot.
    EXPECT_EQ(rig.Find<QWidget>("keyGroup").geometry(),
              QRect(0, 73, page.width(), page.height() - 73 - 86 - 96 - 172));

    // Forbidding changes hides every group but the cell group, which keeps its place.
    ShowPage(rig, "emissionTab");
    rig.Find<QPushButton>("forbidChangesButton").click();
    ShowPage(rig, "settingsTab");
    // A hidden widget keeps its old geometry, so the comparison after this proves something only
    // if the group is visible.
    ASSERT_TRUE(cells.isVisible());
    EXPECT_EQ(cells.geometry(), top);
}

TEST(WindowForm, TestLogFillsItsGroupUnderTheButton)
{
    WindowRig rig;
    ShowActive(rig.Window);
    ShowPage(rig, "cardTestTab");

    const QWidget &group = rig.Find<QWidget>("cardTestGroup");
    EXPECT_EQ(group.geometry(), rig.Find<QWidget>("cardTestTab").rect());
    // Under the button, the log reaches to two pixels from the group's left, right and bottom.
    EXPECT_EQ(rig.Find<QWidget>("testLog").geometry(),
              QRect(2, 64, group.width() - 4, group.height() - 66));
}

TEST(WindowForm, GroupTitlesSitOnTheirFrameLinesInsetFromTheEdge)
{
    WindowRig rig;
    ShowActive(rig.Window);
    for (const QGroupBox *group : rig.Window.findChildren<QGroupBox *>()) {
        if (group->title().isEmpty())
            continue;
        SCOPED_TRACE(group->objectName().toStdString());
        // The option is filled by hand because QGroupBox keeps its own initStyleOption protected.
        // The text and alignment decide where the style puts the label.
        QStyleOptionGroupBox option;
        option.initFrom(group);
        option.text = group->title();
        option.textAlignment = group->alignment();
        option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
        const QStyle &style = *group->style();
        const QRect frame =
                style.subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxFrame, group);
        const QRect label =
                style.subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, group);
        // The label has to begin above the frame's top line and end below it, so that the line
        // runs through the title's height.
        EXPECT_LT(label.top(), frame.top());
        EXPECT_GT(label.bottom(), frame.top());
        EXPECT_GE(label.left(), frame.left() + 8);
    }
}

// The properties that the form file gives each named widget, as texts.
std::map<QString, std::map<QString, QString>> FormFileProperties(const QString &path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    QXmlStreamReader xml(&file);
    std::vector<QString> widgets;
    std::map<QString, std::map<QString, QString>> properties;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == u"widget") {
            // The stack holds the widgets still open, innermost last, so a property is credited to
            // the nearest widget around it, even from inside a layout or an item. When a name
            // repeats there, the last value stays.
            widgets.push_back(xml.attributes().value(QStringLiteral("name")).toString());
        } else if (xml.isEndElement() && xml.name() == u"widget") {
            widgets.pop_back();
        } else if (xml.isStartElement() && xml.name() == u"property" && !widgets.empty()) {
            const QString property = xml.attributes().value(QStringLiteral("name")).toString();
            // The value sits in a typed child element: a property "value" holding a number element
            // with 8 is stored as "8". Child elements are included so that a compound value, such
            // as a rectangle, does not raise an error.
            if (xml.readNextStartElement())
                properties[widgets.back()][property] =
                        xml.readElementText(QXmlStreamReader::IncludeChildElements);
        }
    }
    // A parse error also ends the loop, so only this check tells a broken file from one read to
    // its end.
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return properties;
}

// The form file and the default settings form, which ruzor-cli starts from too, say the same.
TEST(WindowForm, FormFileStartsFromTheDefaultSettings)
{
    auto ui = FormFileProperties(QStringLiteral(RUZOR_MAIN_WINDOW_UI));
    // A property missing from the file reads as empty text, hence as 0 here and as unticked below.
    const auto number = [&](const char *widget, const char *property) {
        return ui[QString::fromLatin1(widget)][QString::fromLatin1(property)].toInt();
    };
    const auto ticked = [&](const char *widget) {
        return ui[QString::fromLatin1(widget)][QStringLiteral("checked")] == u"true";
    };
    // A field not filled below keeps its initial value, so a field added to the form needs its own
    // line here to be compared with the file.
    SettingsForm form;
    form.KeyText = ui[QStringLiteral("keyList")][QStringLiteral("currentText")].toStdString();
    form.Block = number("workBlockBox", "value");
    form.Cell = number("cellBox", "value");
    // The boxes are numbered from 1 and the array from 0: CellsEnabled[0] comes from
    // enabledCell1Box.
    for (std::size_t box = 0; box < form.CellsEnabled.size(); ++box)
        form.CellsEnabled[box] = ticked(("enabledCell" + std::to_string(box + 1) + "Box").c_str());
    form.MifarePlusAllowed = ticked("mifarePlusBox");
    form.Format = ticked("standardFormatButton") ? fcStandard : fcCustom;
    form.StandardFormatIndex = number("standardFormatList", "currentIndex");
    form.CustomLength = number("customLengthBox", "value");
    form.LeftParity = ticked("leftParityBox");
    form.LeftInverted = ticked("leftInvertedBox");
    form.RightParity = ticked("rightParityBox");
    form.RightInverted = ticked("rightInvertedBox");
    form.NumberModeIndex = number("numberModeList", "currentIndex");
    form.Increment = ticked("incrementBox");
    form.StripMakerCode = ticked("stripMakerCodeBox");
    EXPECT_EQ(form, DefaultSettingsForm());
}

} // namespace
} // namespace ruzor
