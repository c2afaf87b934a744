/*
 * Feeds RTF source held in string literals to ReadRtf and checks the QTextDocument it fills: text,
 * paragraph alignment, and character and block formats. Well-formed input goes through ReadInto,
 * which expects acceptance; FormatOf and ParagraphsOf then pull out the parts to compare. The
 * first tests use whole documents in the style of two word processors, later ones take one
 * mechanism at a time, and the last ones cover reuse of a document and broken or refused input.
 * The tests share no state, since each builds its own documents.
 */
#include "RtfReader.h"

#include <QFont>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ruzor {
namespace {

using namespace std::string_literals;

// Reads `rtf`, which must be accepted, into a fresh document.
void ReadInto(QTextDocument &document, const std::string &rtf)
{
    // A failed ASSERT leaves just this helper, so the calling test goes on and its own
    // expectations run against whatever the document holds. The source is printed to identify the
    // input.
    ASSERT_TRUE(ReadRtf(QByteArray::fromStdString(rtf), document)) << rtf;
}

// The character format of the first occurrence of `text` (taken from its last character).
QTextCharFormat FormatOf(const QTextDocument &document, const QString &text)
{
    // The search starts at position 0 and respects case, so a marker such as "n1" must not occur
    // earlier in the text with another format. The returned cursor selects the match and stands at
    // its end, and charFormat() describes the character before the cursor.
    const QTextCursor found = document.find(text, 0, QTextDocument::FindCaseSensitively);
    // EXPECT rather than ASSERT, because ASSERT needs a function returning void. After a miss the
    // null cursor yields a default format, and the caller's comparisons go on.
    EXPECT_FALSE(found.isNull()) << text.toStdString();
    return found.charFormat();
}

// One block of a document reduced to what the paragraph tests compare. The defaulted equality lets
// whole vectors be compared at once, so a missing or surplus paragraph fails as well as a wrong
// one.
struct Paragraph
{
    QString Text;
    Qt::Alignment Alignment;
    bool operator==(const Paragraph &) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Paragraph. A centred paragraph prints as its quoted text followed by 4, the value of
// Qt::AlignHCenter.
void PrintTo(const Paragraph &paragraph, std::ostream *out)
{
    *out << '"' << paragraph.Text.toStdString() << "\" " << paragraph.Alignment.toInt();
}

// Walks the blocks in document order. Empty paragraphs are kept, and a block with no alignment set
// reports Qt::AlignLeft, which is why left-aligned paragraphs can be expected without an explicit
// \ql.
std::vector<Paragraph> ParagraphsOf(const QTextDocument &document)
{
    std::vector<Paragraph> paragraphs;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        paragraphs.push_back({block.text(), block.blockFormat().alignment()});
    return paragraphs;
}

// WordPad writes Cyrillic text as \'hh escapes in code page 1251, with a font of character set
// 204, and ends its last paragraph with \par.
TEST(RtfReader, ReadsWordPadCyrillicDocument)
{
    QTextDocument document;
    // The first paragraph is centred by \qc, and the \pard that opens the second takes it back to
    // the left. The space after \i0 merely ends the control word, so the full stop follows the
    // closing quote directly.
    ReadInto(
            document,
            R"rtf({\rtf1\ansi\ansicpg1251\deff0\nouicompat\deflang1049{\fonttbl{\f0\fnil\fcharset204 Calibri;}{\f1\fnil\fcharset0 Calibri;}}
{\*\generator Riched20 10.0.19041}\viewkind4\uc1 
\pard\sa200\sl276\slmult1\qc\b\f0\fs28\'d1\'ef\'f0\'e0\'e2\'ea\'e0\b0\fs22\par
\pard\sa200\sl276\slmult1\'cd\'e0\'e6\'ec\'e8\'f2\'e5 \i\'ab\'cf\'f0\'ee\'f7\'e5\'f1\'f2\'fc \'ea\'e0\'f0\'f2\'f3\'bb\i0 .\f1\lang9\par
}
)rtf");

    // Two paragraphs, not three: the \par before the closing brace ends the last paragraph without
    // leaving an empty one behind it.
    EXPECT_EQ(ParagraphsOf(document),
              (std::vector<Paragraph> {
                      {QStringLiteral("Справка"), Qt::AlignHCenter},
                      {QStringLiteral("Нажмите «Прочесть карту»."), Qt::AlignLeft}}));
    const QTextCharFormat heading = FormatOf(document, QStringLiteral("Справка"));
    EXPECT_EQ(heading.fontWeight(), QFont::Bold);
    // \fs counts half points, so \fs28 gives 14 and the \fs22 that follows gives 11.
    EXPECT_EQ(heading.fontPointSize(), 14);
    EXPECT_EQ(heading.fontFamilies().toStringList(), QStringList {QStringLiteral("Calibri")});
    const QTextCharFormat quoted = FormatOf(document, QStringLiteral("«Прочесть карту»"));
    EXPECT_TRUE(quoted.fontItalic());
    EXPECT_EQ(quoted.fontWeight(), QFont::Normal);
    EXPECT_EQ(quoted.fontPointSize(), 11);
    EXPECT_FALSE(FormatOf(document, QStringLiteral("Нажмите")).fontItalic());
}

// LibreOffice writes each character as \uN followed by its code page fallback, here under a
// font whose character set is Western, so a fallback read as text would show as Latin-1.
TEST(RtfReader, ReadsLibreOfficeUnicodeDocument)
{
    QTextDocument document;
    // In the last text group a line break ends \loch and is itself dropped, so the space at the
    // start of the next line is text and separates the two words. \afs and \ab must not be taken
    // for \fs and \b.
    ReadInto(document,
             R"rtf({\rtf1\ansi\deff3\adeflang1025
{\fonttbl{\f0\froman\fprq2\fcharset0 Times New Roman;}{\f1\froman\fprq2\fcharset2 Symbol;}{\f3\froman\fprq2\fcharset0 Liberation Serif{\*\falt Times New Roman};}{\f4\fswiss\fprq2\fcharset0 Liberation Sans;}}
{\colortbl;\red0\green0\blue0;\red201\green33\blue30;}
{\stylesheet{\s0\snext0\hich\af5\dbch\af6\rtlch\af7\afs24\alang1081\loch\f3\fs24\lang1049 Normal;}
{\s1\sbasedon15\snext16\ql\outlinelevel0\sb240\sa120\keepn\dbch\af6\afs36\ab\loch\f4\fs36\b Heading 1;}}
{\*\generator LibreOffice/7.4.7.2$Linux_X86_64 LibreOffice_project/40$Build-2}{\info{\creatim\yr2024\mo3\dy1\hr10\min5}{\revtim\yr2024\mo3\dy1\hr10\min7}{\printim\yr0\mo0\dy0\hr0\min0}}{\*\userprops}\deftab709
\hyphauto1\viewscale100
{\*\pgdsctbl
{\pgdsc0\pgdscuse451\pgwsxn11906\pghsxn16838\marglsxn1134\margrsxn1134\margtsxn1134\margbsxn1134\pgdscnxt0 Default Page Style;}}
\formshade\paperh16838\paperw11906\margl1134\margr1134\margt1134\margb1134\sectd\sbknone\pgndec\sftnnar\saftnnrlc\sectunlocked1\ftnbj\ftnstart1\ftnrstcont\ftnnar\aenddoc\aftnrstcont\aftnstart1\aftnnrlc
{\*\ftnsep\chftnsep}\pgndec\pard\plain \s1\qc\outlinelevel0\sb240\sa120\keepn\dbch\af6\afs36\ab\loch\f4\fs36\b{\loch
\u1055\'cf\u1086\'ee\u1084\'ec\u1086\'ee\u1097\'f9\u1100\'fc}
\par \pard\plain \s0\hich\af5\dbch\af6\rtlch\af7\afs24\alang1081\loch\f3\fs24\lang1049\qj{\cf2\loch
\u1050\'ca\u1088\'f0\u1072\'e0\u1089\'f1\u1085\'ed\u1099\'fb\u1081\'e9}{\loch
 \u1090\'f2\u1077\'e5\u1082\'ea\u1089\'f1\u1090\'f2}
\par })rtf");

    EXPECT_EQ(ParagraphsOf(document),
              (std::vector<Paragraph> {{QStringLiteral("Помощь"), Qt::AlignHCenter},
                                       {QStringLiteral("Красный текст"), Qt::AlignJustify}}));
    const QTextCharFormat heading = FormatOf(document, QStringLiteral("Помощь"));
    EXPECT_EQ(heading.fontWeight(), QFont::Bold);
    EXPECT_EQ(heading.fontPointSize(), 18);
    // The name comes from font 4 of the table. Font 3, checked below, carries a nested \falt group
    // whose alternative name must not leak into the family.
    EXPECT_EQ(heading.fontFamilies().toStringList(),
              QStringList {QStringLiteral("Liberation Sans")});
    const QTextCharFormat red = FormatOf(document, QStringLiteral("Красный"));
    // The colour table opens with an empty entry, which is index 0, so \cf2 means the second
    // colour spelled out: 201, 33, 30. It is set inside a group, hence the next word has no brush
    // again.
    EXPECT_EQ(red.foreground().color(), QColor(201, 33, 30));
    EXPECT_EQ(red.fontWeight(), QFont::Normal);
    EXPECT_EQ(red.fontFamilies().toStringList(), QStringList {QStringLiteral("Liberation Serif")});
    EXPECT_EQ(FormatOf(document, QStringLiteral("текст")).foreground().style(), Qt::NoBrush);
}

TEST(RtfReader, CharacterPropertiesFollowGroupsAndTheirOffForms)
{
    QTextDocument document;
    ReadInto(
            document,
            R"rtf({\rtf1 \b B\b0 n1\i I\i0 n2\ul U\ul0 n3\uldb W\ulnone n4\strike S\strike0 n5{\b\i\ul G}n6\b\i\fs40 P\plain n7})rtf");

    struct Expected
    {
        const char *Text;
        bool Bold, Italic, Underline, Strike;
        // In points. Text with no \fs in force is expected at 12, and \fs40 gives 20.
        qreal PointSize;
    };
    for (const Expected &expected : {
                 Expected {"B", true, false, false, false, 12},
                 Expected {"I", false, true, false, false, 12},
                 Expected {"U", false, false, true, false, 12},
                 Expected {"W", false, false, true, false, 12},
                 Expected {"S", false, false, false, true, 12},
                 Expected {"G", true, true, true, false, 12},
                 Expected {"P", true, true, false, false, 20},
                 Expected {"n1", false, false, false, false, 12},
                 Expected {"n2", false, false, false, false, 12},
                 Expected {"n3", false, false, false, false, 12},
                 Expected {"n4", false, false, false, false, 12},
                 Expected {"n5", false, false, false, false, 12},
                 Expected {"n6", false, false, false, false, 12},
                 Expected {"n7", false, false, false, false, 12},
         }) {
        SCOPED_TRACE(expected.Text);
        const QTextCharFormat format = FormatOf(document, QString::fromLatin1(expected.Text));
        EXPECT_EQ(format.fontWeight() == QFont::Bold, expected.Bold);
        EXPECT_EQ(format.fontItalic(), expected.Italic);
        EXPECT_EQ(format.fontUnderline(), expected.Underline);
        EXPECT_EQ(format.fontStrikeOut(), expected.Strike);
        EXPECT_EQ(format.fontPointSize(), expected.PointSize);
    }
}

// Alignment is taken when the paragraph ends, for the whole of it: "\ql a\qr b\par" gives one
// right-aligned "ab". The paragraph "g" is centred because its \par falls inside the group. With
// no \pard after \qr, the empty paragraph and the unterminated tail stay right-aligned.
TEST(RtfReader, ParagraphPropertiesHoldUntilPardAndApplyAtParagraphEnd)
{
    QTextDocument document;
    ReadInto(
            document,
            R"rtf({\rtf1 \qc c\par x\par\pard l\par\qr r\par\qj j\par {\qc g\par}\ql a\qr b\par\par tail})rtf");

    EXPECT_EQ(ParagraphsOf(document),
              (std::vector<Paragraph> {{"c", Qt::AlignHCenter},
                                       {"x", Qt::AlignHCenter},
                                       {"l", Qt::AlignLeft},
                                       {"r", Qt::AlignRight},
                                       {"j", Qt::AlignJustify},
                                       {"g", Qt::AlignHCenter},
                                       {"ab", Qt::AlignRight},
                                       {"", Qt::AlignRight},
                                       {"tail", Qt::AlignRight}}));
}

// A twip is 1/1440 inch, so at 96 pixels to the inch 15 twips make a pixel: 720 becomes 48, 300
// becomes 20, 240 becomes 16 and 120 becomes 8. The negative \fi keeps its sign, -360 to -24,
// which makes a hanging indent.
TEST(RtfReader, IndentsAndSpacingInTwipsBecomePixels)
{
    QTextDocument document;
    ReadInto(document, R"rtf({\rtf1 \li720\ri300\fi-360\sb240\sa120 item\par})rtf");

    const QTextBlockFormat format = document.begin().blockFormat();
    EXPECT_EQ(format.leftMargin(), 48);
    EXPECT_EQ(format.rightMargin(), 20);
    EXPECT_EQ(format.textIndent(), -24);
    EXPECT_EQ(format.topMargin(), 16);
    EXPECT_EQ(format.bottomMargin(), 8);
}

TEST(RtfReader, ReadsControlSymbolsAndSpecialCharacters)
{
    QTextDocument document;
    // The CR LF after \rdblquote ends that word and adds nothing, whereas a backslash before a
    // line feed starts a new paragraph, as \par does.
    ReadInto(document,
             "{\\rtf1 a\\~b\\-c\\_d\\\\e\\{f\\}g\\tab h\\line i\\emdash j\\endash "
             "k\\bullet\\lquote l\\rquote\\ldblquote m\\rdblquote\r\nn\\\nnext}");

    // The raw text is compared because toPlainText() would turn the no-break space into a plain
    // space and both the line and paragraph separators into a newline, hiding the differences
    // tested here.
    EXPECT_EQ(document.toRawText(),
              QStringLiteral("a\u00A0b\u00ADc\u2011d\\e{f}g\th\u2028i—j–k•‘l’“m”n\u2029next"));
}

// \ucN fallback characters after \uN are skipped: text bytes, hex escapes and control words
// count one each, and a group boundary ends the skipping.
TEST(RtfReader, SkipsUnicodeFallbackCharacters)
{
    struct Case
    {
        const char *Rtf;
        const char16_t *Text;
    };
    for (const Case &row : {
                 Case {R"({\rtf1 \u1071?x})", u"Яx"},
                 Case {R"({\rtf1 \u1071\'dfx})", u"Яx"},
                 Case {R"({\rtf1 \uc2\u1071\'df\'dfx})", u"Яx"},
                 Case {R"({\rtf1 \uc2\u1071 ab x})", u"Я x"},
                 Case {R"({\rtf1 \uc0\u1071 x})", u"Яx"},
                 Case {R"({\rtf1 \u1071\b x})", u"Яx"},
                 Case {R"({\rtf1 {\uc3\u1071?}?x})", u"Я?x"},
                 Case {R"({\rtf1 {\uc2 }\u1071??x})", u"Я?x"},
                 Case {R"({\rtf1 \u-3?x})", u"\uFFFDx"},
                 Case {R"({\rtf1 \u-10179?\u-8704?x})", u"\U0001F600x"},
         }) {
        SCOPED_TRACE(row.Rtf);
        QTextDocument document;
        ReadInto(document, row.Rtf);
        EXPECT_EQ(document.toPlainText(), QString::fromUtf16(row.Text));
    }
}

// A byte takes the code page of the current font's character set, or of \ansicpg when the
// font gives none.
TEST(RtfReader, DecodesBytesInTheCodePageOfTheFont)
{
    struct Case
    {
        const char *Rtf;
        const char16_t *Text;
    };
    // One font for each outcome: Cyrillic character set, Western character set, and none given.
    const std::string fonts =
            R"({\fonttbl{\f0\fcharset204 Cyr;}{\f1\fcharset0 West;}{\f2 Plain;}})";
    // The same byte e0 is read under all three fonts in the first two rows. The third font follows
    // \ansicpg1251 in one and falls back to Western in the other, where no code page is named. Raw
    // bytes decode like escapes, and \deff picks the font when no \f does. Bytes the code page
    // leaves undefined, 81 in Western and 98 in Cyrillic, become U+FFFD.
    for (const Case &row : {
                 Case {R"(\ansi\ansicpg1251 \f0\'e0\f1\'e0\f2\'e0)", u"аàа"},
                 Case {R"(\ansi \f0\'e0\f1\'e0\f2\'e0)", u"аàà"},
                 Case {R"(\ansi\ansicpg1251\deff0 \'c0\'ff\'a8\'b8\'b9\'88)", u"АяЁё№€"},
                 Case {"\\ansi\\ansicpg1251\\deff0 \xcf\xf0\xe8", u"При"},
                 Case {R"(\ansi\deff1 \'80\'9f\'e9\'81)", u"€Ÿé\uFFFD"},
                 Case {R"(\ansi\ansicpg1251\deff0 \'98)", u"\uFFFD"},
         }) {
        SCOPED_TRACE(row.Rtf);
        QTextDocument document;
        ReadInto(document, "{\\rtf1" + fonts + row.Rtf + "}");
        EXPECT_EQ(document.toPlainText(), QString::fromUtf16(row.Text));
    }
}

TEST(RtfReader, TakesColoursAndSizesFromTheTables)
{
    QTextDocument document;
    // Out-of-range values are part of the input: \blue999 is held at 255, \cf7 points past the
    // table and so sets no colour, \fs without a number returns to 12 points, and a size too long
    // for an integer ends at the upper limit of 1638 points.
    ReadInto(
            document,
            R"rtf({\rtf1{\colortbl;\red255\green0\blue0;\red0\green0\blue999;}\cf1 red \cf2 blue \cf0 auto \cf7 none \fs28 big \fs small \fs99999999999999999999 huge})rtf");

    EXPECT_EQ(FormatOf(document, "red").foreground().color(), QColor(255, 0, 0));
    EXPECT_EQ(FormatOf(document, "blue").foreground().color(), QColor(0, 0, 255));
    EXPECT_EQ(FormatOf(document, "auto").foreground().style(), Qt::NoBrush);
    EXPECT_EQ(FormatOf(document, "none").foreground().style(), Qt::NoBrush);
    EXPECT_EQ(FormatOf(document, "big").fontPointSize(), 14);
    EXPECT_EQ(FormatOf(document, "small").fontPointSize(), 12);
    EXPECT_EQ(FormatOf(document, "huge").fontPointSize(), 1638);
}

// Nothing of the tables, pictures, headers, document information, field instructions or
// unknown "\*" destinations reaches the text; a field's result does.
TEST(RtfReader, SkipsDestinationsThatAreNotText)
{
    QTextDocument document;
    // After \bin5 and its delimiting space come five raw bytes, }{\\}, which must not be read as
    // braces or escapes. If they were, the picture group would close early and the text after it
    // would be lost or garbled.
    ReadInto(document,
             "{\\rtf1{\\fonttbl{\\f0\\fswiss{\\*\\panose 020b0604020202020204}Arial;}}"
             "{\\colortbl;\\red1\\green2\\blue3;}{\\stylesheet{\\s1 Heading;}}"
             "{\\info{\\title T}{\\author A}}{\\header H\\par}{\\footer F}"
             "{\\*\\generator G;}{\\*\\unknownthing {nested} U}"
             "Before {\\pict\\pngblip 89504e47}{\\pict\\bin5 }{\\\\}}text "
             "{\\field{\\*\\fldinst HYPERLINK \"x\"}{\\fldrslt link}} after"
             "{\\footnote note}{\\pn\\pnlvlblt{\\pntxtb B}}}");

    EXPECT_EQ(document.toPlainText(), "Before text link after");
}

// A document read into a document that held another one reads as into a fresh one: text,
// formats and paragraph properties alike.
TEST(RtfReader, ReadingReplacesWhatTheDocumentHeld)
{
    const std::string rtf =
            R"rtf({\rtf1{\colortbl;\red9\green8\blue7;}\qc\b\cf1 one\par\pard two})rtf";
    QTextDocument fresh;
    ReadInto(fresh, rtf);

    QTextDocument used;
    // Leaves behind right alignment, italics, 30-point text and extra paragraphs, each of which
    // would show in the HTML if it survived the next read.
    ReadInto(used, R"rtf({\rtf1\qr\i\fs60 previous\par\par\par more})rtf");
    ReadInto(used, rtf);
    EXPECT_EQ(used.toHtml(), fresh.toHtml());

    // A refused read also discards the earlier content, rather than leaving the previous text in
    // place.
    EXPECT_FALSE(ReadRtf("not rtf", used));
    EXPECT_TRUE(used.isEmpty());
}

// Broken input is read as far as it makes sense; only what is not RTF at all, or nests
// deeper than the reader's bound, is refused, and then the document is left empty.
TEST(RtfReader, ReadsBrokenInputAsFarAsItGoes)
{
    struct Case
    {
        std::string Rtf;
        bool Read;
        QString Text;
    };
    // The group holding \rtf1 counts as a level too, so nested(255) is 256 groups deep and is
    // read, while nested(256) is one deeper and is refused.
    const auto nested = [](int depth) {
        return "{\\rtf1 " + std::string(depth, '{') + "x" + std::string(depth, '}') + "}";
    };
    const std::vector<Case> cases = {
            {"", false, ""},
            {"plain text", false, ""},
            {" {\\rtf1 late start}", false, ""},
            {"{\\rtfx1 other word}", false, ""},
            {"{\\rtf", true, ""},
            {"{\\rtf1 unclosed", true, "unclosed"},
            {"{\\rtf1 {\\b unclosed group", true, "unclosed group"},
            {"{\\rtf1 a}b}c", true, "a"},
            {"{\\rtf1 a}}}}", true, "a"},
            {"{\\rtf1 a\\", true, "a"},
            {"{\\rtf1 a\\b", true, "a"},
            {"{\\rtf1 a\\'", true, "a"},
            {"{\\rtf1 a\\'4", true, "a"},
            {"{\\rtf1 a\\'4zb}", true, "azb"},
            {"{\\rtf1 a\\'zzb}", true, "azzb"},
            {"{\\rtf1 a\\u", true, "a"},
            {"{\\rtf1 a\\fs-}", true, "a-"},
            {"{\\rtf1 \\u99999999999999999999?x}", true, "?x"},
            {"{\\rtf1 \\u-99999?x}", true, "?x"},
            {"{\\rtf1 \\u56832?x}", true, "?x"},
            {"{\\rtf1 \\u55357?x}", true, "x"},
            {"{\\rtf1 \\u0?\\u7?\\u8233?\\u65535?x}", true, "x"},
            {"{\\rtf1 \\uc99999999999\\u1071 a{b}}", true, "Яb"},
            {"{\\rtf1 a\\bin4 }}{{b}", true, "ab"},
            {"{\\rtf1 a\\bin99999999999 }}b}", true, "a"},
            {"{\\rtf1 a\\bin-5 b}", true, "ab"},
            {"{\\rtf1 a\0b\x01\x1f"s + "c}", true, "abc"},
            {"{\\rtf1 \\" + std::string(40, 'b') + " x}", true, "x"},
            {nested(255), true, "x"},
            {nested(256), false, ""},
            {"{\\rtf1 " + std::string(100000, '{'), false, ""},
            {"{\\rtf1 " + std::string(100000, '}'), true, ""},
    };
    for (const Case &row : cases) {
        // Some inputs are 100000 characters long, so the trace shows just the start.
        SCOPED_TRACE(row.Rtf.substr(0, 60));
        QTextDocument document;
        // Calls ReadRtf directly, since ReadInto would report a refusal as a failure. The text is
        // compared for refused rows too, where it must be empty.
        EXPECT_EQ(ReadRtf(QByteArray::fromStdString(row.Rtf), document), row.Read);
        EXPECT_EQ(document.toPlainText(), row.Text);
    }
}

} // namespace
} // namespace ruzor
