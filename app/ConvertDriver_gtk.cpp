// The batch conversion driver of the main window (ConvertButtonClick). GUI thread.
#include "app/MainWindowRules.h"
#include "app/MainWindow_gtk.h"
#include "convert/BatchPlan.h"
#include "convert/JobHost.h"
#include "convert/gtk/BatchProgressWindow_gtk.h"
#include "convert/gtk/EncodingOptionsWindow_gtk.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "platform/Text.h"
#include "sources/MediaProbe.h"

#include <chrono>
#include <exception>
#include <thread>

namespace sonvexa
{

namespace
{

// The input dialog's filter: the described list letter for letter, then the film containers
// accepted beside it.
const char* const AudioFilesFilter =
    "Audio "
    "files|*.dts;*.DTS;*.ac3;*.AC3;*.wav;*.WAV;*.flac;*.FLAC;*.ape;*.APE;*.mp3;*.MP3;*.opus;*.OPUS;*.wma;"
    "*.WMA;*.ogg;*.OGG;*.m4a;*.M4A;*.aac;*.AAC;*.wv;*.WV;*.dff;*.DFF;*.dsf;*.DSF;*.WEBM;*.webm;*.MP4;*.mp4;*."
    "MLP;"
    "*.mlp;*.MP2;*.mp2;*.ISO;*.iso;*.VOB;*.vob;*.mkv;*.MKV;*.mka;*.MKA;*.m2ts;*.M2TS;*.mts;*.MTS;*.ts;*.TS;"
    "*.mov;*.MOV;*.m4v;*.M4V;*.avi;*.AVI;*.thd;*.THD;*.truehd;*.TRUEHD;*.eac3;*.EAC3;*.ec3;*.EC3;*.dtshd;*."
    "DTSHD;"
    "*.w64;*.W64";

// Puts the windows back when the driver is left by an exception: the progress window goes, the
// main window comes back, so the user is never left without a window.
class TDriverWindowsGuard
{
public:
    TDriverWindowsGuard(Gtk::Window& main, Gtk::Window& wait)
        : Main(main), Wait(wait), Count(std::uncaught_exceptions())
    {
    }
    ~TDriverWindowsGuard()
    {
        if (std::uncaught_exceptions() > Count)
        {
            Wait.hide();
            Main.show();
        }
    }

private:
    Gtk::Window& Main;
    Gtk::Window& Wait;
    int Count;
};

// Every refusal of the plan, one a line (with the input's name when there are several); "" when
// every file can be converted.
std::string PlanRefusals(const std::vector<TPlannedFile>& plan, bool several)
{
    std::string refusals;
    for (const TPlannedFile& planned : plan)
        if (!planned.Refusal.empty())
            refusals += (refusals.empty() ? "" : "\n") +
                        (several ? ExtractFileName(planned.Input) + ": " + planned.Refusal : planned.Refusal);
    return refusals;
}

// The quality the options window settled on: the mp3 preset word, or for opus the bitrate (the
// edit shows the clamped value from now on).
std::string ChosenQuality(TEncodingOptionsWindow& options, const std::string& outExt)
{
    std::string quality = PresetWord(options.Compression.ItemIndex());
    if (SameTextAscii(outExt, ".opus"))
    {
        quality = ClampOpusBitrate(options.OpusEdit.Edit.get_text().raw());
        options.OpusEdit.Edit.set_text(quality);
    }
    return quality;
}

// Marks the driver as busy while it is set up and runs (a drop then waits for its turn).
class TDriverBusy
{
public:
    explicit TDriverBusy(bool& busy) : Busy(busy), Was(busy) { Busy = true; }
    ~TDriverBusy() { Busy = Was; }

private:
    bool& Busy;
    bool Was;
};

// The box that sums up a batch's failures.
std::string FailureSummary(const std::vector<std::string>& failures, std::size_t fileCount)
{
    std::string summary = std::to_string(failures.size()) + " of " + std::to_string(fileCount) +
                          (fileCount == 1 ? " file" : " files") + " failed:";
    for (const std::string& line : failures)
        summary += "\n" + line;
    return summary;
}

} // namespace

void TMainWindow::ConvertButtonClick(EConvertMode ConvertMode)
{
    ClearOutcomeLine();
    // A SOFA file that is not there is found out before anything is chosen.
    if (ConvertMode == ConvertModeSofa)
    {
        const std::string refusal = RefuseSofaFile(CurrentSofaFile);
        if (!refusal.empty())
        {
            ShowMessage(refusal);
            return;
        }
    }

    // 1. The inputs. The dialog opens where the user last left it in this run, at first at home.
    TDriverBusy busy(DriverBusy);
    if (OpenDialog2.InitialDir.empty())
        OpenDialog2.InitialDir = HomeDirectory();
    OpenDialog2.Filter = AudioFilesFilter;
    OpenDialog2.FilterIndex = 1;
    if (!OpenDialog2.Execute() || OpenDialog2.Files.empty())
        return;
    ConvertChosenFiles(ConvertMode, OpenDialog2.Files);
}

void TMainWindow::ConvertGivenFiles(const std::vector<std::string>& files)
{
    if (files.empty())
        return;
    if (DriverBusy)
    {
        // A drop while another conversion is being set up (its dialogs are up).
        ShowNotice("Another conversion is being set up. Drop the files again when it has started.");
        return;
    }
    TDriverBusy busy(DriverBusy);
    ClearOutcomeLine();
    const TGivenFiles given = SortGivenFiles(files);
    const std::string refused = RefusedFilesMessage(given);
    if (!refused.empty())
        ShowMessage(refused);
    if (!given.Accepted.empty())
        ConvertChosenFiles(ConvertModeHeadphone, given.Accepted);
}

void TMainWindow::ConvertChosenFiles(EConvertMode ConvertMode, const std::vector<std::string>& files)
{
    TEncodingOptionsWindow& options = *Others.Mp3FlacTag;
    TBatchProgressWindow& waitScreen = *Others.WaitScreen;
    const auto pause = [this] { std::this_thread::sleep_for(std::chrono::milliseconds(PollPauseMs)); };
    const bool several = files.size() > 1;

    // 2. The first file decides the options window; one file without audio ends here.
    Mp3TagRecord info;
    bool usable = ProbeMediaFile(files.front(), info, false, true, Pump);
    if (!usable && !several)
    {
        ShowMessage("No supported audio available");
        return;
    }

    // 3. The output name.
    const TSaveProposal proposal = ProposeOutputName(files, ConvertMode);
    // Each conversion proposes the folder of its first input, whatever was chosen before.
    SaveDialog2.InitialDir = proposal.Directory;
    SaveDialog2.FileName = proposal.FileName;
    SaveDialog2.Protected = files;
    const bool saved = SaveDialog2.Execute();
    SaveDialog2.Protected.clear();
    if (!saved)
        return;

    TDriverWindowsGuard guard(*this, waitScreen);

    // 4. and 5.
    hide();
    const std::string outExt = ExtractFileExt(SaveDialog2.FileName);
    if (!IsSupportedOutputExt(outExt))
    {
        ShowMessage(UnsupportedOutputRefusal);
        show();
        return;
    }

    // 6. The mode's suffix, then every file's output and the cheap checks of every planned job
    // before any starts; one refusal stops the whole call.
    SaveDialog2.FileName = ApplyModeSuffix(ConvertMode, SaveDialog2.FileName);
    TBatchRequest request;
    request.Inputs = files;
    request.Mode = ConvertMode;
    request.Output = SaveDialog2.FileName;
    const std::vector<TPlannedFile> plan = PlanBatch(request);
    const std::string refusals = PlanRefusals(plan, several);
    if (!refusals.empty())
    {
        ShowMessage("Nothing was started.\n" + refusals);
        show();
        return;
    }
    std::string outName = plan.front().Output;

    // 7. The options window.
    std::string quality;
    bool okPressed = false;
    if (OptionsWindowNeeded(static_cast<int>(files.size()), outExt, info.SampleRate))
    {
        options.Prepare(PrepareOptionsWindow(static_cast<int>(files.size()), outExt,
                                             {info.Artist, info.Title, info.Album, info.Year}));
        // Closed with its title-bar button: the user cancelled, nothing starts.
        if (options.ShowModal() != mrOk)
        {
            show();
            return;
        }
        okPressed = true;
        quality = ChosenQuality(options, outExt);
    }

    // 8. The progress window and the limit.
    int lastWritten = 0;
    if (several)
    {
        waitScreen.PrepareForBatch();
        waitScreen.Total.set_text(std::to_string(files.size()));
        waitScreen.FilesDone.set_text("0");
        waitScreen.show();
    }
    const int limit = JobLimit(MaxJobs, ConfiguredProcessors());
    SetStreamJobSlots(limit); // jobs at once share the memory the streamed road keeps
    const auto writeCounter = [&](int value)
    {
        if (value != lastWritten)
        {
            waitScreen.FilesDone.set_text(std::to_string(value));
            lastWritten = value;
        }
    };

    // 9. One job per usable file.
    struct TBatchEnd
    {
        TMainWindow& Form;
        ~TBatchEnd()
        {
            Form.BatchRunning = false;
            Form.BatchJobs.clear();
        }
    } batchEnd{*this};
    BatchRunning = several;
    BatchJobs.clear();
    BatchFailures.clear();
    BatchNotes.clear();
    for (std::size_t i = 0; i < files.size(); ++i)
    {
        if (several && waitScreen.Stopped)
            break;
        if (several)
            while (RunningJobs >= limit)
            {
                writeCounter(static_cast<int>(i) - RunningJobs);
                Pump();
                pause();
            }
        Pump();
        if (!several && okPressed)
        {
            const TTagTexts tags = options.Tags();
            info.Title = tags.Title;
            info.Artist = tags.Artist;
            info.Album = tags.Album;
            info.Year = tags.Year;
        }
        if (several)
        {
            usable = ProbeMediaFile(files[i], info, false, true, Pump);
            outName = plan[i].Output;
        }
        info.Comment = CommentForMode(ConvertMode);
        if (several && waitScreen.Stopped)
            break;
        if (!usable && several)
        {
            // Said in the progress window, and in the main window once the batch is over.
            const std::string line =
                ExtractFileName(files[i]) + ": skipped, " +
                (LayoutRefusal(info).empty() ? SkipReason(info.Channels) : LayoutRefusal(info));
            waitScreen.AddFailure(line);
            BatchNotes.push_back(line);
        }
        if (usable)
        {
            if (several)
                BatchJobs.insert(AbsolutePath(files[i]) + "\n" + AbsolutePath(outName));
            TJobSettings settings(HRTF);
            settings.Tags = info;
            settings.Quality = quality;
            settings.ForceRate44100 = options.CheckBox1.get_active();
            settings.DeleteWavAfterEncoding = options.CheckBox2.get_active();
            settings.SofaFile = CurrentSofaFile;
            settings.SofaRadius = CurrentSofaRadius;
            settings.SofaType = CurrentSofaType;
            settings.StreamedRoad = !DescribedRoad;
            settings.FFmpegPath = FFmpegPath;
            settings.AcceptShort = AcceptShort;
            StartConversionJob(Host, ConvertMode, files[i], outName, settings);
        }
    }

    // 10. Wait for every running job, also those of earlier conversions.
    if (several)
    {
        waitScreen.Label3.set_text("Conversions still busy");
        while (RunningJobs > 0)
        {
            writeCounter(RunningJobs);
            Pump();
            pause();
        }
    }

    // 11. Failures were listed in the progress window as they came; one box sums them up and
    // does not wait for its OK, so the batch ends without a click.
    BatchRunning = false;
    BatchJobs.clear();
    waitScreen.hide();
    show();
    // Skipped files and the user's own Breaks are no failures: they stay in view in the main
    // window, without a box.
    AddOutcomeLines(BatchNotes);
    BatchNotes.clear();
    if (several && !BatchFailures.empty())
    {
        const std::string summary = FailureSummary(BatchFailures, files.size());
        BatchFailures.clear();
        ShowNotice(summary);
    }
}

void TMainWindow::JobFinished(const TJobOutcome& outcome)
{
    // Runs inside a job's call into this thread, possibly during the driver's waits: nothing
    // here may wait for the user.
    UpdateStatusLine();
    const std::string reason = JobFailureText(outcome);
    if (reason.empty())
        return;
    const std::string key = outcome.SourceName + "\n" + outcome.OutputName;
    const bool ofBatch = BatchRunning && BatchJobs.count(key) != 0;
    // The user's own Break: confirmed in one line (in the progress window or the main window),
    // never in a box that would land on whatever window comes next.
    const std::string stopped = BreakConfirmation(outcome, KeptWavOf(outcome.OutputName));
    if (!stopped.empty())
    {
        if (ofBatch)
        {
            const std::string line = ExtractFileName(outcome.SourceName) + ": " + stopped;
            Others.WaitScreen->AddFailure(line);
            BatchNotes.push_back(line);
        }
        else
            AddOutcomeLines({"Conversion of " + ExtractFileName(outcome.SourceName) + " " + stopped});
        return;
    }
    if (ofBatch)
    {
        const std::string line = ExtractFileName(outcome.SourceName) + ": " + reason;
        BatchFailures.push_back(line);
        Others.WaitScreen->AddFailure(line);
        return;
    }
    ShowNotice("Conversion of " + outcome.SourceName + " failed: " + reason);
}

} // namespace sonvexa
