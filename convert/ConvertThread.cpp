// The job itself: construction, the road of one file (Execute), the two ConvertToWav paths, the
// temporary names, the retrying file operations and the end of a job.
#include "convert/ConvertThread.h"

#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Random.h"
#include "platform/Settings.h"
#include "platform/Text.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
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

// A temp name is accepted only when it is a clean "remember" value: forgotten names are "".
bool StillRemembered(const std::string& name)
{
    return name.size() > 2;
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
    case ErrStreamFailed:
        return "ffmpeg failed, ended early or was stopped";
    default:
        return "error " + std::to_string(code);
    }
}

// ------------------------------------------------------------------------------------------------
// Names

bool IsSupportedInput(const std::string& FileName)
{
    static const char* const accepted[] = {".dts", ".ac3", ".wav", ".mp3",  ".ape", ".ogg", ".flac",
                                           ".dff", ".dsf", ".wv",  ".opus", ".aac", ".wma", ".m4a",
                                           ".mlp", ".mp2", ".mp4", ".iso",  ".vob", ".webm"};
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

THPConvertThread::THPConvertThread(TJobHost& Host_, std::string SourceName_, std::string OutputName_,
                                   const THRTFClass& HRTFSet, bool ForceRate44100_,
                                   bool DeleteWavAfterEncoding_, Mp3TagRecord Tags_, std::string Quality_)
    : Host(Host_), JobHRTF(HRTFSet)
{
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
    ForceRate44100 = ForceRate44100_;
    DeleteWavAfterEncoding = DeleteWavAfterEncoding_;
    Tags = std::move(Tags_);
    Quality = std::move(Quality_);
    // 3. The sofalizer settings as they are now.
    SofaPath = AbsolutePath(CurrentSofaFile);
    SofaRadius = CurrentSofaRadius;
    SofaType = CurrentSofaType;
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
    ErrorCode = 0;
}

THPConvertThread::~THPConvertThread()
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

void* THPConvertThread::ThreadMain(void* arg)
{
    auto* job = static_cast<THPConvertThread*>(arg);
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

std::int32_t THPConvertThread::StartThread(std::unique_ptr<THPConvertThread> job)
{
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        throw EJobThreadError("Cannot start a conversion thread");
    pthread_attr_setstacksize(&attr, WorkerStackBytes);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    const std::int32_t number = job->JobNumber;
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, &THPConvertThread::ThreadMain, job.get());
    pthread_attr_destroy(&attr);
    if (rc != 0)
        throw EJobThreadError("Cannot start a conversion thread"); // job's destructor undoes the count
    job.release(); // the thread owns it now and deletes it at its end
    return number;
}

std::int32_t THPConvertThread::Create(TJobHost& Host, std::string SourceName, std::string OutputName,
                                      const THRTFClass& HRTFSet, bool ForceRate44100,
                                      bool DeleteWavAfterEncoding, Mp3TagRecord Tags, std::string Quality)
{
    return StartThread(std::make_unique<THPConvertThread>(Host, std::move(SourceName), std::move(OutputName),
                                                          HRTFSet, ForceRate44100, DeleteWavAfterEncoding,
                                                          std::move(Tags), std::move(Quality)));
}

std::int32_t TSpeakerConvertThread::Create(TJobHost& Host, std::string SourceName, std::string OutputName,
                                           const THRTFClass& HRTFSet, bool ForceRate44100,
                                           bool DeleteWavAfterEncoding, Mp3TagRecord Tags,
                                           std::string Quality)
{
    return StartThread(std::make_unique<TSpeakerConvertThread>(
        Host, std::move(SourceName), std::move(OutputName), HRTFSet, ForceRate44100, DeleteWavAfterEncoding,
        std::move(Tags), std::move(Quality)));
}

std::int32_t TSofaConvertThread::Create(TJobHost& Host, std::string SourceName, std::string OutputName,
                                        const THRTFClass& HRTFSet, bool ForceRate44100,
                                        bool DeleteWavAfterEncoding, Mp3TagRecord Tags, std::string Quality)
{
    return StartThread(std::make_unique<TSofaConvertThread>(
        Host, std::move(SourceName), std::move(OutputName), HRTFSet, ForceRate44100, DeleteWavAfterEncoding,
        std::move(Tags), std::move(Quality)));
}

// ------------------------------------------------------------------------------------------------
// Small services (worker thread)

void THPConvertThread::Synchronize(const std::function<void()>& call)
{
    Host.Synchronize(call);
}

void THPConvertThread::SleepMs(int ms)
{
    // The runner's own short wait between empty reads: a real sleep, whatever the retry policy.
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void THPConvertThread::Pause(int ms)
{
    if (ms <= 0)
        return;
    if (Host.Timing.Sleep)
        Host.Timing.Sleep(ms);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool THPConvertThread::BreakRequested() const
{
    return LogWindow && LogWindow->BreakPressed();
}

void THPConvertThread::ReportFailure(const std::string& what)
{
    if (LastFailedStep.empty())
        LastFailedStep = what;
    PostAddLine(LogWindow, what);
}

void THPConvertThread::FlushToDisk(TFileStream& stream)
{
    stream.FlushToDisk();
}

void THPConvertThread::AnnounceStage(const std::string& caption)
{
    PostClear(LogWindow);
    PostCaption(LogWindow, caption);
    PostAddLine(LogWindow, "StartTime=" + TimeOfDayText());
}

void THPConvertThread::CloseStage(TFileStream& in, TFileStream& out)
{
    in.Close();
    FlushToDisk(out);
    out.Close();
}

bool THPConvertThread::WouldTouchSource(const std::string& name)
{
    if (!SameFile(name, SourceName))
        return false;
    ErrorCode = ErrWouldTouchSource;
    ReportFailure("Refused: " + name + " is the source file itself; nothing is written or deleted");
    return true;
}

// ------------------------------------------------------------------------------------------------
// Temporary names

std::string THPConvertThread::MakeTempName(const std::string& Ext)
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
        name = AbsolutePath(ChangeFileExt(name, Ext));
        try
        {
            TFileStream::CreateExclusive(name).Close();
            return name;
        }
        catch (const EFileError&)
        {
            if (errno != EEXIST)
                break;
        }
    }
    ErrorCode = ErrTempNameFailed;
    ReportFailure("Cannot create a temporary file in " + TempDirectory());
    return std::string();
}

// ------------------------------------------------------------------------------------------------
// Retrying file operations

TFileStream THPConvertThread::OpenWithRetry(const std::string& Name)
{
    if (ErrorCode > 0)
        return TFileStream();
    for (int attempt = 0; attempt < Host.Timing.RetryCount; ++attempt)
    {
        try
        {
            return TFileStream::OpenRead(Name);
        }
        catch (const std::exception&)
        {
        }
        Pause(Host.Timing.RetryPauseMs);
    }
    ErrorCode = ErrOpenGaveUp;
    ReportFailure("Cannot open " + Name);
    return TFileStream();
}

TFileStream THPConvertThread::CreateWithRetry(const std::string& Name)
{
    if (ErrorCode > 0)
        return TFileStream();
    for (int attempt = 0; attempt < Host.Timing.RetryCount; ++attempt)
    {
        try
        {
            return TFileStream::Create(Name);
        }
        catch (const std::exception&)
        {
        }
        Pause(Host.Timing.RetryPauseMs);
    }
    ErrorCode = ErrCreateGaveUp;
    ReportFailure("Cannot create " + Name);
    return TFileStream();
}

bool THPConvertThread::WaitForFile(const std::string& Name)
{
    if (ErrorCode > 0)
        return false;
    for (int attempt = 0; attempt < Host.Timing.RetryCount; ++attempt)
    {
        if (FileExists(Name))
            return true;
        Pause(Host.Timing.RetryPauseMs);
    }
    ErrorCode = ErrWaitGaveUp;
    ReportFailure("File did not appear: " + Name);
    return false;
}

bool THPConvertThread::DeleteWithRetry(const std::string& Name)
{
    // The one operation that tries even after a failure: clean-up must still happen.
    for (int attempt = 0; attempt < Host.Timing.RetryCount; ++attempt)
    {
        if (::unlink(Name.c_str()) == 0)
            return true;
        Pause(Host.Timing.RetryPauseMs);
    }
    ErrorCode = ErrDeleteGaveUp;
    ReportFailure("Cannot delete " + Name);
    return false;
}

bool THPConvertThread::RenameWithRetry(const std::string& OldName, const std::string& NewName)
{
    if (ErrorCode > 0)
        return false;
    for (int attempt = 0; attempt < Host.Timing.RetryCount; ++attempt)
    {
        if (std::rename(OldName.c_str(), NewName.c_str()) == 0)
            return true;
        Pause(Host.Timing.RetryPauseMs);
    }
    ErrorCode = ErrRenameGaveUp;
    ReportFailure("Cannot rename " + OldName + " to " + NewName);
    return false;
}

// ------------------------------------------------------------------------------------------------
// ffmpeg

bool THPConvertThread::RunFFmpeg(const std::vector<std::string>& args, const std::string& caption)
{
    TProcess process;
    process.Executable = FFmpegPath.empty() ? FindFFmpeg() : FFmpegPath;
    process.Parameters = args;
    try
    {
        RunJobCommand(*this, process, caption, LogWindow);
    }
    catch (const std::exception& e)
    {
        ReportFailure(std::string("Cannot run ffmpeg: ") + e.what());
        return false;
    }
    if (CancelRequested)
        return false;
    return process.WaitOnExit() == 0;
}

// ------------------------------------------------------------------------------------------------
// The road of one file (worker thread)

void THPConvertThread::Execute()
{
    ThreadIdentifier = CurrentThreadIdentifier();
    const bool wavOutput = SameTextAscii(ExtractFileExt(OutputName), ".wav");
    const std::string wavName = wavOutput ? OutputName : ChangeFileExt(OutputName, ".wav");
    try
    {
        // Never write over, or later delete, the source: song.wav -> song.flac would otherwise
        // make song.wav the intermediate WAV and delete it after encoding.
        if (!WouldTouchSource(OutputName) && !WouldTouchSource(wavName))
        {
            const std::string temp = MakeTempName(".wav");
            if (ErrorCode == 0)
            {
                DecodeToFloat(SourceName, temp);
                ConvertToWav(temp, wavName);
                if (!wavOutput)
                {
                    EncodeSucceeded = false;
                    EncodeStage(wavName, DefaultCommentSuffix());
                    // The WAV goes only when the encoded result really is there.
                    if (DeleteWavAfterEncoding && EncodeSucceeded)
                    {
                        if (WaitForFile(wavName))
                            DeleteWithRetry(wavName);
                    }
                    else if (DeleteWavAfterEncoding && ErrorCode == 0)
                        PostAddLine(LogWindow,
                                    "The WAV " + wavName + " is kept: the encoding did not succeed");
                }
            }
        }
    }
    catch (const std::exception& e)
    {
        ReportFailure(std::string("Conversion stopped by an error: ") + e.what());
    }
    catch (...)
    {
        ReportFailure("Conversion stopped by an unknown error");
    }

    // A job that ends without its result says so, naming the step that failed.
    try
    {
        if (BreakRequested())
            PostError(LogWindow,
                      "Conversion of " + SourceName + " was stopped by Break; the result is incomplete");
        else if (ErrorCode > 0)
            PostError(LogWindow, "Conversion of " + SourceName + " failed: " + ErrorCodeText(ErrorCode) +
                                     (LastFailedStep.empty() ? std::string() : " (" + LastFailedStep + ")"));
        else if (!FileExists(OutputName) || (!wavOutput && !EncodeSucceeded))
            PostError(LogWindow, "Conversion of " + SourceName + " failed: no usable result " + OutputName +
                                     (LastFailedStep.empty() ? std::string() : " (" + LastFailedStep + ")"));
    }
    catch (...)
    {
    }
    Finish();
}

void THPConvertThread::Finish()
{
    try
    {
        Pause(Host.Timing.SettleBeforeCloseMs);
        TLogWindow window = LogWindow;
        TJobHost& host = Host;
        Host.Synchronize([&host, window] { host.CloseLogWindow(window); });
        Pause(Host.Timing.SettleAfterCloseMs);
    }
    catch (...)
    {
    }
    // How the job ended, for the host (the desktop program lists failures of a batch).
    TJobOutcome outcome;
    try
    {
        outcome.SourceName = SourceName;
        outcome.OutputName = OutputName;
        outcome.ErrorCode = ErrorCode;
        outcome.FailedStep = LastFailedStep;
        outcome.BreakPressed = BreakRequested();
        outcome.ResultMade = ErrorCode == 0 && !outcome.BreakPressed && FileExists(OutputName) &&
                             (SameTextAscii(ExtractFileExt(OutputName), ".wav") || EncodeSucceeded);
        outcome.LogWindow = LogWindow;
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

// ------------------------------------------------------------------------------------------------
// ConvertToWav

void THPConvertThread::ConvertToWav(std::string TempName, std::string WavName)
{
    if (ErrorCode > 0)
        return;
    // The raw file is reserved like every temporary file, so it cannot be planted either; when
    // its companion name is taken, it gets a name of its own.
    std::string RawName = ChangeFileExt(TempName, ".raw");
    try
    {
        TFileStream::CreateExclusive(RawName).Close();
    }
    catch (const EFileError&)
    {
        RawName = MakeTempName(".raw");
    }
    try
    {
        if (ErrorCode == 0 && ReadWavHeader(TempName))
        {
            if (WavChannels >= 3 && WavChannels <= 5)
                ExpandTo51(WavChannels, TempName);
            bool rendered = false;
            if (ErrorCode == 0 && WavChannels == 2)
            {
                ConvertStereo(TempName, RawName);
                rendered = true;
            }
            else if (ErrorCode == 0 && WavChannels == 6)
            {
                ConvertSurround(TempName, RawName);
                rendered = true;
            }
            if (rendered)
            {
                if (DeleteWithRetry(TempName))
                    TempName.clear();
                // The raw file goes in every case: it is ours, reserved above, and a failed
                // job leaves no temporary file behind.
                if (ErrorCode == 0)
                    ConvertFloatToWav(RawName, WavName, WavRate, 0);
                if (DeleteWithRetry(RawName))
                    RawName.clear();
            }
        }
        else if (ErrorCode == 0)
            ReportFailure("The decoded file is not a float WAV of 2 to 6 channels");
    }
    catch (...)
    {
        if (StillRemembered(TempName))
            DeleteWithRetry(TempName);
        if (StillRemembered(RawName))
            DeleteWithRetry(RawName);
        throw;
    }
    if (StillRemembered(TempName))
        DeleteWithRetry(TempName);
    if (StillRemembered(RawName))
        DeleteWithRetry(RawName);
}

void TSofaConvertThread::ConvertToWav(std::string TempName, std::string WavName)
{
    if (ErrorCode > 0)
        return;
    std::string SofaName = MakeTempName(".wav");
    try
    {
        if (!ReadWavHeader(TempName))
            ErrorCode = ErrDecodedNotFloatWav;
        if (ErrorCode == 0)
        {
            Sofalize(TempName, SofaName);
            if (DeleteWithRetry(TempName))
                TempName.clear();
            // After a failed step the sofalizer's output is deleted in the clean-up below rather
            // than left behind: it is a temporary file of ours.
            if (ErrorCode == 0)
            {
                // The sofalizer's output has a header of its own; its samples start at its own
                // data offset, which need not be the decoded file's.
                if (!ReadWavHeader(SofaName) || WavChannels != 2)
                {
                    if (ErrorCode == 0)
                        ErrorCode = ErrSofaOutputNotFloatWav;
                }
                else
                    ConvertFloatToWav(SofaName, WavName, WavRate, DataOffset);
                if (DeleteWithRetry(SofaName))
                    SofaName.clear();
            }
        }
    }
    catch (...)
    {
        if (StillRemembered(TempName))
            DeleteWithRetry(TempName);
        if (StillRemembered(SofaName))
            DeleteWithRetry(SofaName);
        throw;
    }
    if (StillRemembered(TempName))
        DeleteWithRetry(TempName);
    if (StillRemembered(SofaName))
        DeleteWithRetry(SofaName);
}

} // namespace sonvexa
