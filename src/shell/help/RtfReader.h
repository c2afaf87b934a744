#pragma once

#include <QByteArrayView>

class QTextDocument;

namespace ruzor {

// Reads an RTF document into `document` (cleared first). False, with the document left
// empty, when the bytes are not an RTF document ("{\rtf" start) or are broken beyond use.
//
// The reader takes what word processors write for formatted text: paragraphs with their
// alignment, indents and spacing; bold, italic, underline, font size, colour and font family;
// text in code page 1251 or 1252 and as Unicode escapes. Pictures, headers, fields'
// instructions and other destinations are skipped. Broken input is read as far as it makes
// sense; a document is broken beyond use only when its groups nest deeper than any word
// processor writes them.
[[nodiscard]] bool ReadRtf(QByteArrayView rtf, QTextDocument &document);

} // namespace ruzor
