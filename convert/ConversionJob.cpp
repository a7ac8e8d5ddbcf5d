// The job itself: construction and start, the small services every road uses (pauses, Break, the
// retrying file operations, temporary names, part files and publishing, ffmpeg runs), and the end
// of a job (the closing line, the outcome).
#include "convert/ConversionJob.h"

#include "platform/Leftovers.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Random.h"
#include "platform/Settings.h"
#include "platform/Text.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace sonvexa
{

std::int32_t RunningJobs = 0;

namespace
{
constexpr std::size_t WorkerStackBytes = 4194304; // the renderers keep their blocks on the stack

int CurrentThreadIdentifier()
{
    return static_cast<int>(::syscall(SYS_gettid));
}
} // namespace

std::string ErrorCodeText(std::int32_t code)
{
    switch (code)
    {
    case 0:
        return "no error";
    case ErrOpenGaveUp:
        return "a file could not be opened";
    case ErrWaitGaveUp:
        return "a file that was waited for did not appear";
    case ErrDeleteGaveUp:
        return "a file could not be deleted";
    case ErrRenameGaveUp:
        return "a file could not be renamed";
    case ErrCreateGaveUp:
        return "a file could not be created";
    case ErrExpandedNotFloatWav:
        return "the expansion to 5.1 gave no usable float WAV";
    case ErrSofaInputNotFloatWav:
        return "the input of the sofalizer is not a usable float WAV";
    case ErrDecodedNotFloatWav:
        return "the decoded file is not a usable float WAV";
    case ErrSofaOutputNotFloatWav:
        return "the sofalizer gave no usable float WAV (is the SOFA file valid?)";
    case ErrWouldTouchSource:
        return "the result would overwrite the source file";
    case ErrTempNameFailed:
        return "no temporary file could be made";
    case ErrDecodeFailed:
        return "decoding with ffmpeg failed";
    case ErrEncodeFailed:
        return "encoding with ffmpeg failed";
    case ErrStopped:
        return "stopped by Break";
    case ErrWriteFailed:
        return "a file could not be written (is the disk full?)";
    case ErrNotSupportedInput:
        return "not a supported input type";
    case ErrStageError:
        return "an unexpected error stopped the conversion";
    case ErrUnusableHRTF:
        return "the HRTF gives no usable filter";
    case ErrNotRegularFile:
        return "the result's name is taken by something that is not a file";
    default:
        return "error " + std::to_string(code);
    }
}

// ------------------------------------------------------------------------------------------------
// Names

bool IsSupportedInput(const std::string& FileName)
{
    static const char* const accepted[] = {".dts", ".ac3", ".wav", ".mp3", ".ape", ".ogg", ".flac", ".dff",
                                           ".dsf", ".wv", ".opus", ".aac", ".wma", ".m4a", ".mlp", ".mp2",
                                           ".mp4", ".iso", ".vob", ".webm", ".mkv", ".mka", ".m2ts", ".mts",
                                           ".ts", ".mov", ".m4v", ".avi",
                                           // Film streams of their own, as discs carry 7.1.
                                           ".thd", ".truehd", ".eac3", ".ec3", ".dtshd", ".w64"};
    const std::string ext = ExtractFileExt(FileName);
    for (const char* candidate : accepted)
        if (SameTextAscii(ext, candidate))
            return true;
    return false;
}

namespace
{
std::string AddSuffix(const std::string& fileName, const std::string& suffix)
{
    const std::string ext = ExtractFileExt(fileName);
    const std::string base = fileName.substr(0, fileName.size() - ext.size());
    if (base.size() >= suffix.size() && SameTextAscii(base.substr(base.size() - suffix.size()), suffix))
        return fileName;
    return base + suffix + ext;
}
} // namespace

std::string AddHPSuffix(const std::string& FileName)
{
    return AddSuffix(FileName, "_HP");
}
std::string AddSofaSuffix(const std::string& FileName)
{
    return AddSuffix(FileName, "_Sofa");
}

// ------------------------------------------------------------------------------------------------
// Construction and start (host main thread)

TConversionJob::TConversionJob(TJobHost& Host_, EConvertMode Mode_, std::string SourceName_,
                               std::string OutputName_, const TJobSettings& Settings)
    : Host(Host_), Mode(Mode_), DescribedRoad(!Settings.StreamedRoad),
      FFmpeg(Settings.FFmpegPath.empty() ? FindFFmpeg() : Settings.FFmpegPath), JobHRTF(Settings.HRTF)
{
    const THrtfSet& HRTFSet = Settings.HRTF;
    // 1. Names. They are made absolute now: a relative name would depend on the directory at the
    // moment ffmpeg runs, and a name beginning with '-' could be read as an option.
    TempCounter = 0;
    SourceName = AbsolutePath(SourceName_);
    if (OutputName_.empty())
        OutputName = ChangeFileExt(SourceName, "") + "_HP.wav";
    else
        OutputName = AbsolutePath(OutputName_);
    // 2. Delays, flags, tags and quality.
    DelayBack = HRTFSet.DelayBack;
    DelayFront = HRTFSet.DelayFront;
    ForceRate44100 = Settings.ForceRate44100;
    DeleteWavAfterEncoding = Settings.DeleteWavAfterEncoding;
    AcceptShort = Settings.AcceptShort;
    AudioStream = Settings.AudioStream;
    Level = Settings.Level;
    TrackSink = Settings.TrackSink;
    DitherKey = Settings.DitherKey;
    Tags = Settings.Tags;
    Quality = Settings.Quality;
    // The decoding rate as the sources choose it again before they start ffmpeg; known from the
    // start so that a single step run on its own decodes at it.
    RateText = ChooseRateText(Tags.SampleRate, ForceRate44100, OutputName);
    // 3. The sofalizer settings the job was given.
    SofaPath = AbsolutePath(Settings.SofaFile);
    SofaRadius = Settings.SofaRadius;
    SofaType = Settings.SofaType;
    // 4. JobHRTF was copied in the initialiser list (a deep copy).
    // 5. Count the job.
    RunningJobs = RunningJobs + 1;
    JobNumber = RunningJobs;
    // 6. The log window.
    try
    {
        LogWindow = Host.CreateLogWindow();
    }
    catch (...)
    {
        RunningJobs = RunningJobs - 1;
        Host.JobEnded();
        throw;
    }
    // 7.
    Code = 0;
    ::clock_gettime(CLOCK_REALTIME, &Constructed);
}

TConversionJob::~TConversionJob()
{
    // A job that never ran still counts in RunningJobs; it is only ever destroyed on the main
    // thread in that case (a job that ran lowers the count itself before it is deleted).
    if (!Finished)
    {
        try
        {
            Host.CloseLogWindow(LogWindow);
        }
        catch (...)
        {
        }
        RunningJobs = RunningJobs - 1;
        Host.JobEnded();
    }
}

void* TConversionJob::ThreadMain(void* arg)
{
    auto* job = static_cast<TConversionJob*>(arg);
    try
    {
        job->Execute(); // catches every error of the stages itself
    }
    catch (...)
    {
        // Nothing may leave a worker thread; the host has already been told the job ended or
        // cannot be reached any more.
    }
    delete job;
    return nullptr;
}

std::int32_t TConversionJob::StartThread(std::unique_ptr<TConversionJob> job)
{
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        throw EJobThreadError("Cannot start a conversion thread");
    pthread_attr_setstacksize(&attr, WorkerStackBytes);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    const std::int32_t number = job->JobNumber;
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, &TConversionJob::ThreadMain, job.get());
    pthread_attr_destroy(&attr);
    if (rc != 0)
        throw EJobThreadError("Cannot start a conversion thread"); // job's destructor undoes the count
    job.release(); // the thread owns it now and deletes it at its end
    return number;
}

// ------------------------------------------------------------------------------------------------
// Small services (worker thread)

void TConversionJob::Synchronize(const std::function<void()>& call)
{
    Host.Synchronize(call);
}

void TConversionJob::SleepMs(int ms)
{
    // The runner's own short wait between empty reads: a real sleep, whatever the retry policy.
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool TConversionJob::Pause(int ms)
{
    // A Break ends the pause at once: nobody waits out 11 x 10 s for a job that was stopped.
    if (BreakRequested())
        return false;
    if (ms <= 0)
        return true;
    if (Host.Timing.Sleep)
    {
        Host.Timing.Sleep(ms);
        return !BreakRequested();
    }
    constexpr int SliceMs = 50;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;)
    {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return !BreakRequested();
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(SliceMs, left.count())));
        if (BreakRequested())
            return false;
    }
}

void TConversionJob::SettlePause(int ms)
{
    if (ms <= 0)
        return;
    if (Host.Timing.Sleep)
        Host.Timing.Sleep(ms);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool TConversionJob::BreakRequested() const
{
    return LogWindow && LogWindow->BreakPressed();
}

void TConversionJob::ReportFailure(const std::string& what)
{
    if (LastFailedStep.empty())
        LastFailedStep = what;
    PostAddLine(LogWindow, what);
}

void TConversionJob::Fail(std::int32_t code, const std::string& what)
{
    Code = code;
    ReportFailure(what);
}

void TConversionJob::FailFirst(std::int32_t code, const std::string& what)
{
    if (Code == 0)
        Code = code;
    ReportFailure(what);
}

void TConversionJob::AnnounceStage(const std::string& caption)
{
    PostClear(LogWindow);
    PostCaption(LogWindow, caption);
    PostAddLine(LogWindow, "StartTime=" + TimeOfDayText());
}

bool TConversionJob::WouldTouchSource(const std::string& name)
{
    if (!SameFile(name, SourceName))
        return false;
    Code = ErrWouldTouchSource;
    ReportFailure("Refused: " + name + " is the source file itself; nothing is written or deleted");
    return true;
}

// ------------------------------------------------------------------------------------------------
// Temporary names

std::string TConversionJob::MakeTempName(const std::string& Ext)
{
    TempCounter = TempCounter + 1;
    if (ThreadIdentifier == 0)
        ThreadIdentifier = CurrentThreadIdentifier();
    const std::string stem = TempDirectory() + "dvdrip" + std::to_string(ThreadIdentifier) +
                             std::to_string(JobNumber) + std::to_string(TempCounter);
    // The file is created here, exclusively and private, so nobody can plant it (a link of
    // another user in a shared /tmp) before ffmpeg or a renderer writes it. When the plain name is
    // taken, random digits are added.
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        std::string name = stem;
        if (attempt > 0)
            name += std::to_string(static_cast<long long>(RandomUniform() * 1e9));
        // The process id goes into the name, so a later run can remove it if this one is killed.
        name = AbsolutePath(WithOwner(name, Ext));
        try
        {
            TFileStream::CreateExclusive(name).Close();
            OwnTemporaries.push_back(name);
            return name;
        }
        catch (const EFileError& e)
        {
            if (e.ErrorNumber() != EEXIST)
                break;
        }
    }
    Code = ErrTempNameFailed;
    ReportFailure("Cannot create a temporary file in " + TempDirectory());
    return std::string();
}

// ------------------------------------------------------------------------------------------------
// Retrying file operations

bool TConversionJob::Retry(const std::function<bool()>& attempt)
{
    for (int count = 0; count < Host.Timing.RetryCount; ++count)
    {
        if (attempt())
            return true;
        if (!Pause(Host.Timing.RetryPauseMs))
            break;
    }
    return false;
}

TFileStream TConversionJob::StreamWithRetry(TFileStream (*open)(const std::string&), const std::string& Name,
                                            std::int32_t code, const std::string& failure)
{
    if (Code > 0)
        return TFileStream();
    TFileStream stream;
    if (Retry(
            [&]
            {
                try
                {
                    stream = open(Name);
                    return true;
                }
                catch (const std::exception&)
                {
                    return false;
                }
            }))
        return stream;
    Fail(code, failure);
    return TFileStream();
}

TFileStream TConversionJob::OpenWithRetry(const std::string& Name)
{
    return StreamWithRetry(&TFileStream::OpenRead, Name, ErrOpenGaveUp, "Cannot open " + Name);
}

TFileStream TConversionJob::CreateWithRetry(const std::string& Name)
{
    return StreamWithRetry(&TFileStream::Create, Name, ErrCreateGaveUp, "Cannot create " + Name);
}

bool TConversionJob::WaitForFile(const std::string& Name)
{
    if (Code > 0)
        return false;
    if (Retry([&] { return FileExists(Name); }))
        return true;
    Fail(ErrWaitGaveUp, "File did not appear: " + Name);
    return false;
}

bool TConversionJob::DeleteWithRetry(const std::string& Name)
{
    // The one operation that tries even after a failure: clean-up must still happen.
    if (Retry([&] { return ::unlink(Name.c_str()) == 0; }))
        return true;
    Fail(ErrDeleteGaveUp, "Cannot delete " + Name);
    return false;
}

bool TConversionJob::RenameWithRetry(const std::string& OldName, const std::string& NewName)
{
    if (Code > 0)
        return false;
    if (Retry([&] { return std::rename(OldName.c_str(), NewName.c_str()) == 0; }))
        return true;
    Fail(ErrRenameGaveUp, "Cannot rename " + OldName + " to " + NewName);
    return false;
}

// ------------------------------------------------------------------------------------------------
// ffmpeg

namespace
{
// Passes a run's posts on to the job's log window and keeps its last lines, which go into the
// message when the run fails. Posts come from the job's thread, the Break test from the GUI thread.
class TTailLog : public TLogTarget
{
public:
    explicit TTailLog(TLogHandle inner) : Inner(std::move(inner)) {}
    bool Post(int number, const std::string& text) override
    {
        if (number == WM_ADDLINE)
        {
            std::lock_guard<std::mutex> lock(Lock);
            Tail.push_back(text);
            if (Tail.size() > TailLines)
                Tail.pop_front();
        }
        return Inner && Inner->Post(number, text);
    }
    bool BreakPressed() const override { return Inner && Inner->BreakPressed(); }
    bool Exists() const override { return Inner && Inner->Exists(); }
    std::string TailText() const
    {
        std::lock_guard<std::mutex> lock(Lock);
        std::string text;
        for (const std::string& line : Tail)
            text += (text.empty() ? "" : " | ") + line;
        return text;
    }

private:
    static constexpr std::size_t TailLines = 3;
    TLogHandle Inner;
    mutable std::mutex Lock;
    std::deque<std::string> Tail;
};
} // namespace

bool TConversionJob::RunFFmpeg(const std::vector<std::string>& args, const std::string& caption,
                               std::int32_t failCode, const std::string& doing)
{
    TProcess process;
    process.Executable = FFmpeg;
    process.Parameters = args;
    const auto tail = std::make_shared<TTailLog>(LogWindow);
    try
    {
        RunJobCommand(*this, process, caption, tail);
    }
    catch (const std::exception& e)
    {
        Fail(failCode, "Cannot run ffmpeg for " + doing + ": " + e.what());
        return false;
    }
    const int status = process.WaitOnExit();
    const int signal = process.TerminatingSignal();
    const std::string how = signal != 0 ? "was killed by signal " + std::to_string(signal)
                                        : "ended with exit status " + std::to_string(status);
    if (CancelRequested || BreakRequested())
    {
        Fail(ErrStopped, "Stopped by Break while " + doing + " (ffmpeg " + how + ")");
        return false;
    }
    if (status == 0)
        return true;
    const std::string lines = tail->TailText();
    Fail(failCode, "ffmpeg " + how + " while " + doing + (lines.empty() ? std::string() : ": " + lines));
    return false;
}

void TConversionJob::ReportEnd()
{
    try
    {
        RemoveOwnTemporaries();
        // The end check asks the error code first: a file under the final name may be an older one.
        if (Code == 0 && !OutputWritten)
            Fail(ErrStageError, "No result was written to " + OutputName);
        if (Code == 0)
            ReportLevel(); // the last lines of a finished result's log
        // A job that ends without its result says so, naming the step that failed and what was kept.
        const std::string kept = OutputWritten      ? "; the result " + OutputName + " was written"
                                 : KeptNote.empty() ? "; nothing was written under " + OutputName
                                                    : "; " + KeptNote;
        // A Break that merely cut short the wait of another failure is not its cause: name the cause.
        if (Code == ErrStopped)
            PostError(LogWindow, "Conversion of " + SourceName + " was stopped by Break" + kept);
        else if (Code > 0)
            PostError(LogWindow, "Conversion of " + SourceName + " failed: " + ErrorCodeText(Code) +
                                     (LastFailedStep.empty() ? std::string() : " (" + LastFailedStep + ")") +
                                     (BreakRequested() ? "; Break was pressed as well" : "") + kept);
    }
    catch (...)
    {
    }
}

void TConversionJob::RemoveOwnTemporaries()
{
    for (const std::string& name : OwnTemporaries)
    {
        struct stat info;
        if (::lstat(name.c_str(), &info) == 0 && ::unlink(name.c_str()) != 0)
            ReportFailure("Cannot delete " + name);
    }
    OwnTemporaries.clear();
}

TFileStream TConversionJob::CreateResultTemp(const std::string& finalName, std::string& tempName)
{
    tempName.clear();
    if (Code > 0)
        return TFileStream();
    const std::string folder = ExtractFilePath(finalName);
    const std::string ext = ExtractFileExt(finalName);
    // Hidden, beside the result (so the rename stays on one file system), with the result's
    // extension (ffmpeg picks its format from it); short enough for any file name limit.
    const std::string base = ChangeFileExt(ExtractFileName(finalName), "").substr(0, 180);
    // Parts that a killed run left in this folder go first (only those of dead processes).
    RemoveLeftovers(folder);
    for (int attempt = 0; attempt < Host.Timing.RetryCount; ++attempt)
    {
        if (!OutputFolderThere(finalName))
            return TFileStream();
        for (int unique = 0; unique < 100; ++unique)
        {
            char digits[16];
            std::snprintf(digits, sizeof digits, "%08x",
                          static_cast<unsigned>(RandomUniform() * 4294967296.0));
            const std::string name = PartFileName(folder, base, digits, ext);
            try
            {
                TFileStream stream = TFileStream::CreateNew(name);
                OwnTemporaries.push_back(name);
                tempName = name;
                return stream;
            }
            catch (const EFileError& e)
            {
                if (e.ErrorNumber() != EEXIST)
                    break;
            }
        }
        if (!Pause(Host.Timing.RetryPauseMs))
            break;
    }
    Fail(ErrCreateGaveUp, "Cannot create a file in " + folder + " for " + finalName);
    return TFileStream();
}

bool TConversionJob::OutputFolderThere(const std::string& name)
{
    // A folder that is gone is not something a retry mends: fail at once, saying so.
    const std::string folder = ExtractFilePath(name).empty() ? std::string(".") : ExtractFilePath(name);
    struct stat info;
    if (::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return true;
    Fail(ErrCreateGaveUp,
         "The folder " + folder + " does not exist (any more); nothing is written for " + name);
    return false;
}

bool TConversionJob::ResultNameUsable(const std::string& name)
{
    struct stat info;
    if (::lstat(name.c_str(), &info) != 0 || S_ISREG(info.st_mode) || S_ISLNK(info.st_mode))
        return true;
    Fail(ErrNotRegularFile, name + " exists and is not a regular file; nothing is written there");
    return false;
}

bool TConversionJob::PublishResult(const std::string& tempName, const std::string& finalName)
{
    bool published = false;
    if (ResultNameUsable(finalName))
    {
        // A result another conversion finished while this one ran is replaced: say so, since that
        // run has told its user it succeeded.
        struct stat existing;
        if (::lstat(finalName.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) &&
            (existing.st_mtim.tv_sec > Constructed.tv_sec ||
             (existing.st_mtim.tv_sec == Constructed.tv_sec &&
              existing.st_mtim.tv_nsec >= Constructed.tv_nsec)))
            PostAddLine(LogWindow,
                        "Note: " + finalName +
                            " was written by another conversion while this one ran; this result replaces it");
        // rename() replaces the old file in one step: readers see the old result or the new one,
        // never a part, and a second writer of the same name can only replace it whole.
        published = Retry([&] { return std::rename(tempName.c_str(), finalName.c_str()) == 0; });
        if (!published)
            Fail(ErrRenameGaveUp, "Cannot rename " + tempName + " to " + finalName);
    }
    if (published && finalName == OutputName)
        OutputWritten = true;
    if (!published)
        ::unlink(tempName.c_str());
    return published;
}

TJobOutcome TConversionJob::Outcome() const
{
    TJobOutcome outcome;
    outcome.SourceName = SourceName;
    outcome.OutputName = OutputName;
    outcome.ErrorCode = Code;
    outcome.FailedStep = LastFailedStep;
    outcome.BreakPressed = BreakRequested();
    // This job's own result, not an older file of that name.
    outcome.ResultMade = Code == 0 && !outcome.BreakPressed && OutputWritten;
    outcome.LogWindow = LogWindow;
    outcome.SpilledBytes = SpilledBytes;
    outcome.LevelDecided = LevelDecided;
    outcome.Level = LevelResult;
    return outcome;
}

TJobFacts TConversionJob::Facts() const
{
    TJobFacts facts;
    facts.Number = JobNumber;
    facts.SourceName = SourceName;
    facts.OutputName = OutputName;
    facts.RateText = RateText;
    facts.TempNamesMade = TempCounter;
    facts.DelayFront = DelayFront;
    facts.DelayBack = DelayBack;
    facts.FrontDelaySamples = FrontDelaySamples;
    facts.SideDelaySamples = SideDelaySamples;
    facts.SofaPath = SofaPath;
    facts.SofaRadius = SofaRadius;
    facts.SofaType = SofaType;
    facts.Quality = Quality;
    facts.HasLogWindow = LogWindow != nullptr;
    facts.FloatWav.Channels = WavChannels;
    facts.FloatWav.Rate = WavRate;
    facts.FloatWav.DataOffset = DataOffset;
    facts.FloatWav.FrameCount = FrameCount;
    return facts;
}

void TConversionJob::Finish()
{
    try
    {
        SettlePause(Host.Timing.SettleBeforeCloseMs);
        TLogHandle window = LogWindow;
        TJobHost& host = Host;
        Host.Synchronize([&host, window] { host.CloseLogWindow(window); });
        SettlePause(Host.Timing.SettleAfterCloseMs);
    }
    catch (...)
    {
    }
    // How the job ended, for the host (the desktop program lists failures of a batch).
    TJobOutcome outcome;
    try
    {
        outcome = Outcome();
    }
    catch (...)
    {
    }
    // The very last act: after this the job may be deleted and the host may stop waiting.
    TJobHost& host = Host;
    bool& finished = Finished;
    host.Synchronize(
        [&host, &finished, &outcome]
        {
            finished = true;
            RunningJobs = RunningJobs - 1;
            try
            {
                host.JobFinished(outcome);
            }
            catch (...)
            {
            }
            host.JobEnded();
        });
}

} // namespace sonvexa
