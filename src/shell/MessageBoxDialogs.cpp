#include "MessageBoxDialogs.h"

#include <QApplication>
#include <QMessageBox>

namespace ruzor {

namespace {

QMessageBox::StandardButton Show(QMessageBox::Icon icon, const char *caption,
                                 const std::string &text, QMessageBox::StandardButtons buttons)
{
    QMessageBox box(icon, QString::fromUtf8(caption), QString::fromStdString(text), buttons,
                    QApplication::activeWindow());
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
    const auto answer = Show(QMessageBox::Warning, "Предупреждение", text,
                             QMessageBox::Ok | QMessageBox::Cancel);
    return answer == QMessageBox::Ok ? DialogAnswer::daOk : DialogAnswer::daCancel;
}

} // namespace ruzor
