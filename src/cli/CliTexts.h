#pragma once

// ruzor-cli's own texts. They are written in English, as Cli::tr("...") for Qt's translators
// (lupdate finds them), and come out in Russian when the locale is Russian.

#include <QCoreApplication>
#include <QString>

#include <concepts>
#include <string>

namespace ruzor::cli {

class Cli
{
    Q_DECLARE_TR_FUNCTIONS(Cli)
};

namespace texts {

inline QString Value(const QString &value)
{
    return value;
}

inline QString Value(const std::string &value)
{
    return QString::fromStdString(value);
}

inline QString Value(const char *value)
{
    return QString::fromUtf8(value);
}

template<std::integral Number> QString Value(Number value)
{
    return QString::number(value);
}

} // namespace texts

// The text, translated already, with %1, %2, ... filled in with the values.
template<typename... Values> std::string Say(const QString &text, const Values &...values)
{
    if constexpr (sizeof...(Values) == 0)
        return text.toStdString();
    else
        return text.arg(texts::Value(values)...).toStdString();
}

} // namespace ruzor::cli
