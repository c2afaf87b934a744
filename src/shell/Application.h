#pragma once

#include <QApplication>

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

// Shows a failure that no operation turned into a dialog of its own.
void ShowFailure(const QString &text);
void ShowException(const std::exception &error);

} // namespace ruzor
