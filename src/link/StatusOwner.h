#pragma once

#include <string>

namespace ruzor {

// Whoever shows the reader link's status texts to the operator: the main window's status bar.
class StatusOwner
{
public:
    virtual ~StatusOwner() = default;
    // Shows the text at once, even while an operation blocks the window.
    virtual void ShowReaderStatus(const std::string &text) = 0;
};

} // namespace ruzor
