// Start-up of the desktop program: the six windows in their order, the toolkit's dialogs as the
// answerer of file dialogs and message boxes, and the one place where an exception that a handler
// did not catch is shown and the action abandoned. GUI thread only.
#pragma once

#include "gui/Dialogs_gtk.h"
#include "gui/JobHost_gtk.h"
#include "convert/gtk/EncodingOptionsWindow_gtk.h"
#include "convert/gtk/BatchProgressWindow_gtk.h"
#include "app/MainWindow_gtk.h"
#include "hrtfdesigner/gtk/DesignerWindow_gtk.h"
#include "sources/gtk/DvdWindow_gtk.h"
#include "sources/gtk/MediaFileWindow_gtk.h"

#include <memory>
#include <string>
#include <vector>

namespace sonvexa
{

// Every window of the program that lives for the whole run, and the job host.
struct TApplication
{
    std::unique_ptr<TGtkJobHost> Host;
    TOtherWindows Others;
    std::unique_ptr<TMainWindow> Form1;
    std::unique_ptr<TDesignerWindow> HRTFForm;
    std::unique_ptr<TDvdWindow> DVDRipgetinfo;
    std::unique_ptr<TEncodingOptionsWindow> Mp3FlacTag;
    std::unique_ptr<TBatchProgressWindow> WaitScreen;
    std::unique_ptr<TMediaFileWindow> MediaFileGetInfo;
};

// After the toolkit is initialised: numbers with a point, the title "Sonvexa", the windows in
// their order (main window, HRTF designer, DVD window, options window, progress window,
// media-file window). Nothing is shown. When the main window found no ffmpeg
// (Form1->ClosedAtStart) the other windows are not made and the program is to end.
std::unique_ptr<TApplication> CreateApplication(const std::vector<std::string>& args);

// Routes every exception that leaves a signal handler to a message box titled "Error"; the
// handler's action is abandoned and the program goes on.
void InstallExceptionHandler();

} // namespace sonvexa
