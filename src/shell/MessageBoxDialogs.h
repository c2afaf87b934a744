#pragma once

#include "Dialogs.h"

namespace ruzor {

// The operator's dialogs as Qt message boxes over the active window.
class TMessageBoxDialogs final : public Dialogs
{
public:
    void ShowError(const std::string &text) override;
    void ShowWarning(const std::string &text) override;
    void ShowInformation(const std::string &text) override;
    [[nodiscard]] DialogAnswer AskOkCancel(const std::string &text) override;
};

} // namespace ruzor
