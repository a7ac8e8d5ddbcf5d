#include "gui/Dialogs.h"

#include <stdexcept>

namespace sonvexa
{
namespace
{
std::shared_ptr<TDialogs>& Current()
{
    static std::shared_ptr<TDialogs> current;
    return current;
}
} // namespace

TDialogs& Dialogs()
{
    if (!Current())
        throw std::logic_error("no dialog answerer installed");
    return *Current();
}

void SetDialogs(std::shared_ptr<TDialogs> dialogs)
{
    Current() = std::move(dialogs);
}

bool TOpenDialog::Execute()
{
    return Dialogs().ExecuteOpen(*this);
}
bool TSaveDialog::Execute()
{
    return Dialogs().ExecuteSave(*this);
}
bool TSelectDirectoryDialog::Execute()
{
    return Dialogs().ExecuteSelectDirectory(*this);
}

void ShowMessage(const std::string& text)
{
    Dialogs().ShowMessage(text, "Sonvexa");
}

void ShowNotice(const std::string& text)
{
    Dialogs().ShowNotice(text, "Sonvexa");
}

void ShowFailureMessage(const std::string& text)
{
    Dialogs().ShowFailure(text, "Sonvexa", true);
}

void ShowFailureNotice(const std::string& text)
{
    Dialogs().ShowFailure(text, "Sonvexa", false);
}

} // namespace sonvexa
