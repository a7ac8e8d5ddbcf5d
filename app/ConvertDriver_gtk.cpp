// The batch conversion driver of the main window (ConvertButtonClick). GUI thread.
#include "app/MainWindowRules.h"
#include "app/MainWindow_gtk.h"
#include "convert/AddToFilm.h"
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
    "*.WMA;*.ogg;*.OGG;*.m4a;*.M4A;*.aac;*.AAC;*.wv;*.WV;*.dff;*.DFF;*.dsf;*.DSF;*.WEBM;*.webm;*.MP4;*."
    "mp4;*."
    "MLP;"
    "*.mlp;*.MP2;*.mp2;*.ISO;*.iso;*.VOB;*.vob;*.mkv;*.MKV;*.mka;*.MKA;*.m2ts;*.M2TS;*.mts;*.MTS;*.ts;*."
    "TS;"
    "*.mov;*.MOV;*.m4v;*.M4V;*.avi;*.AVI;*.thd;*.THD;*.truehd;*.TRUEHD;*.eac3;*.EAC3;*.ec3;*.EC3;*.dtshd;"
    "*."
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

// Which inputs are films (a video stream, not a DVD image or folder), read with ffprobe.
std::vector<TFilmSource> ReadFilms(const std::vector<std::string>& files, std::vector<bool>& hasVideo)
{
    const std::string ffprobe = FindFFprobe();
    std::vector<TFilmSource> films(files.size());
    hasVideo.assign(files.size(), false);
    for (std::size_t i = 0; i < files.size() && !ffprobe.empty(); ++i)
    {
        if (IsDvdSource(files[i]))
            continue;
        try
        {
            films[i] = ProbeFilmSource(ffprobe, files[i]);
            hasVideo[i] = films[i].HasVideo();
        }
        catch (const EFilmError&)
        {
            // Not readable as a film: converted as without the choice, or refused as usual.
        }
    }
    return films;
}

// The copy of each film of the batch (an empty Output for the other inputs), decided before any
// job starts: refusals stop the batch; what the copies leave out or replace goes to `notice`.
std::vector<TFilmRequest> PlanFilmCopies(EConvertMode mode, const std::vector<TFilmSource>& films,
                                         const std::vector<bool>& hasVideo, const TFilmChoice& film,
                                         const std::string& outputFolder, std::string& refusals,
                                         std::string& notice)
{
    std::vector<TFilmRequest> requests(films.size());
    std::vector<std::pair<std::string, std::vector<std::string>>> leftOut;
    std::vector<std::string> replaced;
    for (std::size_t i = 0; i < films.size() && film.Add; ++i)
    {
        if (!hasVideo[i])
            continue;
        TFilmRequest& request = requests[i];
        request.Source = films[i].Path;
        request.Output = outputFolder + ExtractFileName(FilmOutputName(films[i].Path, film.Container));
        request.Options.Codec = film.Codec;
        request.Options.Container = film.Container;
        request.Options.TrackTitle =
            film.Title.empty() ? DefaultFilmTrackTitle(mode, CurrentSofaFile) : film.Title;
        request.FFmpeg = FFmpegPath;
        const TFilmCheck check = CheckFilmRequest(films[i], request.Options);
        if (!check.Refusal.empty())
            refusals +=
                (refusals.empty() ? "" : "\n") + ExtractFileName(request.Source) + ": " + check.Refusal;
        if (!check.Warnings.empty())
            leftOut.push_back({request.Output, check.Warnings});
        if (FileExists(request.Output))
            replaced.push_back(request.Output);
    }
    notice = FilmCopyNotice(leftOut, replaced);
    return requests;
}

// The film copies of the batch (PlanFilmCopies); false, the user told why, when nothing may
// start. What the copies leave out is told before anything is written.
bool SettleFilmCopies(EConvertMode mode, const std::vector<TFilmSource>& films,
                      const std::vector<bool>& hasVideo, const TFilmChoice& film, const std::string& outName,
                      std::vector<TFilmRequest>& requests)
{
    std::string refusals;
    std::string notice;
    requests =
        PlanFilmCopies(mode, films, hasVideo, film, ExtractFilePath(AbsolutePath(outName)), refusals, notice);
    if (!refusals.empty())
    {
        ShowMessage("Nothing was started.\n" + refusals);
        return false;
    }
    if (!notice.empty())
        ShowMessage(notice);
    return true;
}

} // namespace

std::string TMainWindow::FilmJobOutput(const TFilmRequest& request, bool several,
                                       std::shared_ptr<TTrackSink>& sink)
{
    if (!DescribedRoad)
    {
        // The conversion's second pass feeds the film copy, which is the job's result.
        sink = std::make_shared<TFilmTrackFeed>(request);
        FedFilmCopies.insert(AbsolutePath(request.Output));
        return request.Output;
    }
    // The conversion writes the film's track; the copy follows when it has ended.
    std::string error;
    const std::string wav = FilmCopies.Reserve(request, error);
    if (!wav.empty())
        return wav;
    const std::string line = ExtractFileName(request.Source) + ": " + error;
    if (several)
    {
        Others.WaitScreen->AddFailure(line);
        BatchFailures.push_back(line);
    }
    else
        ShowNotice(line);
    return wav;
}

bool TMainWindow::StartFilmCopy(const TJobOutcome& outcome)
{
    if (!FilmCopies.IsFilmConversion(outcome))
        return false;
    if (!outcome.ResultMade)
    {
        FilmCopies.Start(outcome, nullptr); // its WAV goes; the failure is told as the job's
        return false;
    }
    // Counted as a running job, so a batch waits for it and the program does not end under it.
    FilmCopies.Start(outcome, Host.CreateLogWindow());
    ++RunningJobs;
    UpdateStatusLine();
    if (!FilmTimer.connected())
        FilmTimer =
            Glib::signal_timeout().connect(sigc::mem_fun(*this, &TMainWindow::CollectFilmCopies), 200);
    return true;
}

bool TMainWindow::CollectFilmCopies()
{
    for (const TFilmCopies::TEnded& ended : FilmCopies.Collect())
    {
        --RunningJobs;
        UpdateStatusLine();
        if (ended.Log)
            ended.Log->Post(WM_CLOSELOG, std::string());
        const std::string name = ExtractFileName(ended.Request.Output);
        const std::string key =
            AbsolutePath(ended.Request.Source) + "\n" + AbsolutePath(ended.Request.TrackWav);
        const bool ofBatch = BatchRunning && BatchJobs.count(key) != 0;
        if (ended.Result.Made)
            AddOutcomeLines({"Film copy made: " + ended.Request.Output});
        else if (ended.Result.Error == "The film copy was stopped")
            AddOutcomeLines({name + ": " + ended.Result.Error});
        else if (ofBatch)
        {
            BatchFailures.push_back(name + ": " + ended.Result.Error);
            Others.WaitScreen->AddFailure(name + ": " + ended.Result.Error);
        }
        else
            ShowNotice("Adding the track to " + ended.Request.Output + " failed: " + ended.Result.Error);
    }
    return FilmCopies.Running() > 0;
}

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
    TBatchSetup setup;
    setup.Mode = ConvertMode;
    setup.Files = files;
    setup.Several = files.size() > 1;
    if (!ChooseOutputName(setup))
        return;

    TDriverWindowsGuard guard(*this, *Others.WaitScreen);
    if (!PlanOutputs(setup) || !SettleOptions(setup))
        return;

    // 8. The progress window and the limit.
    TBatchCounter counter{*Others.WaitScreen};
    if (setup.Several)
    {
        Others.WaitScreen->PrepareForBatch();
        Others.WaitScreen->Total.set_text(std::to_string(files.size()));
        Others.WaitScreen->FilesDone.set_text("0");
        Others.WaitScreen->show();
    }
    const int limit = JobLimit(MaxJobs, ConfiguredProcessors());
    SetStreamJobSlots(limit); // jobs at once share the memory the streamed road keeps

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
    BatchRunning = setup.Several;
    BatchJobs.clear();
    BatchFailures.clear();
    BatchNotes.clear();
    StartBatchJobs(setup, limit, counter);

    // 10. Wait for every running job, also those of earlier conversions.
    if (setup.Several)
    {
        Others.WaitScreen->Label3.set_text("Conversions still busy");
        while (RunningJobs > 0)
        {
            counter.Write(RunningJobs);
            Pump();
            DriverPause();
        }
    }
    FinishBatch(setup);
}

void TMainWindow::DriverPause()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(PollPauseMs));
}

void TBatchCounter::Write(int value)
{
    if (value != Last)
    {
        Wait.FilesDone.set_text(std::to_string(value));
        Last = value;
    }
}

bool TMainWindow::ChooseOutputName(TBatchSetup& setup)
{
    // 2. The first file decides the options window; one file without audio ends here.
    setup.Usable = ProbeMediaFile(setup.Files.front(), setup.Info, false, true, Pump);
    if (!setup.Usable && !setup.Several)
    {
        ShowFailureMessage("No supported audio available");
        return false;
    }

    // 3. The output name.
    const TSaveProposal proposal = ProposeOutputName(setup.Files, setup.Mode);
    // Each conversion proposes the folder of its first input, whatever was chosen before.
    SaveDialog2.InitialDir = proposal.Directory;
    SaveDialog2.FileName = proposal.FileName;
    SaveDialog2.Protected = setup.Files;
    const bool saved = SaveDialog2.Execute();
    SaveDialog2.Protected.clear();
    return saved;
}

bool TMainWindow::PlanOutputs(TBatchSetup& setup)
{
    // 4. and 5.
    hide();
    setup.OutExt = ExtractFileExt(SaveDialog2.FileName);
    if (!IsSupportedOutputExt(setup.OutExt))
    {
        ShowMessage(UnsupportedOutputRefusal);
        show();
        return false;
    }

    // 6. The mode's suffix, then every file's output and the cheap checks of every planned job
    // before any starts; one refusal stops the whole call.
    SaveDialog2.FileName = ApplyModeSuffix(setup.Mode, SaveDialog2.FileName);
    TBatchRequest request;
    request.Inputs = setup.Files;
    request.Mode = setup.Mode;
    request.Output = SaveDialog2.FileName;
    setup.Plan = PlanBatch(request);
    const std::string refusals = PlanRefusals(setup.Plan, setup.Several);
    if (!refusals.empty())
    {
        ShowFailureMessage("Nothing was started.\n" + refusals);
        show();
        return false;
    }
    return true;
}

bool TMainWindow::SettleOptions(TBatchSetup& setup)
{
    // 7. The options window; it is shown also to offer adding the track to the chosen films.
    TEncodingOptionsWindow& options = *Others.Mp3FlacTag;
    const int count = static_cast<int>(setup.Files.size());
    setup.Films = ReadFilms(setup.Files, setup.HasVideo);
    const TFilmChoiceSetup filmSetup =
        PrepareFilmChoice(setup.Files, setup.HasVideo, EFilmContainer::Matroska);
    if (filmSetup.Enabled || OptionsWindowNeeded(count, setup.OutExt, setup.Info.SampleRate))
    {
        const Mp3TagRecord& info = setup.Info;
        options.Prepare(
            PrepareOptionsWindow(count, setup.OutExt, {info.Artist, info.Title, info.Album, info.Year}));
        options.PrepareFilm(filmSetup);
        // Closed with its title-bar button: the user cancelled, nothing starts.
        if (options.ShowModal() != mrOk)
        {
            show();
            return false;
        }
        setup.OkPressed = true;
        setup.Quality = ChosenQuality(options, setup.OutExt);
    }
    setup.Film = setup.OkPressed ? options.Film() : TFilmChoice();
    if (!SettleFilmCopies(setup.Mode, setup.Films, setup.HasVideo, setup.Film, setup.Plan.front().Output,
                          setup.FilmRequests))
    {
        show();
        return false;
    }
    return true;
}

void TMainWindow::StartBatchJobs(TBatchSetup& setup, int limit, TBatchCounter& counter)
{
    TBatchProgressWindow& waitScreen = *Others.WaitScreen;
    const bool several = setup.Several;
    for (std::size_t i = 0; i < setup.Files.size(); ++i)
    {
        if (several && waitScreen.Stopped)
            break;
        if (several)
            while (RunningJobs >= limit)
            {
                counter.Write(static_cast<int>(i) - RunningJobs);
                Pump();
                DriverPause();
            }
        Pump();
        if (!several && setup.OkPressed)
        {
            const TTagTexts tags = Others.Mp3FlacTag->Tags();
            setup.Info.Title = tags.Title;
            setup.Info.Artist = tags.Artist;
            setup.Info.Album = tags.Album;
            setup.Info.Year = tags.Year;
        }
        if (several)
            setup.Usable = ProbeMediaFile(setup.Files[i], setup.Info, false, true, Pump);
        setup.Info.Comment = CommentForMode(setup.Mode);
        if (several && waitScreen.Stopped)
            break;
        if (!setup.Usable && several)
        {
            // Said in the progress window, and in the main window once the batch is over.
            const std::string line = ExtractFileName(setup.Files[i]) + ": skipped, " +
                                     (LayoutRefusal(setup.Info).empty() ? SkipReason(setup.Info.Channels)
                                                                        : LayoutRefusal(setup.Info));
            waitScreen.AddFailure(line);
            BatchNotes.push_back(line);
        }
        if (setup.Usable)
            StartBatchFile(setup, i);
    }
}

void TMainWindow::StartBatchFile(const TBatchSetup& setup, std::size_t i)
{
    const bool several = setup.Several;
    const std::string& outName = setup.Plan[several ? i : 0].Output;
    std::string jobOutput = outName;
    std::shared_ptr<TTrackSink> trackSink;
    if (!setup.FilmRequests[i].Output.empty())
    {
        jobOutput = FilmJobOutput(setup.FilmRequests[i], several, trackSink);
        if (jobOutput.empty())
            return;
    }
    else if (setup.Film.Add && several)
    {
        const std::string line =
            ExtractFileName(setup.Files[i]) + ": no video stream: converted as without Add to film";
        Others.WaitScreen->AddFailure(line);
        BatchNotes.push_back(line);
    }
    try
    {
        StartBatchJob(setup, setup.Files[i], jobOutput, jobOutput == outName, trackSink);
    }
    catch (...)
    {
        if (jobOutput != outName && !trackSink)
            FilmCopies.Drop(jobOutput);
        throw;
    }
}

void TMainWindow::StartBatchJob(const TBatchSetup& setup, const std::string& file, const std::string& outName,
                                bool plainResult, const std::shared_ptr<TTrackSink>& trackSink)
{
    if (setup.Several)
        BatchJobs.insert(AbsolutePath(file) + "\n" + AbsolutePath(outName));
    const TEncodingOptionsWindow& options = *Others.Mp3FlacTag;
    TJobSettings settings(HRTF);
    settings.Tags = setup.Info;
    // A film's track is an intermediate WAV or a feed: the result's encoding options do not apply.
    settings.Quality = plainResult ? setup.Quality : std::string();
    settings.ForceRate44100 = options.CheckBox1.get_active();
    settings.DeleteWavAfterEncoding = options.CheckBox2.get_active();
    settings.Level = options.LevelChoice();
    settings.SofaFile = CurrentSofaFile;
    settings.SofaRadius = CurrentSofaRadius;
    settings.SofaType = CurrentSofaType;
    settings.StreamedRoad = !DescribedRoad;
    settings.FFmpegPath = FFmpegPath;
    settings.AcceptShort = AcceptShort;
    settings.AudioStream = plainResult ? -1 : 0;
    settings.TrackSink = trackSink;
    StartConversionJob(Host, setup.Mode, file, outName, settings);
}

void TMainWindow::FinishBatch(const TBatchSetup& setup)
{
    // 11. Failures were listed in the progress window as they came; one box sums them up and
    // does not wait for its OK, so the batch ends without a click.
    BatchRunning = false;
    BatchJobs.clear();
    Others.WaitScreen->hide();
    show();
    // Skipped files and the user's own Breaks are no failures: they stay in view in the main
    // window, without a box.
    AddOutcomeLines(BatchNotes);
    BatchNotes.clear();
    if (setup.Several && !BatchFailures.empty())
    {
        const std::string summary = FailureSummary(BatchFailures, setup.Files.size());
        BatchFailures.clear();
        ShowFailureNotice(summary);
    }
}

void TMainWindow::JobFinished(const TJobOutcome& outcome)
{
    // Runs inside a job's call into this thread, possibly during the driver's waits: nothing
    // here may wait for the user.
    UpdateStatusLine();
    if (StartFilmCopy(outcome))
        return;
    if (FedFilmCopies.erase(outcome.OutputName) != 0 && outcome.ResultMade)
        AddOutcomeLines({"Film copy made: " + outcome.OutputName});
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
    ShowFailureNotice("Conversion of " + outcome.SourceName + " failed: " + reason);
}

} // namespace sonvexa
