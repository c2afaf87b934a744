#pragma once

// The languages the programs speak. The window speaks Russian; ruzor-cli speaks the locale's
// language, as terminal tools do. The programs' own texts are written in the code in one language
// and translated through Qt's translators; the texts that the card operations hand a front end,
// which carry no Qt, are translated as they are shown (HandedText).

#include <QString>
#include <QTranslator>

#include <string>

namespace ruzor {

enum class Language {
    lnRussian,
    lnEnglish,
};

// The language a terminal program speaks: Russian when the first of LC_ALL, LC_MESSAGES and LANG
// that is set and not empty names it (ru, ru_RU.UTF-8, ...), English otherwise, the C locale
// included.
[[nodiscard]] Language LocaleLanguage();

// Loads the programs' texts in the language into the translator and installs it; false when they
// cannot be loaded, and the texts then stay as the code writes them.
bool InstallLanguage(Language language, QTranslator &translator);

// A text handed over by the card operations (a dialog, the card status, a batch card's failure, a
// register entry's detail) in the language installed: the text itself when it is one of theirs,
// or one of their texts with values in it, whose values are kept; line by line. A text the
// operations do not write, such as a server's own message, stays as it is.
[[nodiscard]] std::string HandedText(const std::string &text);
[[nodiscard]] QString HandedText(const QString &text);

} // namespace ruzor
