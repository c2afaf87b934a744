#include "RtfReader.h"

#include <QFile>
#include <QFont>
#include <QImage>
#include <QSet>
#include <QTextBlock>
#include <QTextDocument>

#include <gtest/gtest.h>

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
          QStringLiteral("Тест карты"), QStringLiteral("Помощь")}) {
        SCOPED_TRACE(tab.toStdString());
        bool headed = false;
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
            headed = headed
                    || (block.text().contains(tab)
                        && block.begin().fragment().charFormat().fontWeight() == QFont::Bold);
        EXPECT_TRUE(headed);
    }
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
