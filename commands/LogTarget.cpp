#include "commands/LogTarget.h"

namespace sonvexa
{
namespace
{
void SafePost(const TLogWindow& window, int number, const std::string& text)
{
    if (!window)
        return;
    try
    {
        window->Post(number, text);
    }
    catch (...)
    {
        // A post that fails is dropped: the helpers report nothing to their callers.
    }
}
} // namespace

void PostClear(const TLogWindow& window) { SafePost(window, WM_CLEAR, std::string()); }
void PostAddLine(const TLogWindow& window, const std::string& text) { SafePost(window, WM_ADDLINE, text); }
void PostCaption(const TLogWindow& window, const std::string& text) { SafePost(window, WM_CAPTION, text); }
void PostError(const TLogWindow& window, const std::string& text) { SafePost(window, WM_ERROR, text); }

} // namespace sonvexa
