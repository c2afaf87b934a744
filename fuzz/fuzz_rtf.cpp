// Feeds arbitrary bytes to the RTF reader: it must neither crash, hang nor read out of bounds,
// and a refused document must be left empty.
#include "RtfReader.h"

#include <QByteArrayView>
#include <QTextDocument>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    QTextDocument document;
    const QByteArrayView rtf(data, static_cast<qsizetype>(size));
    if (!ruzor::ReadRtf(rtf, document) && !document.isEmpty())
        std::abort();
    return 0;
}
