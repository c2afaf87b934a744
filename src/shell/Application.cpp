/*
 * Routes exceptions escaping event dispatch into a modal error box: notify catches them,
 * ShowException decodes the message as UTF-8, and ShowFailure displays it.
 */
#include "Application.h"

#include <QLibraryInfo>
#include <QMessageBox>

namespace ruzor {

bool TApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &error) {
        ShowException(error);
        return false;
    }
}

bool InstallQtTexts(QTranslator &translator)
{
    // A failed load short-circuits, so the translator is installed only once it holds texts.
    return translator.load(QStringLiteral("qtbase_ru"),
                           QLibraryInfo::path(QLibraryInfo::TranslationsPath))
            && QCoreApplication::installTranslator(&translator);
}

void ShowFailure(const QString &text)
{
    QMessageBox::critical(QApplication::activeWindow(), QStringLiteral("RU ZOR v3.1"), text);
}

void ShowException(const std::exception &error)
{
    ShowFailure(QString::fromUtf8(error.what()));
}

} // namespace ruzor
