#include "WindowRig.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>

#include <gtest/gtest.h>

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
         {Case {"Tab", Qt::Key_Tab, Qt::NoModifier, "CSpinEdit1"},
          Case {"Shift+Tab", Qt::Key_Backtab, Qt::ShiftModifier, "CheckBox13"}}) {
        SCOPED_TRACE(entry.Name);
        WindowRig rig;
        ShowActive(rig.Window);
        auto &keyBox = rig.Find<QComboBox>("ComboBox1");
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

} // namespace
} // namespace ruzor
