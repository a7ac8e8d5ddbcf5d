// The log-sink seam: what a job or a runner sees of its log window. The GTK log window implements
// it; tests and the headless converter supply their own. A caller holds a shared handle, never
// the window itself, so a window the user has closed is never touched.
//
// Threads: every member and helper may be called from any thread.
// Failure: nothing here throws; a post to a window that is gone answers false and is dropped.
// Ownership: a TLogHandle is shared by the window's owner and every job or runner that posts to it;
// the target lives as long as the last handle.
#pragma once

#include <memory>
#include <string>

namespace sonvexa
{

// Message numbers of the log window, kept as the window's protocol numbers.
constexpr int WM_ADDLINE = 3028;
constexpr int WM_CLEAR = 3029;
constexpr int WM_CAPTION = 3030;
constexpr int WM_CLOSELOG = 3031;
constexpr int WM_ERROR = 3032;

class TLogTarget
{
public:
    virtual ~TLogTarget() = default;

    // Any thread. Queues message `number` (WM_ADDLINE, WM_CLEAR, WM_CAPTION, WM_CLOSELOG,
    // WM_ERROR) with its text for the window; returns false when the window is gone (the post
    // is then dropped). Never throws.
    virtual bool Post(int number, const std::string& text) = 0;

    // Any thread. True once the window's Break button was pressed; stays true. A window that is
    // gone keeps answering what it last knew (its flag outlives it).
    virtual bool BreakPressed() const = 0;

    // Any thread. False once the window has been closed and freed.
    virtual bool Exists() const = 0;
};

using TLogHandle = std::shared_ptr<TLogTarget>;

// Posting helpers: any thread, swallow every error of their own, report nothing. A null window
// is accepted and ignored.
void PostClear(const TLogHandle& window);
void PostAddLine(const TLogHandle& window, const std::string& text);
void PostCaption(const TLogHandle& window, const std::string& text);
void PostError(const TLogHandle& window, const std::string& text);

} // namespace sonvexa
