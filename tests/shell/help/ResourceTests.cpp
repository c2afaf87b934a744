#include "RtfReader.h"

#include <QFile>
#include <QFont>
#include <QImage>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QTextBlock>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace ruzor {
namespace {

const QString ResourcesDir = QStringLiteral(RUZOR_RESOURCES_DIR);

QByteArray ReadResource(const QString &name)
{
    QFile file(ResourcesDir + '/' + name);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    return file.readAll();
}

// The help document shipped beside the program reads completely: every escape decodes, and the
// tabs it explains have bold headings.
TEST(HelpDocument, ReadsWithHeadingsForEveryTab)
{
    QTextDocument document;
    ASSERT_TRUE(ReadRtf(ReadResource(QStringLiteral("HELP.rtf")), document));

    const QString text = document.toPlainText();
    EXPECT_FALSE(text.contains(QChar::ReplacementCharacter));
    EXPECT_FALSE(text.contains('\\'));
    EXPECT_FALSE(text.contains('{'));
    for (const QString &tab :
         {QStringLiteral("SL0 >> SL1"), QStringLiteral("Эмиссия"), QStringLiteral("Настройки"),
          QStringLiteral("Тест карты"), QStringLiteral("Журнал"), QStringLiteral("Помощь")}) {
        SCOPED_TRACE(tab.toStdString());
        bool headed = false;
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
            headed = headed
                    || (block.text().contains(tab)
                        && block.begin().fragment().charFormat().fontWeight() == QFont::Bold);
        EXPECT_TRUE(headed);
    }
}

// The page explains what the window does beyond its tabs' controls, each under a heading of its
// own as the page sets headings (bold, in the size of its level), and counts and names the
// window's tabs as the window shows them.
TEST(HelpDocument, HeadsEverySectionAndNamesTheWindowsTabs)
{
    QTextDocument document;
    ASSERT_TRUE(ReadRtf(ReadResource(QStringLiteral("HELP.rtf")), document));

    constexpr double Section = 14;
    constexpr double Subsection = 11;
    const std::vector<std::pair<QString, double>> headings = {
            {QStringLiteral("Считыватель PC/SC и файл настроек"), Section},
            {QStringLiteral("Серия рабочих карт"), Section},
            {QStringLiteral("Вкладка «Журнал»"), Section},
            {QStringLiteral("Что записывается"), Subsection},
            {QStringLiteral("Номер, как его несёт карта"), Subsection},
            {QStringLiteral("«done» — значит прочитано"), Subsection},
            {QStringLiteral("Выданные номера"), Subsection},
            {QStringLiteral("Утерянные карты"), Subsection},
            {QStringLiteral("Фильтр и экспорт"), Subsection},
            {QStringLiteral("Журнал недоступен"), Subsection},
            {QStringLiteral("Где хранится журнал"), Subsection},
            {QStringLiteral("Запись не подтверждена"), Section},
    };
    QMap<QString, double> headed;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QTextCharFormat format = block.begin().fragment().charFormat();
        if (format.fontWeight() == QFont::Bold)
            headed.insert(block.text().trimmed(), format.fontPointSize());
    }
    for (const auto &[heading, size] : headings) {
        SCOPED_TRACE(heading.toStdString());
        EXPECT_EQ(headed.value(heading), size);
    }

    // The sentence that introduces the window: the tabs it names, in the window's order.
    const QString text = document.toPlainText();
    const qsizetype start =
            text.indexOf(QStringLiteral("Окно программы состоит из шести вкладок:"));
    ASSERT_GE(start, 0);
    const QString sentence = text.mid(start, text.indexOf('.', start) - start);
    QStringList named;
    static const QRegularExpression quoted(QStringLiteral("«([^»]+)»"));
    for (const QRegularExpressionMatch &match : quoted.globalMatch(sentence))
        named << match.captured(1);
    EXPECT_EQ(named.join(QStringLiteral(", ")).toStdString(),
              "SL0 >> SL1, Эмиссия, Настройки, Тест карты, Журнал, Помощь");
}

// The application icon: 32 x 32, at most 16 colours, transparent around the buildings.
TEST(ApplicationIcon, IsSmallPaletteImageOnTransparentGround)
{
    QImage icon;
    ASSERT_TRUE(icon.loadFromData(ReadResource(QStringLiteral("ruzor.xpm")), "XPM"));

    EXPECT_EQ(icon.size(), QSize(32, 32));
    QSet<QRgb> colours;
    int transparent = 0;
    for (int y = 0; y < icon.height(); ++y) {
        for (int x = 0; x < icon.width(); ++x) {
            const QRgb pixel = icon.pixel(x, y);
            colours.insert(pixel);
            transparent += qAlpha(pixel) == 0 ? 1 : 0;
        }
    }
    EXPECT_LE(colours.size(), 16);
    EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0);
    EXPECT_GT(transparent, 0);
    EXPECT_LT(transparent, icon.width() * icon.height());
}

} // namespace
} // namespace ruzor
