#include "Language.h"

#include <QCoreApplication>

#include <cstdlib>

namespace ruzor {

Language LocaleLanguage()
{
    for (const char *variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char *value = std::getenv(variable);
        if (value == nullptr || *value == '\0')
            continue;
        const std::string_view locale(value);
        return locale == "ru" || locale.starts_with("ru_") || locale.starts_with("ru.")
                ? Language::lnRussian
                : Language::lnEnglish;
    }
    return Language::lnEnglish;
}

bool InstallLanguage(Language language, QTranslator &translator)
{
    // The Russian translation takes the texts written in English to Russian, the English one
    // the card operations' texts, written in Russian, to English.
    const QString file = language == Language::lnRussian ? QStringLiteral(":/i18n/ruzor_ru.qm")
                                                         : QStringLiteral(":/i18n/ruzor_en.qm");
    return translator.load(file) && QCoreApplication::installTranslator(&translator);
}

} // namespace ruzor
