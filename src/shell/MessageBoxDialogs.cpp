#include "MessageBoxDialogs.h"

#include <QApplication>
#include <QMessageBox>

namespace ruzor {

namespace {

QMessageBox::StandardButton Show(QMessageBox::Icon icon, const char *caption,
                                 const std::string &text, QMessageBox::StandardButtons buttons,
                                 QMessageBox::StandardButton defaultButton = QMessageBox::NoButton)
{
    QMessageBox box(icon, QString::fromUtf8(caption), QString::fromStdString(text), buttons,
                    QApplication::activeWindow());
    box.setDefaultButton(defaultButton);
    // A dialog in the middle of an operation waits for the operator, not for the reader.
    QApplication::setOverrideCursor(Qt::ArrowCursor);
    const int answer = box.exec();
    QApplication::restoreOverrideCursor();
    return static_cast<QMessageBox::StandardButton>(answer);
}

} // namespace

void TMessageBoxDialogs::ShowError(const std::string &text)
{
    Show(QMessageBox::Critical, "Ошибка", text, QMessageBox::Ok);
}

void TMessageBoxDialogs::ShowWarning(const std::string &text)
{
    Show(QMessageBox::Warning, "Предупреждение", text, QMessageBox::Ok);
}

void TMessageBoxDialogs::ShowInformation(const std::string &text)
{
    Show(QMessageBox::Information, "Информация", text, QMessageBox::Ok);
}

DialogAnswer TMessageBoxDialogs::AskOkCancel(const std::string &text)
{
    // Every question stands before something that cannot be undone (a card cleared or
    // overwritten, a number marked lost): Enter pressed without reading keeps things as they are.
    const auto answer = Show(QMessageBox::Warning, "Предупреждение", text,
                             QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel);
    return answer == QMessageBox::Ok ? DialogAnswer::daOk : DialogAnswer::daCancel;
}

} // namespace ruzor
