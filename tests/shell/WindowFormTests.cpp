#include "WindowRig.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QTabWidget>

#include <gtest/gtest.h>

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
    const QRect top(0, 0, page.width(), 73);
    EXPECT_EQ(cells.geometry(), top);
    // The key group fills the middle, down to the three groups of fixed height at the foot.
    EXPECT_EQ(rig.Find<QWidget>("keyGroup").geometry(),
              QRect(0, 73, page.width(), page.height() - 73 - 86 - 96 - 172));

    // Forbidding changes hides every group but the cell group, which keeps its place.
    ShowPage(rig, "emissionTab");
    rig.Find<QPushButton>("forbidChangesButton").click();
    ShowPage(rig, "settingsTab");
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
        EXPECT_LT(label.top(), frame.top());
        EXPECT_GT(label.bottom(), frame.top());
        EXPECT_GE(label.left(), frame.left() + 8);
    }
}

} // namespace
} // namespace ruzor
