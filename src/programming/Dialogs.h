#pragma once

#include <cstdint>
#include <string>

namespace ruzor {

enum class DialogAnswer : std::uint8_t {
    daOk,
    daCancel,
};

// The operator's modal message dialogs. Every text is UTF-8; each dialog blocks until the
// operator closes it.
class Dialogs
{
public:
    virtual ~Dialogs() = default;
    // Failures and cards that are not recognised; one OK button.
    virtual void ShowError(const std::string &text) = 0;
    // A card of the wrong special kind; one OK button.
    virtual void ShowWarning(const std::string &text) = 0;
    // Success; one OK button.
    virtual void ShowInformation(const std::string &text) = 0;
    // A warning with OK and Cancel; closing the dialog any other way counts as Cancel.
    [[nodiscard]] virtual DialogAnswer AskOkCancel(const std::string &text) = 0;
};

} // namespace ruzor
