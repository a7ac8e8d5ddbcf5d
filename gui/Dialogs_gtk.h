// The toolkit's answer to the windows' file dialogs and message boxes (the interface is in
// gui/Dialogs.h; window tests install a scripted answerer instead). GUI thread only; the dialogs
// are modal and owned by the call that shows them, except ShowNotice's box, which deletes itself
// when it is answered.
#pragma once

#include "gui/Dialogs.h"

#include <string>

namespace sonvexa
{

class TGtkDialogs : public TDialogs
{
public:
    bool ExecuteOpen(TOpenDialog& dialog) override;
    bool ExecuteSave(TSaveDialog& dialog) override;
    bool ExecuteSelectDirectory(TSelectDirectoryDialog& dialog) override;
    void ShowMessage(const std::string& text, const std::string& title) override;
    void ShowNotice(const std::string& text, const std::string& title) override;
};

} // namespace sonvexa
