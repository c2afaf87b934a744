/*
 * Lists the English source texts of batch results and register entries and hands them out as one
 * read-only span. The macro around each literal only marks it for Qt's lupdate under the context
 * "Records"; what the array holds is the untranslated English. Changing a text here changes its
 * translation key, so the catalogue entry has to change with it.
 */
#include "HandedCatalogue.h"

#include <QCoreApplication>

#include <array>

namespace ruzor {

namespace {

// The texts of the batch and of the register's entries, written in English, that the Russian
// translation takes: a batch card's failure, an entry's operation, outcome and detail, a refused
// lost mark, a key setting refused.
constexpr std::array Texts {
        QT_TRANSLATE_NOOP("Records", "working"),
        QT_TRANSLATE_NOOP("Records", "programming"),
        QT_TRANSLATE_NOOP("Records", "init-new"),
        QT_TRANSLATE_NOOP("Records", "init-system"),
        QT_TRANSLATE_NOOP("Records", "d"),
        QT_TRANSLATE_NOOP("Records", "remove"),
        QT_TRANSLATE_NOOP("Records", "personalise"),
        QT_TRANSLATE_NOOP("Records", "lost"),
        QT_TRANSLATE_NOOP("Records", "release"),
        QT_TRANSLATE_NOOP("Records", "pending"),
        QT_TRANSLATE_NOOP("Records", "done"),
        QT_TRANSLATE_NOOP("Records", "failed"),
        QT_TRANSLATE_NOOP("Records", "not written"),
        QT_TRANSLATE_NOOP("Records", "does not read back"),
        QT_TRANSLATE_NOOP("Records", "reads back %1 mask %2"),
        QT_TRANSLATE_NOOP("Records", "interrupted; the card does not hold what was written"),
        QT_TRANSLATE_NOOP("Records", "issued again on purpose; held by %1"),
        QT_TRANSLATE_NOOP("Records", "unconfirmed: lay the card again to settle it"),
        QT_TRANSLATE_NOOP("Records", "another reader is writing a card of this UID"),
        QT_TRANSLATE_NOOP("Records", "held by %1"),
        QT_TRANSLATE_NOOP("Records", "write failed"),
        QT_TRANSLATE_NOOP("Records", "settings check failed"),
        QT_TRANSLATE_NOOP("Records", "register unavailable: %1"),
        QT_TRANSLATE_NOOP("Records", "refused"),
        QT_TRANSLATE_NOOP("Records", "%1 is held by no card"),
        QT_TRANSLATE_NOOP("Records", "%1 is not held by %2"),
        QT_TRANSLATE_NOOP("Records", "%1 is held by several cards:%2; name the card lost"),
        QT_TRANSLATE_NOOP("Records", "%1 is held by several cards:%2; name the card to release"),
        QT_TRANSLATE_NOOP("Records", "the card %1 with %2 was marked lost already"),
        QT_TRANSLATE_NOOP("Records", "has a byte written with one digit"),
        QT_TRANSLATE_NOOP("Records", "holds a character that is not a hexadecimal digit"),
        QT_TRANSLATE_NOOP("Records", "has more than 6 bytes"),
        QT_TRANSLATE_NOOP("Records", "has fewer than 6 bytes"),
        QT_TRANSLATE_NOOP("Records", "is all zero"),
        QT_TRANSLATE_NOOP("Records", "is the transport key FF.FF.FF.FF.FF.FF"),
        QT_TRANSLATE_NOOP("Records", "is the MAD key A0.A1.A2.A3.A4.A5"),
};

} // namespace

// Callers get a view of static storage and may keep it for the whole run. Short words such as "d"
// or "lost" are entries of their own beside the long sentences, so they are meant as whole texts,
// not as parts to replace inside others. In "%1 is held by several cards:%2; ..." no space follows
// the colon, so any space there has to come with the value.
std::span<const char *const> RecordTexts()
{
    // The conversion to a span copies no text and takes its length from the array, so it follows
    // the list as entries are added or removed.
    return Texts;
}

} // namespace ruzor
