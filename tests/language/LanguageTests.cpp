/*
 * Checks how the language is chosen from the environment and how texts handed over at run time are
 * translated, each from a table of cases. The locale test sets the process's own environment
 * variables and asks for the resulting language. The other two install one language each and
 * compare what HandedText returns for whole messages with their values already filled in. They
 * need the application object that main creates, because translators are installed on it.
 */
#include "Language.h"

#include <QCoreApplication>
#include <QTranslator>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace ruzor {
namespace {

// The values of LC_ALL, LC_MESSAGES and LANG, in the order in which they take precedence. A null
// pointer means the variable is not set, which is different from an empty string.
struct LocaleCase
{
    const char *All;
    const char *Messages;
    const char *Lang;
    Language Expected;
};

TEST(LanguageTest, TheFirstLocaleVariableSetNamesIt)
{
    // The first variable with a value decides even when it names no Russian: C in LC_ALL gives
    // English although both others say ru_RU. The language part has to be exactly ru: the region
    // does not matter, as ru_UA shows, and "russian" does not count. With nothing set the answer
    // is English.
    const LocaleCase cases[] = {
            {nullptr, nullptr, nullptr, Language::lnEnglish},
            {nullptr, nullptr, "ru_RU.UTF-8", Language::lnRussian},
            {nullptr, nullptr, "C", Language::lnEnglish},
            {nullptr, nullptr, "C.UTF-8", Language::lnEnglish},
            {nullptr, nullptr, "de_DE.UTF-8", Language::lnEnglish},
            {nullptr, nullptr, "ru", Language::lnRussian},
            {nullptr, nullptr, "russian", Language::lnEnglish},
            {nullptr, "ru_UA.UTF-8", "en_GB.UTF-8", Language::lnRussian},
            {"C", "ru_RU.UTF-8", "ru_RU.UTF-8", Language::lnEnglish},
            {"ru_RU.UTF-8", "en_US.UTF-8", nullptr, Language::lnRussian},
            // An empty variable counts as one not set.
            {"", "", "ru_RU.UTF-8", Language::lnRussian},
    };
    for (const LocaleCase &row : cases) {
        // A variable that is not set is shown as a dash in the failure message, so it can be told
        // from an empty one.
        SCOPED_TRACE(std::string(row.All ? row.All : "-") + " "
                     + (row.Messages ? row.Messages : "-") + " " + (row.Lang ? row.Lang : "-"));
        // Unsetting matters as much as setting: the environment outlives a row, and a value left
        // from the row before would take precedence over this one's. setenv also must not be given
        // a null value.
        const auto set = [](const char *name, const char *value) {
            if (value)
                setenv(name, value, 1);
            else
                unsetenv(name);
        };
        set("LC_ALL", row.All);
        set("LC_MESSAGES", row.Messages);
        set("LANG", row.Lang);
        EXPECT_EQ(LocaleLanguage(), row.Expected);
    }
}

struct HandedCase
{
    std::string Given;
    std::string Expected;
};

// Installs the language, compares each text and takes the translator off again, so the next test
// starts without it. If the installation fails, the assertion leaves this helper and no text is
// compared.
void ExpectHanded(Language language, const std::vector<HandedCase> &cases)
{
    QTranslator translator;
    ASSERT_TRUE(InstallLanguage(language, translator));
    for (const HandedCase &row : cases)
        EXPECT_EQ(HandedText(row.Given), row.Expected) << row.Given;
    QCoreApplication::removeTranslator(&translator);
}

TEST(LanguageTest, TheOperationsTextsComeInEnglishWithTheirValuesKept)
{
    // Texts without a translation have to come back unchanged. The row with %2:%1 guards against
    // filling values in one after another: in "%1:%2", putting in the value %2 gives "%2:%2", and
    // then the value %1 turns that into "%1:%1".
    ExpectHanded(Language::lnEnglish,
                 {
                         {"Ошибка записи", "Write error"},
                         {"Рабочая карта 10:500", "Working card 10:500"},
                         {"Инициализационная карта для Системных считывателей, Ячейка 3",
                          "Initialisation card for system readers, cell 3"},
                         // A line of the dump: the value comes before the text.
                         {"*  1: Инициализационная карта для Новых считывателей, Ячейка 5",
                          "*  1: Initialisation card for new readers, cell 5"},
                         // A text of texts: the typed number's note is translated inside the
                         // question.
                         {"Номер 1:5 уже выдан карте 0A1B2C3D 2026-12-17 10:15. Набрано 257:5, на "
                          "карту записывается 1:5. Записать ещё одну карту с этим номером?",
                          "Number 1:5 was issued to card 0A1B2C3D on 2026-12-17 10:15. Typed "
                          "257:5, the card is written 1:5. Write another card with this number?"},
                         // Line by line: the warning and the settings it names.
                         {"Карта программирования несет недопустимые настройки. На вкладке "
                          "\"Настройки\" они показаны в пределах полей; проверьте их перед "
                          "записью карт:\nЯчейка: 9\nРабочий Блок карты: 3 (Запрещен!)",
                          "The programming card carries settings that are not allowed. They are "
                          "loaded within the limits of each setting; check them before writing "
                          "cards:\nCell: 9\nWork block of the card: 3 (forbidden!)"},
                         // A server's own words stay as they are; a value with % in it too.
                         {"Журнал недоступен: could not connect to server",
                          "Register unavailable: could not connect to server"},
                         {"Рабочая карта %2:%1", "Working card %2:%1"},
                         // The system's English texts and texts it does not write stay.
                         {"Clean card", "Clean card"},
                         {"Что-то ещё", "Что-то ещё"},
                         // The English words of the register are not the operations'.
                         {"working", "working"},
                 });
}

TEST(LanguageTest, TheRegistersAndBatchsTextsComeInRussian)
{
    // The opposite direction: here the register's English words are translated and the operations'
    // Russian ones stay. The same "held by" is worded differently alone and after "issued again on
    // purpose", so whole phrases have to be matched, not words.
    ExpectHanded(Language::lnRussian,
                 {
                         {"working", "рабочая"},
                         {"done", "выполнено"},
                         {"pending", "ожидает"},
                         {"reads back 6:1 mask 00.00.00.00.00.00.00.00",
                          "после записи читается 6:1, маска 00.00.00.00.00.00.00.00"},
                         {"held by 0A1B2C3D", "выдан карте 0A1B2C3D"},
                         {"issued again on purpose; held by 0A1B2C3D, 0A1B2C3E",
                          "намеренно выдан повторно; номер за картой 0A1B2C3D, 0A1B2C3E"},
                         // The operations' own texts are Russian already.
                         {"Ошибка записи", "Ошибка записи"},
                         {"Рабочая карта 10:500", "Рабочая карта 10:500"},
                 });
}

} // namespace
} // namespace ruzor

int main(int argc, char *argv[])
{
    ::testing::InitGoogleTest(&argc, argv);
    // Lives until the tests have run, since installing and removing a translator needs it. Google
    // Test has taken its own options out of the arguments by then. No window is opened, so the
    // core application is enough.
    QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
