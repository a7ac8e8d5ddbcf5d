#include "app/Application_gtk.h"

#include "app/MainWindowRules.h"
#include "platform/Leftovers.h"
#include "platform/Paths.h"
#include "platform/Text.h"

#include <algorithm>
#include <clocale>

namespace sonvexa
{

namespace
{
void HandleUncaughtException()
{
    std::string text;
    try
    {
        throw;
    }
    catch (const Glib::Exception& e)
    {
        text = e.what().raw();
    }
    catch (const std::exception& e)
    {
        text = e.what();
    }
    catch (...)
    {
        text = "Unknown error";
    }
    try
    {
        Dialogs().ShowMessage(MakeValidUtf8(text), "Error");
    }
    catch (...)
    {
        // Nothing more can be done here; the action is abandoned either way.
    }
}

} // namespace

std::unique_ptr<TApplication> CreateApplication(const std::vector<std::string>& args)
{
    // GTK took the locale from the environment; numbers in C library calls keep a point. Our own
    // conversions never depend on the locale anyway.
    std::setlocale(LC_NUMERIC, "C");
    static bool titled = false; // the toolkit accepts the title once per process
    if (!titled)
        Glib::set_application_name("Sonvexa");
    titled = true;

    // What killed runs of either program left in the temporary folder (only files of dead
    // processes); part files beside results go when a job next writes into their folder.
    RemoveLeftovers(TempDirectory());
    auto app = std::make_unique<TApplication>();
    app->Host = std::make_unique<TGtkJobHost>();
    app->Form1 = std::make_unique<TMainWindow>(args, app->Others, *app->Host);
    if (app->Form1->ClosedAtStart)
        return app;
    TMainWindow* form = app->Form1.get();
    app->Host->OnJobFinished = [form](const TJobOutcome& outcome) { form->JobFinished(outcome); };
    app->HRTFForm = std::make_unique<TDesignerWindow>();
    app->Others.HRTFForm = app->HRTFForm.get();
    app->DVDRipgetinfo = std::make_unique<TDvdWindow>();
    app->Others.DVDRipgetinfo = app->DVDRipgetinfo.get();
    app->Mp3FlacTag = std::make_unique<TEncodingOptionsWindow>();
    app->Others.Mp3FlacTag = app->Mp3FlacTag.get();
    app->WaitScreen = std::make_unique<TBatchProgressWindow>();
    app->Others.WaitScreen = app->WaitScreen.get();
    app->MediaFileGetInfo = std::make_unique<TMediaFileWindow>();
    app->Others.MediaFileGetInfo = app->MediaFileGetInfo.get();
    return app;
}

void InstallExceptionHandler()
{
    Glib::add_exception_handler(sigc::ptr_fun(&HandleUncaughtException));
}

} // namespace sonvexa
