/*
 * Lists the card operations' Russian source texts and hands them out as one read-only span.
 * QT_TRANSLATE_NOOP translates nothing at run time: it marks each literal for Qt's lupdate under
 * the context "Operations" and leaves the plain literal in the array. A lookup in a translator
 * therefore needs that same context and the exact text, spaces and punctuation included. The array
 * is built at compile time, so the span can be asked for at any moment.
 */
#include "HandedCatalogue.h"

#include <QCoreApplication>

#include <array>

namespace ruzor {

namespace {

// The texts of the card operations, written in Russian, that the English translation takes; %1,
// %2, ... stand for the values in them, which stay as they are.
constexpr std::array Texts {
        QT_TRANSLATE_NOOP("Operations", "Ошибка записи"),
        QT_TRANSLATE_NOOP("Operations", "Ошибка чтения"),
        QT_TRANSLATE_NOOP("Operations", "Нет карты"),
        QT_TRANSLATE_NOOP("Operations", "Нет данных"),
        QT_TRANSLATE_NOOP("Operations", "Неизвестная карта"),
        QT_TRANSLATE_NOOP("Operations", "Не требуется"),
        QT_TRANSLATE_NOOP("Operations", "Карта уже чистая"),
        QT_TRANSLATE_NOOP("Operations", "ОK!"),
        QT_TRANSLATE_NOOP("Operations", "Рабочая карта"),
        QT_TRANSLATE_NOOP("Operations", "Рабочая карта %1"),
        QT_TRANSLATE_NOOP("Operations",
                          "Инициализационная карта для новых считывателей, Ячейка %1"),
        QT_TRANSLATE_NOOP("Operations",
                          "Инициализационная карта для Системных считывателей, Ячейка %1"),
        QT_TRANSLATE_NOOP("Operations",
                          "%1Инициализационная карта для Новых считывателей, Ячейка %2"),
        QT_TRANSLATE_NOOP("Operations", "!!! Это карта программирования !!!"),
        QT_TRANSLATE_NOOP("Operations", "!!! Это карта D !!!"),
        QT_TRANSLATE_NOOP("Operations", "!!! Это карта программирования !!!  Вы уверены?"),
        QT_TRANSLATE_NOOP("Operations",
                          "!!! Это карта программирования !!!  Вы ДЕЙСТВИТЕЛЬНО уверены?"),
        QT_TRANSLATE_NOOP("Operations", "Ошибка финальной проверки! Попробуйте повторить."),
        QT_TRANSLATE_NOOP("Operations", "Ошибка записи ключей! Попробуйте повторить."),
        QT_TRANSLATE_NOOP("Operations", "Ошибка записи прав доступа! Попробуйте повторить."),
        QT_TRANSLATE_NOOP("Operations", "Ошибка перевода SL0>>SL1! Попробуйте повторить."),
        QT_TRANSLATE_NOOP("Operations", "Карта не Mifare Plus"),
        QT_TRANSLATE_NOOP("Operations", "Ключ должен иметь длину 6 байт!"),
        QT_TRANSLATE_NOOP("Operations", "Запрещенный блок!"),
        QT_TRANSLATE_NOOP("Operations",
                          "Карта программирования несет недопустимые настройки. На вкладке "
                          "\"Настройки\" они показаны в пределах полей; проверьте их перед "
                          "записью карт:"),
        QT_TRANSLATE_NOOP("Operations", "Ячейка: %1"),
        QT_TRANSLATE_NOOP("Operations", "Рабочий Блок карты: %1 (Запрещен!)"),
        QT_TRANSLATE_NOOP("Operations", "Режим генерации номера карты: %1"),
        QT_TRANSLATE_NOOP("Operations", "Формат интерфейса: длина %1, флаги %2"),
        QT_TRANSLATE_NOOP("Operations",
                          "Запись не подтверждена: карта не прочитана после записи, номер "
                          "остаётся за ней. Положите карту снова и нажмите «Прочесть карту»."),
        QT_TRANSLATE_NOOP("Operations", "Номер %1 уже выдан карте %2 %3."),
        QT_TRANSLATE_NOOP("Operations",
                          "Номер %1 уже выдан карте %2 %3.%4 Записать ещё одну карту с этим "
                          "номером?"),
        QT_TRANSLATE_NOOP("Operations", " Набрано %1, на карту записывается %2."),
        QT_TRANSLATE_NOOP("Operations", "Журнал недоступен: %1"),
};

} // namespace

// The array has static storage, so the span and the pointers in it stay valid for the whole run.
// The entries are patterns, not finished texts: "Рабочая карта" and "Рабочая карта %1" are two
// separate entries, one without a value and one with it. The entry " Набрано %1, ..." begins with
// a space that belongs to the text; trimming it would make a different translation key.
std::span<const char *const> OperationTexts()
{
    // The array's length is deduced from its initialiser, so a text added there is in the span
    // with no count to update. Adjacent literals inside one macro join into a single entry.
    return Texts;
}

} // namespace ruzor
