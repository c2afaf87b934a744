#include "RtfReader.h"

#include "CodePage.h"

#include <QColor>
#include <QFont>
#include <QString>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

namespace ruzor {

namespace {

// Word processors nest a few levels (document, table, field, its result); a document nested
// deeper than this is refused, which also bounds the state stack.
constexpr std::size_t MaxGroupDepth = 256;

// RTF control words have at most 32 letters; a longer run of letters is read and ignored.
constexpr qsizetype MaxControlWordLength = 32;

// Numeric parameters saturate here, far above any meaningful value and within an int.
constexpr std::int64_t MaxParameter = 1'000'000'000;

// Qt's format table tells font family lists apart by comparing them one by one, so a document
// with thousands of differently named fonts would take quadratic time. Documents use a
// handful; fonts beyond this many keep their character set but not their name.
constexpr std::size_t MaxNamedFonts = 64;

// Font size in half points: 12 pt when none is given, at most 1638 pt as word processors allow.
constexpr int DefaultHalfPoints = 24;
constexpr int MaxHalfPoints = 3276;

// Indents and spacing come in twips (1440 to the inch) and are laid out at 96 pixels to the
// inch; 22 inches is the widest page a word processor accepts.
constexpr int MaxTwips = 31680;
constexpr double TwipsPerPixel = 15.0;

// After \uN a reader skips this many fallback characters unless \ucN says otherwise.
constexpr int DefaultUnicodeSkip = 1;

// The RTF character sets that name a code page this reader decodes.
constexpr int CharsetWestern = 0;
constexpr int CharsetCyrillic = 204;
constexpr int CodePageCyrillic = 1251;

// Where the text of a group goes.
enum class Destination : std::uint8_t {
    dtText, // the document
    dtFontTable, // font names, ended by ";"
    dtColourTable, // colour components, each colour ended by ";"
    dtSkipped, // nowhere: pictures, headers, document information, unknown "\*" groups
};

enum class ControlWord : std::uint8_t {
    cwAlignCentre,
    cwAlignJustify,
    cwAlignLeft,
    cwAlignRight,
    cwAnsiCodePage,
    cwBinary,
    cwBlue,
    cwBold,
    cwCharacter,
    cwColour,
    cwColourTable,
    cwDefaultFont,
    cwFirstIndent,
    cwFont,
    cwFontCharset,
    cwFontSize,
    cwFontTable,
    cwGreen,
    cwItalic,
    cwLeftIndent,
    cwLine,
    cwParagraph,
    cwParagraphDefaults,
    cwPlain,
    cwRed,
    cwRightIndent,
    cwSkippedDestination,
    cwSpaceAfter,
    cwSpaceBefore,
    cwStrike,
    cwTab,
    cwUnderline,
    cwUnderlineNone,
    cwUnicode,
    cwUnicodeSkip,
};

struct ControlWordEntry
{
    std::string_view Name;
    ControlWord Word;
    char16_t Character = 0; // for cwCharacter: the character the word stands for
};

// The control words this reader acts on, sorted by name for the binary search; every other
// word is ignored. Page, section and table-row ends read as paragraph ends and cell ends as
// tabs, so the text of such documents keeps its shape.
constexpr auto ControlWords = std::to_array<ControlWordEntry>({
        {"aftncn", ControlWord::cwSkippedDestination},
        {"aftnsep", ControlWord::cwSkippedDestination},
        {"aftnsepc", ControlWord::cwSkippedDestination},
        {"annotation", ControlWord::cwSkippedDestination},
        {"ansicpg", ControlWord::cwAnsiCodePage},
        {"atnauthor", ControlWord::cwSkippedDestination},
        {"atnid", ControlWord::cwSkippedDestination},
        {"author", ControlWord::cwSkippedDestination},
        {"b", ControlWord::cwBold},
        {"bin", ControlWord::cwBinary},
        {"blue", ControlWord::cwBlue},
        {"bullet", ControlWord::cwCharacter, 0x2022},
        {"buptim", ControlWord::cwSkippedDestination},
        {"category", ControlWord::cwSkippedDestination},
        {"cell", ControlWord::cwTab},
        {"cf", ControlWord::cwColour},
        {"colorschememapping", ControlWord::cwSkippedDestination},
        {"colortbl", ControlWord::cwColourTable},
        {"comment", ControlWord::cwSkippedDestination},
        {"company", ControlWord::cwSkippedDestination},
        {"creatim", ControlWord::cwSkippedDestination},
        {"datafield", ControlWord::cwSkippedDestination},
        {"datastore", ControlWord::cwSkippedDestination},
        {"deff", ControlWord::cwDefaultFont},
        {"do", ControlWord::cwSkippedDestination},
        {"doccomm", ControlWord::cwSkippedDestination},
        {"docvar", ControlWord::cwSkippedDestination},
        {"emdash", ControlWord::cwCharacter, 0x2014},
        {"emspace", ControlWord::cwCharacter, 0x2003},
        {"endash", ControlWord::cwCharacter, 0x2013},
        {"enspace", ControlWord::cwCharacter, 0x2002},
        {"f", ControlWord::cwFont},
        {"fcharset", ControlWord::cwFontCharset},
        {"fi", ControlWord::cwFirstIndent},
        {"filetbl", ControlWord::cwSkippedDestination},
        {"fldinst", ControlWord::cwSkippedDestination},
        {"fonttbl", ControlWord::cwFontTable},
        {"footer", ControlWord::cwSkippedDestination},
        {"footerf", ControlWord::cwSkippedDestination},
        {"footerl", ControlWord::cwSkippedDestination},
        {"footerr", ControlWord::cwSkippedDestination},
        {"footnote", ControlWord::cwSkippedDestination},
        {"fs", ControlWord::cwFontSize},
        {"ftncn", ControlWord::cwSkippedDestination},
        {"ftnsep", ControlWord::cwSkippedDestination},
        {"ftnsepc", ControlWord::cwSkippedDestination},
        {"generator", ControlWord::cwSkippedDestination},
        {"green", ControlWord::cwGreen},
        {"header", ControlWord::cwSkippedDestination},
        {"headerf", ControlWord::cwSkippedDestination},
        {"headerl", ControlWord::cwSkippedDestination},
        {"headerr", ControlWord::cwSkippedDestination},
        {"hlinkbase", ControlWord::cwSkippedDestination},
        {"i", ControlWord::cwItalic},
        {"info", ControlWord::cwSkippedDestination},
        {"keywords", ControlWord::cwSkippedDestination},
        {"latentstyles", ControlWord::cwSkippedDestination},
        {"ldblquote", ControlWord::cwCharacter, 0x201C},
        {"li", ControlWord::cwLeftIndent},
        {"line", ControlWord::cwLine},
        {"listoverridetable", ControlWord::cwSkippedDestination},
        {"listtable", ControlWord::cwSkippedDestination},
        {"lquote", ControlWord::cwCharacter, 0x2018},
        {"manager", ControlWord::cwSkippedDestination},
        {"mmathPr", ControlWord::cwSkippedDestination},
        {"nonshppict", ControlWord::cwSkippedDestination},
        {"objclass", ControlWord::cwSkippedDestination},
        {"objdata", ControlWord::cwSkippedDestination},
        {"object", ControlWord::cwSkippedDestination},
        {"objname", ControlWord::cwSkippedDestination},
        {"operator", ControlWord::cwSkippedDestination},
        {"page", ControlWord::cwParagraph},
        {"par", ControlWord::cwParagraph},
        {"pard", ControlWord::cwParagraphDefaults},
        {"pgdsctbl", ControlWord::cwSkippedDestination},
        {"pict", ControlWord::cwSkippedDestination},
        {"plain", ControlWord::cwPlain},
        {"pn", ControlWord::cwSkippedDestination},
        {"pntxta", ControlWord::cwSkippedDestination},
        {"pntxtb", ControlWord::cwSkippedDestination},
        {"printim", ControlWord::cwSkippedDestination},
        {"private", ControlWord::cwSkippedDestination},
        {"qc", ControlWord::cwAlignCentre},
        {"qj", ControlWord::cwAlignJustify},
        {"ql", ControlWord::cwAlignLeft},
        {"qr", ControlWord::cwAlignRight},
        {"rdblquote", ControlWord::cwCharacter, 0x201D},
        {"red", ControlWord::cwRed},
        {"revtbl", ControlWord::cwSkippedDestination},
        {"revtim", ControlWord::cwSkippedDestination},
        {"ri", ControlWord::cwRightIndent},
        {"row", ControlWord::cwParagraph},
        {"rquote", ControlWord::cwCharacter, 0x2019},
        {"rsidtbl", ControlWord::cwSkippedDestination},
        {"rxe", ControlWord::cwSkippedDestination},
        {"sa", ControlWord::cwSpaceAfter},
        {"sb", ControlWord::cwSpaceBefore},
        {"sect", ControlWord::cwParagraph},
        {"shp", ControlWord::cwSkippedDestination},
        {"shpinst", ControlWord::cwSkippedDestination},
        {"shppict", ControlWord::cwSkippedDestination},
        {"strike", ControlWord::cwStrike},
        {"stylesheet", ControlWord::cwSkippedDestination},
        {"subject", ControlWord::cwSkippedDestination},
        {"tab", ControlWord::cwTab},
        {"tc", ControlWord::cwSkippedDestination},
        {"template", ControlWord::cwSkippedDestination},
        {"themedata", ControlWord::cwSkippedDestination},
        {"title", ControlWord::cwSkippedDestination},
        {"txe", ControlWord::cwSkippedDestination},
        {"u", ControlWord::cwUnicode},
        {"uc", ControlWord::cwUnicodeSkip},
        {"ul", ControlWord::cwUnderline},
        {"uld", ControlWord::cwUnderline},
        {"uldb", ControlWord::cwUnderline},
        {"ulnone", ControlWord::cwUnderlineNone},
        {"ulw", ControlWord::cwUnderline},
        {"userprops", ControlWord::cwSkippedDestination},
        {"xe", ControlWord::cwSkippedDestination},
        {"xmlnstbl", ControlWord::cwSkippedDestination},
});
static_assert(std::ranges::is_sorted(ControlWords, {}, &ControlWordEntry::Name));

[[nodiscard]] const ControlWordEntry *FindControlWord(std::string_view name)
{
    const auto found = std::ranges::lower_bound(ControlWords, name, {}, &ControlWordEntry::Name);
    if (found == ControlWords.end() || found->Name != name)
        return nullptr;
    return &*found;
}

constexpr char16_t NoBreakSpace = 0x00A0;
constexpr char16_t SoftHyphen = 0x00AD;
constexpr char16_t NoBreakHyphen = 0x2011;
constexpr char16_t LineSeparator = 0x2028;

[[nodiscard]] bool IsLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
[[nodiscard]] bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

[[nodiscard]] int HexValue(char c)
{
    if (IsDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Characters that may go into the document. Control characters, the paragraph separator and
// Qt's frame marks would change the document's structure behind the reader's back; the
// noncharacters stand for nothing.
[[nodiscard]] bool IsShown(char32_t code)
{
    if (code == '\t')
        return true;
    if (code < 0x20 || (code >= 0x7F && code < 0xA0) || code == 0x2029)
        return false;
    if (code >= 0xFDD0 && code <= 0xFDEF)
        return false;
    return (code & 0xFFFE) != 0xFFFE;
}

struct CharacterState
{
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;
    bool Strike = false;
    int HalfPoints = DefaultHalfPoints;
    int Colour = 0;
    std::optional<int> Font; // none: the document's default font

    bool operator==(const CharacterState &) const = default;
};

// Paragraph properties; lengths in twips.
struct ParagraphState
{
    Qt::Alignment Alignment = Qt::AlignLeft;
    int LeftIndent = 0;
    int RightIndent = 0;
    int FirstIndent = 0;
    int SpaceBefore = 0;
    int SpaceAfter = 0;
};

// What a group inherits from its parent and gives back when it closes.
struct GroupState
{
    CharacterState Character;
    ParagraphState Paragraph;
    Destination Target = Destination::dtText;
    int UnicodeSkip = DefaultUnicodeSkip;
};

struct FontEntry
{
    QString Name;
    std::optional<int> Charset; // none: the document's code page
};

struct ColourEntry
{
    int Red = 0;
    int Green = 0;
    int Blue = 0;
    bool Given = false; // an entry with no component is the automatic colour
};

[[nodiscard]] int Clamp(std::optional<int> parameter, int fallback, int low, int high)
{
    return std::clamp(parameter.value_or(fallback), low, high);
}

// Reads one document into a cleared QTextDocument through one cursor. Text is gathered into
// runs of equal character state and inserted a run at a time.
class TRtfParser
{
public:
    explicit TRtfParser(QTextDocument &document) : Cursor(&document) { }

    // Reads from just after the opening brace; false when the groups nest too deep.
    [[nodiscard]] bool Read(QByteArrayView rtf);

private:
    [[nodiscard]] GroupState &Top() { return Groups.back(); }
    [[nodiscard]] bool OpenGroup();
    // False when the outermost group closed: the document ends there.
    [[nodiscard]] bool CloseGroup();

    // Each returns the position after what it read.
    [[nodiscard]] qsizetype ReadControl(QByteArrayView rtf, qsizetype at);
    [[nodiscard]] qsizetype ReadControlWord(QByteArrayView rtf, qsizetype at);
    [[nodiscard]] qsizetype ReadHexEscape(QByteArrayView rtf, qsizetype at);
    void ReadControlSymbol(char symbol);
    void ReadTextByte(std::uint8_t byte);

    void Apply(const ControlWordEntry &entry, std::optional<int> parameter);
    void ApplyToText(const ControlWordEntry &entry, std::optional<int> parameter);
    void ReadUnicode(int parameter);

    // True when the token just read is a fallback character of \uN and is to be dropped.
    [[nodiscard]] bool ConsumeFallback();
    void Emit(char32_t code);
    void Flush();
    void BreakParagraph();
    void Finish();

    void CommitFont();
    void CommitColour();

    [[nodiscard]] CodePage CodePageOf(const CharacterState &state) const;
    [[nodiscard]] QTextCharFormat CharFormatOf(const CharacterState &state) const;
    [[nodiscard]] static QTextBlockFormat BlockFormatOf(const ParagraphState &state);

    QTextCursor Cursor;
    std::vector<GroupState> Groups;
    bool Ended = false;

    CodePage DocumentCodePage = CodePage::cpWestern1252;
    int DefaultFont = 0;
    std::map<int, FontEntry> Fonts;
    int FontNumber = 0;
    FontEntry PendingFont;
    std::vector<QColor> Colours;
    ColourEntry PendingColour;

    int FallbackLeft = 0;
    std::optional<char16_t> HighSurrogate;

    QString RunText;
    CharacterState RunState;
    // A paragraph has ended and the next one begins with its first character, so that the
    // closing \par of a document leaves no empty paragraph behind.
    bool BreakPending = false;
};

bool TRtfParser::Read(QByteArrayView rtf)
{
    Cursor.beginEditBlock();
    bool fits = OpenGroup();
    qsizetype at = 1;
    while (fits && !Ended && at < rtf.size()) {
        const char c = rtf[at];
        if (c == '{') {
            fits = OpenGroup();
            ++at;
        } else if (c == '}') {
            Ended = !CloseGroup();
            ++at;
        } else if (c == '\\') {
            at = ReadControl(rtf, at + 1);
        } else {
            ReadTextByte(static_cast<std::uint8_t>(c));
            ++at;
        }
    }
    if (fits)
        Finish();
    Cursor.endEditBlock();
    return fits;
}

bool TRtfParser::OpenGroup()
{
    if (Groups.size() >= MaxGroupDepth)
        return false;
    FallbackLeft = 0;
    Groups.push_back(Groups.empty() ? GroupState {} : Top());
    return true;
}

bool TRtfParser::CloseGroup()
{
    FallbackLeft = 0;
    if (Groups.size() == 1)
        return false;
    Groups.pop_back();
    return true;
}

qsizetype TRtfParser::ReadControl(QByteArrayView rtf, qsizetype at)
{
    // A backslash as the last byte is a control word cut off by the end of the file.
    if (at >= rtf.size())
        return at;
    const char c = rtf[at];
    if (IsLetter(c))
        return ReadControlWord(rtf, at);
    if (c == '\'')
        return ReadHexEscape(rtf, at + 1);
    ReadControlSymbol(c);
    return at + 1;
}

qsizetype TRtfParser::ReadControlWord(QByteArrayView rtf, qsizetype at)
{
    const qsizetype nameStart = at;
    while (at < rtf.size() && IsLetter(rtf[at]))
        ++at;
    const qsizetype nameLength = at - nameStart;

    // The parameter: an optional minus and digits. A minus without digits is text.
    std::optional<int> parameter;
    const bool negative = at + 1 < rtf.size() && rtf[at] == '-' && IsDigit(rtf[at + 1]);
    if (negative)
        ++at;
    if (at < rtf.size() && IsDigit(rtf[at])) {
        std::int64_t value = 0;
        while (at < rtf.size() && IsDigit(rtf[at])) {
            value = std::min(value * 10 + (rtf[at] - '0'), MaxParameter);
            ++at;
        }
        parameter = static_cast<int>(negative ? -value : value);
    }
    // One space ends a control word and is part of it.
    if (at < rtf.size() && rtf[at] == ' ')
        ++at;

    const ControlWordEntry *entry = nameLength <= MaxControlWordLength
            ? FindControlWord(
                    std::string_view(rtf.data() + nameStart, static_cast<std::size_t>(nameLength)))
            : nullptr;
    // \binN is followed by N bytes of raw data, which may hold any byte, braces included.
    if (entry != nullptr && entry->Word == ControlWord::cwBinary) {
        const qsizetype length = std::max(parameter.value_or(0), 0);
        at += std::min(length, rtf.size() - at);
    }
    if (ConsumeFallback() || entry == nullptr)
        return at;
    Apply(*entry, parameter);
    return at;
}

qsizetype TRtfParser::ReadHexEscape(QByteArrayView rtf, qsizetype at)
{
    // A hex escape needs two hexadecimal digits; a broken one is dropped and what follows its
    // valid digits is read as usual.
    const int high = at < rtf.size() ? HexValue(rtf[at]) : -1;
    const int low = at + 1 < rtf.size() ? HexValue(rtf[at + 1]) : -1;
    if (ConsumeFallback())
        return at + (high < 0 ? 0 : low < 0 ? 1 : 2);
    if (high < 0)
        return at;
    if (low < 0)
        return at + 1;
    Emit(DecodeByte(CodePageOf(Top().Character), static_cast<std::uint8_t>(high * 16 + low)));
    return at + 2;
}

void TRtfParser::ReadControlSymbol(char symbol)
{
    if (ConsumeFallback())
        return;
    switch (symbol) {
    case '\\':
    case '{':
    case '}':
        Emit(static_cast<char32_t>(symbol));
        break;
    case '~':
        Emit(NoBreakSpace);
        break;
    case '-':
        Emit(SoftHyphen);
        break;
    case '_':
        Emit(NoBreakHyphen);
        break;
    case '*':
        // "\*" marks a destination that a reader who does not know it skips whole; none of
        // the destinations this reader shows is written that way.
        Top().Target = Destination::dtSkipped;
        break;
    case '\n':
    case '\r':
        if (Top().Target == Destination::dtText)
            BreakParagraph();
        break;
    default:
        break;
    }
}

void TRtfParser::ReadTextByte(std::uint8_t byte)
{
    // Line ends in the file only wrap the source text.
    if (byte == '\n' || byte == '\r')
        return;
    if (ConsumeFallback())
        return;
    if (byte == ';' && Top().Target == Destination::dtFontTable) {
        CommitFont();
        return;
    }
    if (byte == ';' && Top().Target == Destination::dtColourTable) {
        CommitColour();
        return;
    }
    Emit(DecodeByte(CodePageOf(Top().Character), byte));
}

void TRtfParser::Apply(const ControlWordEntry &entry, std::optional<int> parameter)
{
    GroupState &group = Top();
    switch (group.Target) {
    case Destination::dtSkipped:
        return;
    case Destination::dtFontTable:
        if (entry.Word == ControlWord::cwFont) {
            FontNumber = parameter.value_or(0);
            PendingFont = {};
        } else if (entry.Word == ControlWord::cwFontCharset) {
            PendingFont.Charset = parameter;
        } else if (entry.Word == ControlWord::cwSkippedDestination) {
            group.Target = Destination::dtSkipped;
        }
        return;
    case Destination::dtColourTable:
        if (entry.Word == ControlWord::cwRed)
            PendingColour.Red = Clamp(parameter, 0, 0, 255);
        else if (entry.Word == ControlWord::cwGreen)
            PendingColour.Green = Clamp(parameter, 0, 0, 255);
        else if (entry.Word == ControlWord::cwBlue)
            PendingColour.Blue = Clamp(parameter, 0, 0, 255);
        else
            return;
        PendingColour.Given = true;
        return;
    case Destination::dtText:
        ApplyToText(entry, parameter);
        return;
    }
}

void TRtfParser::ApplyToText(const ControlWordEntry &entry, std::optional<int> parameter)
{
    GroupState &group = Top();
    CharacterState &character = group.Character;
    ParagraphState &paragraph = group.Paragraph;
    const bool on = parameter.value_or(1) != 0;
    switch (entry.Word) {
    case ControlWord::cwAlignCentre:
        paragraph.Alignment = Qt::AlignHCenter;
        break;
    case ControlWord::cwAlignJustify:
        paragraph.Alignment = Qt::AlignJustify;
        break;
    case ControlWord::cwAlignLeft:
        paragraph.Alignment = Qt::AlignLeft;
        break;
    case ControlWord::cwAlignRight:
        paragraph.Alignment = Qt::AlignRight;
        break;
    case ControlWord::cwAnsiCodePage:
        DocumentCodePage =
                parameter == CodePageCyrillic ? CodePage::cpCyrillic1251 : CodePage::cpWestern1252;
        break;
    case ControlWord::cwBold:
        character.Bold = on;
        break;
    case ControlWord::cwCharacter:
        Emit(entry.Character);
        break;
    case ControlWord::cwColour:
        character.Colour = std::max(parameter.value_or(0), 0);
        break;
    case ControlWord::cwColourTable:
        group.Target = Destination::dtColourTable;
        PendingColour = {};
        break;
    case ControlWord::cwDefaultFont:
        DefaultFont = parameter.value_or(0);
        break;
    case ControlWord::cwFirstIndent:
        paragraph.FirstIndent = Clamp(parameter, 0, -MaxTwips, MaxTwips);
        break;
    case ControlWord::cwFont:
        character.Font = parameter.value_or(0);
        break;
    case ControlWord::cwFontSize:
        character.HalfPoints =
                parameter.value_or(0) > 0 ? std::min(*parameter, MaxHalfPoints) : DefaultHalfPoints;
        break;
    case ControlWord::cwFontTable:
        group.Target = Destination::dtFontTable;
        PendingFont = {};
        break;
    case ControlWord::cwItalic:
        character.Italic = on;
        break;
    case ControlWord::cwLeftIndent:
        paragraph.LeftIndent = Clamp(parameter, 0, 0, MaxTwips);
        break;
    case ControlWord::cwLine:
        Emit(LineSeparator);
        break;
    case ControlWord::cwParagraph:
        BreakParagraph();
        break;
    case ControlWord::cwParagraphDefaults:
        paragraph = {};
        break;
    case ControlWord::cwPlain:
        character = {};
        break;
    case ControlWord::cwRightIndent:
        paragraph.RightIndent = Clamp(parameter, 0, 0, MaxTwips);
        break;
    case ControlWord::cwSkippedDestination:
        group.Target = Destination::dtSkipped;
        break;
    case ControlWord::cwSpaceAfter:
        paragraph.SpaceAfter = Clamp(parameter, 0, 0, MaxTwips);
        break;
    case ControlWord::cwSpaceBefore:
        paragraph.SpaceBefore = Clamp(parameter, 0, 0, MaxTwips);
        break;
    case ControlWord::cwStrike:
        character.Strike = on;
        break;
    case ControlWord::cwTab:
        Emit(U'\t');
        break;
    case ControlWord::cwUnderline:
        character.Underline = on;
        break;
    case ControlWord::cwUnderlineNone:
        character.Underline = false;
        break;
    case ControlWord::cwUnicode:
        ReadUnicode(parameter.value_or(0));
        break;
    case ControlWord::cwUnicodeSkip:
        group.UnicodeSkip = std::max(parameter.value_or(DefaultUnicodeSkip), 0);
        break;
    case ControlWord::cwBinary:
    case ControlWord::cwBlue:
    case ControlWord::cwFontCharset:
    case ControlWord::cwGreen:
    case ControlWord::cwRed:
        break;
    }
}

void TRtfParser::ReadUnicode(int parameter)
{
    // \uN is a signed 16-bit number: characters above U+7FFF are written negative. A value
    // outside 16 bits, or a low surrogate without its high one, is not used; its fallback
    // characters are then not skipped, so the reader shows them instead.
    const int value = parameter < 0 ? parameter + 0x10000 : parameter;
    if (value < 0 || value > 0xFFFF)
        return;
    const auto unit = static_cast<char16_t>(value);
    if (QChar::isHighSurrogate(unit)) {
        HighSurrogate = unit;
    } else if (QChar::isLowSurrogate(unit)) {
        if (!HighSurrogate)
            return;
        Emit(QChar::surrogateToUcs4(*HighSurrogate, unit));
    } else {
        Emit(unit);
    }
    FallbackLeft = Top().UnicodeSkip;
}

bool TRtfParser::ConsumeFallback()
{
    if (FallbackLeft == 0)
        return false;
    --FallbackLeft;
    return true;
}

void TRtfParser::Emit(char32_t code)
{
    // A high surrogate pairs only with a low one that comes next; anything else drops it.
    HighSurrogate.reset();
    switch (Top().Target) {
    case Destination::dtFontTable:
        PendingFont.Name.append(QString::fromUcs4(&code, 1));
        return;
    case Destination::dtColourTable:
    case Destination::dtSkipped:
        return;
    case Destination::dtText:
        break;
    }
    if (!IsShown(code))
        return;
    if (BreakPending) {
        Cursor.insertBlock();
        BreakPending = false;
    }
    if (!RunText.isEmpty() && RunState != Top().Character)
        Flush();
    RunState = Top().Character;
    RunText.append(QString::fromUcs4(&code, 1));
}

void TRtfParser::Flush()
{
    if (RunText.isEmpty())
        return;
    Cursor.insertText(RunText, CharFormatOf(RunState));
    RunText.clear();
}

void TRtfParser::BreakParagraph()
{
    Flush();
    if (BreakPending)
        Cursor.insertBlock();
    // A paragraph takes the properties in force at its end.
    Cursor.setBlockFormat(BlockFormatOf(Top().Paragraph));
    BreakPending = true;
}

void TRtfParser::Finish()
{
    Flush();
    if (!BreakPending)
        Cursor.setBlockFormat(BlockFormatOf(Top().Paragraph));
}

void TRtfParser::CommitFont()
{
    if (Fonts.size() < MaxNamedFonts || Fonts.contains(FontNumber))
        PendingFont.Name = PendingFont.Name.trimmed();
    else
        PendingFont.Name.clear();
    Fonts[FontNumber] = PendingFont;
    PendingFont = {};
}

void TRtfParser::CommitColour()
{
    Colours.push_back(PendingColour.Given
                              ? QColor(PendingColour.Red, PendingColour.Green, PendingColour.Blue)
                              : QColor());
    PendingColour = {};
}

CodePage TRtfParser::CodePageOf(const CharacterState &state) const
{
    const auto font = Fonts.find(state.Font.value_or(DefaultFont));
    if (font == Fonts.end() || !font->second.Charset)
        return DocumentCodePage;
    switch (*font->second.Charset) {
    case CharsetWestern:
        return CodePage::cpWestern1252;
    case CharsetCyrillic:
        return CodePage::cpCyrillic1251;
    default:
        return DocumentCodePage;
    }
}

QTextCharFormat TRtfParser::CharFormatOf(const CharacterState &state) const
{
    QTextCharFormat format;
    format.setFontWeight(state.Bold ? QFont::Bold : QFont::Normal);
    format.setFontItalic(state.Italic);
    format.setFontUnderline(state.Underline);
    format.setFontStrikeOut(state.Strike);
    format.setFontPointSize(state.HalfPoints / 2.0);
    const auto font = Fonts.find(state.Font.value_or(DefaultFont));
    if (font != Fonts.end() && !font->second.Name.isEmpty())
        format.setFontFamilies(QStringList {font->second.Name});
    if (static_cast<std::size_t>(state.Colour) < Colours.size()
        && Colours[static_cast<std::size_t>(state.Colour)].isValid())
        format.setForeground(Colours[static_cast<std::size_t>(state.Colour)]);
    return format;
}

QTextBlockFormat TRtfParser::BlockFormatOf(const ParagraphState &state)
{
    QTextBlockFormat format;
    format.setAlignment(state.Alignment);
    format.setLeftMargin(state.LeftIndent / TwipsPerPixel);
    format.setRightMargin(state.RightIndent / TwipsPerPixel);
    format.setTextIndent(state.FirstIndent / TwipsPerPixel);
    format.setTopMargin(state.SpaceBefore / TwipsPerPixel);
    format.setBottomMargin(state.SpaceAfter / TwipsPerPixel);
    return format;
}

} // namespace

bool ReadRtf(QByteArrayView rtf, QTextDocument &document)
{
    document.clear();
    // "{\rtf" and then not another letter, which would make a different control word.
    if (!rtf.startsWith("{\\rtf") || (rtf.size() > 5 && IsLetter(rtf[5])))
        return false;
    // Reading is not an edit the operator could undo; recording it would only cost memory.
    const bool undoWasEnabled = document.isUndoRedoEnabled();
    document.setUndoRedoEnabled(false);
    const bool read = TRtfParser(document).Read(rtf);
    if (!read)
        document.clear();
    document.setUndoRedoEnabled(undoWasEnabled);
    return read;
}

} // namespace ruzor
