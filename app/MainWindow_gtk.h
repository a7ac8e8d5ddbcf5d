// The main window: four tab pages (convert to binaural, sofalizer, extraction, HRTF designer), the
// current HRTF parameter set and the job limit, the start-up steps that read the command line and
// the default files, and the batch conversion driver. GUI thread only.
#pragma once

#include "convert/FilmCopies.h"
#include "convert/StartJob.h"
#include "dsp/HrtfSet.h"
#include "gui/Controls_gtk.h"
#include "gui/Dialogs.h"

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace sonvexa
{

class TJobHost;
struct TJobOutcome;
class TEncodingOptionsWindow;
class TBatchProgressWindow;
class TDesignerWindow;
class TDvdWindow;
class TMediaFileWindow;

// The windows created at start-up besides the main window, filled in creation order. The main
// window reads them when a handler runs, never while it is being created.
struct TOtherWindows
{
    TDesignerWindow* HRTFForm = nullptr;          // HRTF designer
    TDvdWindow* DVDRipgetinfo = nullptr;          // DVD window
    TEncodingOptionsWindow* Mp3FlacTag = nullptr; // options window
    TBatchProgressWindow* WaitScreen = nullptr;   // progress window
    TMediaFileWindow* MediaFileGetInfo = nullptr; // media-file window
};

class TMainWindow : public TForm
{
public:
    // Builds the window and runs FormCreate with `args` (the arguments after the program name).
    TMainWindow(const std::vector<std::string>& args, TOtherWindows& others, TJobHost& host);

    // True when FormCreate found no ffmpeg beside the program: the program ends at once.
    bool ClosedAtStart = false;

    void FormCreate(const std::vector<std::string>& args);
    // False (and a message) while conversions run.
    bool FormCloseQuery();

    void Button1Click(); // Extract audio from DVD
    void Button2Click(); // Convert to HeadPhone audio
    void Button3Click(); // Convert to Speaker(stereo) audio
    void Button4Click(); // Select DVD Map
    void Button5Click(); // Select HRTF File
    void Button6Click(); // Create HRTF
    void Button7Click(); // Sofalize
    void Button8Click(); // Select Sofa File
    void Button9Click(); // Extract audio from file

    // The batch conversion driver: asks for inputs and an output name, probes, shows the options
    // window and creates one job per usable file, at most the job limit at once for several files.
    void ConvertButtonClick(EConvertMode ConvertMode);
    // The driver from its output name on, for inputs already chosen.
    void ConvertChosenFiles(EConvertMode ConvertMode, const std::vector<std::string>& files);
    // Files handed over from outside (the command line, "Open With", a drop): converted for
    // headphones without the open dialog. Files that do not exist or are not accepted are named
    // in one message; the others go on to the save dialog as usual.
    void ConvertGivenFiles(const std::vector<std::string>& files);
    // The same from the main loop once it is idle: never inside a drop's handler (the file
    // manager waits for the drop to finish) nor before the main window is up.
    void ConvertGivenFilesLater(const std::vector<std::string>& files);
    // A text/uri-list dropped onto the window.
    void FilesDropped(const std::string& uriList);
    // True while the driver is setting up or running a conversion.
    bool DriverBusy = false;

    // GUI thread. A job has ended (called by the job host). A failed job of the running batch gets
    // its line in the progress window and in the batch's summary; any other failed job is
    // reported in a box that does not wait.
    void JobFinished(const TJobOutcome& outcome);

    THrtfSet HRTF;
    int MaxJobs = 0;
    bool DescribedRoad = false; // jobs take the stage-by-stage road (start-up option)
    bool AcceptShort = false;   // jobs keep the results of sources that end early (start-up option)

    TOpenDialog OpenDialog2, OpenDialog3, OpenDialog5;
    TSaveDialog SaveDialog2;
    TSelectDirectoryDialog SelectDirectoryDialog1;

    Gtk::Notebook Pages;
    Gtk::Fixed TabSheet1, TabSheet2, TabSheet3, TabSheet4;
    Gtk::Button Button2, Button3, Button5;
    TLabeledEdit HRTFName;
    TMemo Memo3;
    Gtk::Button Button7;
    TLabeledEdit Radius;
    TRadioGroup RadioGroup1;
    TLabeledEdit SofaFile;
    Gtk::Button Button8;
    TMemo Memo2;
    Gtk::Button Button1, Button9;
    Gtk::Label Label1;
    Gtk::Entry Edit3;
    Gtk::Button Button4;
    TMemo Memo4;
    Gtk::Button Button6;
    TMemo Memo5;
    // Below the pages: how many conversions are running, empty when none is.
    Gtk::VBox Layout;
    Gtk::Label StatusLine;
    // Below it: how the last conversions ended when that was no failure (skipped files, the
    // user's own Break); cleared when the next conversion is started.
    Gtk::Label OutcomeLine;
    void AddOutcomeLines(const std::vector<std::string>& lines);
    void ClearOutcomeLine();
    // GUI thread. Brings StatusLine up to date with RunningJobs.
    void UpdateStatusLine();
    // Parts of the constructor: names, captions, hints and sizes of the controls; the pages and the
    // window's layout; the buttons' handlers.
    void SetUpControls();
    void LayOutPages();
    void ConnectButtons();

    // Processes pending events; replaced by nothing, used by the driver's waits.
    std::function<void()> Pump;
    // Pause of the driver's waiting loops in ms (tests keep the described 100).
    int PollPauseMs = 100;

    ~TMainWindow() override;

protected:
    bool on_delete_event(GdkEventAny* event) override;

private:
    TOtherWindows& Others;
    TJobHost& Host;
    // The two edits that show file names: shown as valid UTF-8, but an untouched name keeps its
    // own bytes when it is read back.
    TFileNameEdit SofaFileText;
    TFileNameEdit Edit3Text;
    void SetHRTF(const THrtfSet& set, bool showName);
    sigc::connection StatusTimer;
    // The jobs of the batch being driven ("input\noutput", absolute) and its failures.
    std::set<std::string> BatchJobs;
    std::vector<std::string> BatchFailures;
    std::vector<std::string> BatchNotes; // skipped files and Breaks of the batch
    bool BatchRunning = false;
    std::vector<std::string> Outcomes; // the lines OutcomeLine shows
    sigc::connection GivenFilesIdle;
    // The copies of films that get the converted track ("Add to film"). A copy counts as a running
    // job from the end of its conversion until it is collected here.
    TFilmCopies FilmCopies;
    std::set<std::string> FedFilmCopies; // copies made by their conversions (absolute names)
    sigc::connection FilmTimer;
    bool StartFilmCopy(const TJobOutcome& outcome);
    bool CollectFilmCopies();
    // The job output of a film's conversion: on the streamed road the copy itself (fed by `sink`),
    // else a hidden WAV for the copy that follows; "" (and a line said) when none can be made.
    std::string FilmJobOutput(const TFilmRequest& request, bool several, std::shared_ptr<TTrackSink>& sink);
    void OnDragDataReceived(const Glib::RefPtr<Gdk::DragContext>& context, int x, int y,
                            const Gtk::SelectionData& data, guint info, guint time);
};

} // namespace sonvexa
