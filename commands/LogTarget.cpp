#include "commands/LogTarget.h"

namespace sonvexa
{
namespace
{
void SafePost(const TLogHandle& window, int number, const std::string& text)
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

void PostClear(const TLogHandle& window) { SafePost(window, WM_CLEAR, std::string()); }
void PostAddLine(const TLogHandle& window, const std::string& text) { SafePost(window, WM_ADDLINE, text); }
void PostCaption(const TLogHandle& window, const std::string& text) { SafePost(window, WM_CAPTION, text); }
void PostError(const TLogHandle& window, const std::string& text) { SafePost(window, WM_ERROR, text); }

} // namespace sonvexa
