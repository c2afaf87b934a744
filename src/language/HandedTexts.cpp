#include "HandedCatalogue.h"
#include "Language.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QStringList>

#include <vector>

namespace ruzor {

namespace {

constexpr const char *OperationsContext = "Operations";
constexpr const char *RecordsContext = "Records";

// A text with values: the expression that finds its values in a text, and the place in the text
// of each of %1, %2, ...
struct ValuedText
{
    const char *Context;
    const char *Source;
    QRegularExpression Pattern;
    std::vector<int> Places;
};

std::vector<ValuedText> ValuedTexts()
{
    static const QRegularExpression placeholder(QStringLiteral("%([1-9])"));
    std::vector<ValuedText> texts;
    const auto add = [&](const char *context, const char *source) {
        const QString text = QString::fromUtf8(source);
        QString pattern = QStringLiteral("\\A");
        std::vector<int> places;
        qsizetype from = 0;
        for (const QRegularExpressionMatch &found : placeholder.globalMatch(text)) {
            pattern += QRegularExpression::escape(text.mid(from, found.capturedStart() - from))
                    + QStringLiteral("(.*?)");
            places.push_back(found.captured(1).toInt());
            from = found.capturedEnd();
        }
        if (places.empty())
            return;
        pattern += QRegularExpression::escape(text.mid(from)) + QStringLiteral("\\z");
        texts.push_back(
                {context, source,
                 QRegularExpression(pattern, QRegularExpression::DotMatchesEverythingOption),
                 std::move(places)});
    };
    for (const char *source : OperationTexts())
        add(OperationsContext, source);
    for (const char *source : RecordTexts())
        add(RecordsContext, source);
    return texts;
}

QString HandedLine(const QString &line)
{
    // Most of a journal's details are empty, and each cell shown is translated as it is drawn.
    if (line.isEmpty())
        return line;
    const QByteArray source = line.toUtf8();
    for (const char *context : {OperationsContext, RecordsContext}) {
        const QString translated = QCoreApplication::translate(context, source.constData());
        if (translated != line)
            return translated;
    }
    static const std::vector<ValuedText> valued = ValuedTexts();
    for (const ValuedText &text : valued) {
        const QRegularExpressionMatch found = text.Pattern.match(line);
        if (!found.hasMatch())
            continue;
        QString translated = QCoreApplication::translate(text.Context, text.Source);
        if (translated == QString::fromUtf8(text.Source))
            return line;
        // The values are put in from the last place to the first, so that a value holding %
        // is never taken for a place.
        QStringList values(10);
        for (std::size_t at = 0; at < text.Places.size(); ++at)
            values[text.Places[at]] = HandedLine(found.captured(static_cast<int>(at) + 1));
        for (int place = 9; place >= 1; --place)
            translated.replace(QLatin1Char('%') + QString::number(place), values[place]);
        return translated;
    }
    return line;
}

} // namespace

QString HandedText(const QString &text)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString &line : lines)
        line = HandedLine(line);
    return lines.join(QLatin1Char('\n'));
}

std::string HandedText(const std::string &text)
{
    return HandedText(QString::fromStdString(text)).toStdString();
}

} // namespace ruzor
