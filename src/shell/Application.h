#pragma once

#include <QApplication>
#include <QTranslator>

#include <exception>

namespace ruzor {

// The application object: an exception that escapes an event handler is shown to the operator
// and the message loop goes on.
class TApplication final : public QApplication
{
public:
    using QApplication::QApplication;

    bool notify(QObject *receiver, QEvent *event) override;
};

// Installs Qt's own texts (the standard buttons, the context menus of text fields and spin boxes)
// in the window's language, from the system's Qt translations; true when they were found. Without
// them those texts stay in English. The translator must outlive their use.
bool InstallQtTexts(QTranslator &translator);

// Shows a failure that no operation turned into a dialog of its own.
void ShowFailure(const QString &text);
void ShowException(const std::exception &error);

} // namespace ruzor
