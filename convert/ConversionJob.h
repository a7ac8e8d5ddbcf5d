// The conversion job: one input file carried through decoding, channel expansion or sofalizing,
// rendering for headphones or speakers, WAV writing and final encoding, on a worker thread of its
// own. This class is the stage-by-stage road (its stages live in Decode.cpp, HeadphoneRender.cpp,
// SpeakerRender.cpp, FloatToWav.cpp and Encode.cpp, each with its temporary file) and the job
// contract every road keeps: the error codes below, the retrying file operations, part files and
// publishing, the result-name and folder checks, Break, the closing line and the outcome. The
// streamed road (StreamRoad.h) is a subclass that replaces Execute only.
//
// Threads: a job is constructed on the host's main thread (StartConversionJob), runs Execute on
// its own thread with a 4 MiB stack, and deletes itself when Execute has returned. RunningJobs is
// read and written on the host's main thread only. Failure inside a job is its ErrorCode (with
// the reason posted to its log window), never an exception that leaves the thread. The job owns
// copies of everything it was given; the log window is shared with the host and outlives it.
#pragma once

#include "commands/LogTarget.h"
#include "commands/ProcessRunners.h"
#include "convert/JobHost.h"
#include "convert/StartJob.h"
#include "dsp/HrtfSet.h"
#include "platform/FileStream.h"
#include "sources/MediaProbe.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace sonvexa
{

class TBlockRenderer;
struct TStageHooks;
struct TWideLayout;

// ErrorCode values of a job. The numbers are kept; 0 means the job is sound.
constexpr std::int32_t ErrOpenGaveUp = 1;            // OpenWithRetry gave up
constexpr std::int32_t ErrWaitGaveUp = 2;            // WaitForFile gave up
constexpr std::int32_t ErrDeleteGaveUp = 3;          // DeleteWithRetry gave up
constexpr std::int32_t ErrRenameGaveUp = 4;          // RenameWithRetry gave up
constexpr std::int32_t ErrCreateGaveUp = 7;          // CreateWithRetry gave up
constexpr std::int32_t ErrExpandedNotFloatWav = 11;  // ExpandTo51 made no accepted float WAV (or 4.1)
constexpr std::int32_t ErrSofaInputNotFloatWav = 13; // Sofalize's input is not an accepted float WAV
constexpr std::int32_t ErrDecodedNotFloatWav = 14;   // sofalizer job: the decoded file is not accepted
// Codes of our own, for faults the job now refuses or detects instead of going on blindly.
constexpr std::int32_t ErrSofaOutputNotFloatWav = 15; // the sofalizer made no accepted float WAV
constexpr std::int32_t ErrWouldTouchSource = 20;      // result or intermediate WAV is the source itself
constexpr std::int32_t ErrTempNameFailed = 21;        // no unique temporary file could be made
constexpr std::int32_t ErrDecodeFailed = 16;          // ffmpeg failed, was killed or left an unfinished file
// (The expansion and the sofalizer keep their codes 11 and 15 for every way they can fail.)
constexpr std::int32_t ErrEncodeFailed = 19;      // ... while encoding, or the encoded file is unusable
constexpr std::int32_t ErrStopped = 22;           // Break (or an interrupt) stopped the job
constexpr std::int32_t ErrWriteFailed = 23;       // a file could not be written (a full disk, ...)
constexpr std::int32_t ErrNotSupportedInput = 24; // the input's extension is not an accepted type
constexpr std::int32_t ErrStageError = 25;        // an unexpected error inside a stage
constexpr std::int32_t ErrUnusableHRTF = 26;      // the HRTF gives no usable filter or delay
constexpr std::int32_t ErrNotRegularFile = 27;    // the result's name is taken by a device, folder, ...

// Thrown by Create when the operating system refuses a new thread (the job is then undone).
class EJobThreadError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The pieces of the ffmpeg command lines, as pure functions so they can be checked on their own.
// Rate handed to "-ar": "44100" or "48000" (sample rate of the probed stream, the force flag and
// the output name's extension decide).
std::string ChooseRateText(std::int32_t sampleRate, bool forceRate44100, const std::string& outputName);
// audioStream >= 0 decodes that audio stream of the source ("-map 0:a:N") instead of ffmpeg's choice.
std::vector<std::string> DecodeArguments(const std::string& sourceName, const std::string& tempName,
                                         const std::string& rateText, int audioStream = -1);
// The pan filter that spreads 3, 4 or 5 channels over 5.1; "" when there is none (4.1, others).
std::string PanFilterFor(int channels, int lfe);
std::vector<std::string> ExpandArguments(const std::string& tempName, const std::string& panFilter,
                                         const std::string& expName);
// Escapes a text as the value of a filter option (first of ffmpeg's two levels).
std::string EscapeFilterOptionValue(const std::string& text);
// Escapes a text as one argument inside a filter graph (second level).
std::string EscapeFilterGraphText(const std::string& text);
// "sofalizer=sofa=<path, escaped at both levels>:gain=-12.0412:radius=<number>:type=<freq|time>".
// The radius is normalised to a plain number ("1" when it is not one); the type is "time" only
// when asked for exactly, else "freq".
std::string SofalizerFilter(const std::string& sofaPath, const std::string& sofaRadius,
                            const std::string& sofaType);
std::vector<std::string> SofalizeArguments(const std::string& tempName, const std::string& rateText,
                                           const std::string& filter, const std::string& sofaName);
// The whole encoding command line after the executable; `ext` is the output's extension as
// written (".flac", ".mp3", ".opus", any case). Tags go in as key=value, without quotes.
std::vector<std::string> EncodeArguments(const std::string& wavName, const std::string& ext,
                                         const std::string& quality, const Mp3TagRecord& tags,
                                         const std::string& commentSuffix);

// Reads a float WAV header. True when it is an accepted float WAV: 2 to 6 channels of 4-byte
// samples with "fmt ", "fact" and "data" chunks. Never throws; a crafted or truncated file gives
// false. The fields are written as far as they were read.
// An unfinished header (a "fact" count of 0 while samples follow, as a killed ffmpeg leaves it) is
// refused and marked Unfinished. The RIFF and data sizes are not used: a file over 4 GiB, whose
// sizes ffmpeg wraps, is read to its end.
struct TWavHeaderInfo
{
    std::uint16_t Channels = 0;
    std::int32_t Rate = 0;
    std::int32_t DataOffset = 0;
    std::int32_t FrameCount = 0;
    bool Unfinished = false;
    std::int64_t SampleBytes = 0; // bytes from DataOffset to the end of the file
};
bool ParseFloatWavHeader(TFileStream& stream, TWavHeaderInfo& info);

// Bytes the temporary directory must have free before a job decodes: the decoded float file and
// what lives beside it at the fullest moment (the 5.1 expansion, or the raw stereo file), from the
// probed duration, channels and decoding rate, with a margin of a quarter and 64 MiB; never more
// than capBytes (the fixed demand), and capBytes when the duration is unknown. Pure.
std::int64_t TempSpaceEstimate(double durationSeconds, int channels, int rateHz, std::int64_t capBytes);

// A renderer can be built from the set at `rate`: both delays give 0 .. MaxDelaySamples samples
// and every curve and impulse tap is a finite number. False with the reason otherwise. Pure.
constexpr int MaxDelaySamples = 4096;
bool HRTFUsableForRendering(const THrtfSet& set, int rate, std::string& why);

// ------------------------------------------------------------------------------------------------
// The headphone job; base of the other two kinds.
class TConversionJob : public TJobCommandContext
{
public:
    // Main thread. Sets every field in the described order (RunningJobs is raised, the log window
    // created) but starts nothing. Used by Create, and by tests that run single operations or
    // call Execute on the host's main thread. A job that was never run lowers RunningJobs when it
    // is destroyed (main thread).
    TConversionJob(TJobHost& Host, std::string SourceName, std::string OutputName,
                   const TJobSettings& Settings);
    ~TConversionJob() override;
    TConversionJob(const TConversionJob&) = delete;
    TConversionJob& operator=(const TConversionJob&) = delete;

    // The whole road of the file; its last act lowers RunningJobs through Synchronize.
    virtual void Execute();

    // The job's operations, in slot order.
    // Renderers (bodies in HeadphoneRender.cpp / SpeakerRender.cpp): InName is the float WAV whose
    // header was just read, OutName the raw float file to create.
    virtual void ConvertStereo(std::string InName, std::string OutName);
    virtual void ConvertSurround(std::string InName, std::string OutName);
    // Sources of seven or eight channels in an accepted layout (WideRender.h; bodies in
    // WideJob.cpp): the same contract as ConvertSurround.
    virtual void ConvertWide(std::string InName, std::string OutName);
    // The accepted layout of seven or eight channels of the source; nullptr for any other source.
    const TWideLayout* WideSource() const;
    // The renderer a wide source gets from this job's kind (headphones here); nullptr with the job
    // failed when the head model cannot make one. `caption` is the stage's caption.
    virtual std::unique_ptr<TBlockRenderer> MakeWideRenderer(const TWideLayout& layout, std::string& caption);
    std::unique_ptr<TBlockRenderer> MakeWideHeadphoneRenderer(const TWideLayout& layout, std::string& caption);
    std::unique_ptr<TBlockRenderer> MakeWideSpeakerRenderer(const TWideLayout& layout, std::string& caption);
    // Reads Name's float WAV header into WavChannels, WavRate, DataOffset, FrameCount.
    virtual bool ReadWavHeader(std::string Name);
    // From the decoded float WAV to the 16-bit WAV WavName.
    virtual void ConvertToWav(std::string TempName, std::string WavName);
    // Encodes WavName into OutputName (flac, mp3, opus) with the tags.
    virtual void EncodeStage(std::string WavName, std::string CommentSuffix);

    // Normalised, dithered 16-bit stereo WAV from interleaved stereo floats of InName starting
    // at byte DataOffset (body in FloatToWav.cpp).
    void ConvertFloatToWav(std::string InName, std::string WavName, int Rate, int DataOffset);
    // 32767 above 32767, -32768 below -32768, else rounded to nearest, ties to even.
    static std::int16_t ClipToInt16(float v);

    // Stages of decoding (Decode.cpp).
    void DecodeToFloat(std::string SourceName, std::string TempName);
    void ExpandTo51(int Channels, const std::string& TempName);
    void Sofalize(std::string TempName, std::string SofaName);

    // A new unique temporary file in the temporary directory: "dvdrip" + digits + Ext. The file is
    // created empty (exclusive, mode 0600) so no other user can plant it; "" and ErrorCode 21 when
    // that keeps failing.
    std::string MakeTempName(const std::string& Ext);

    // Retrying file operations: RetryCount attempts, RetryPause after every failed one, then the
    // ErrorCode of the table and failure. Each does nothing once ErrorCode > 0 (delete excepted).
    TFileStream OpenWithRetry(const std::string& Name);   // !IsOpen() when it gave up
    TFileStream CreateWithRetry(const std::string& Name); // truncates; !IsOpen() when it gave up
    bool WaitForFile(const std::string& Name);
    bool DeleteWithRetry(const std::string& Name);
    bool RenameWithRetry(const std::string& OldName, const std::string& NewName);
    static void FlushToDisk(TFileStream& stream);

    // Worker thread. True once the log window's Break was pressed. A log window the user closed
    // keeps its last state, so closing the window does not stop the job: it runs to its result.
    bool BreakRequested() const;

    // TJobCommandContext: the runner's synchronised call and its own short sleep.
    void Synchronize(const std::function<void()>& call) override;
    void SleepMs(int ms) override;

    // Worker thread. A stage's first lines in its log window: cleared, the caption, the start time.
    void AnnounceStage(const std::string& caption);
    // Worker thread. The end of a writing stage: the input closed, the output flushed to disk and
    // closed. Throws EFileError when the output reports a write error on the way.
    static void CloseStage(TFileStream& in, TFileStream& out);
    // Worker thread. What a streaming stage sees of the job: its Break state and its log window.
    TStageHooks StageHooks();
    // Worker thread. False (code 26, reason posted) when JobHRTF with the job's delays cannot
    // make a renderer at WavRate (HRTFUsableForRendering).
    bool RenderSetUpUsable();
    // Worker thread. The 65-tap impulse of one of JobHRTF's curves at WavRate.
    RArray ImpulseOf(void (THrtfSet::*curve)(RArray&, int) const) const;
    // Worker thread. Creates the raw file OutName and renders `in` (at DataOffset, FrameCount
    // frames) into it block by block; nothing is written when it cannot be created.
    void RenderToRaw(TFileStream& in, const std::string& OutName, TBlockRenderer& renderer);

    // Posts an error line to the log window naming what failed (mended: a failing job says so).
    void ReportFailure(const std::string& what);
    // Sets ErrorCode and reports `what`.
    void Fail(std::int32_t code, const std::string& what);

    // --- job fields ---
    TJobHost& Host;
    THrtfSet JobHRTF;
    TLogHandle LogWindow;
    std::string SourceName;
    std::string OutputName;
    std::string RateText;
    Mp3TagRecord Tags;
    std::string Quality;
    std::string SofaPath;
    std::string SofaRadius;
    std::string SofaType;
    std::int32_t JobNumber = 0;
    std::int32_t TempCounter = 0;
    std::int32_t WavRate = 0;
    float DelayBack = 0.0f;
    std::int32_t SideDelaySamples = 0;
    float DelayFront = 0.0f;
    std::int32_t FrontDelaySamples = 0;
    std::int32_t DataOffset = 0;
    std::int32_t FrameCount = 0;
    std::int32_t ErrorCode = 0;
    std::uint16_t WavChannels = 0;
    bool ForceRate44100 = false;
    bool DeleteWavAfterEncoding = false;
    bool AcceptShort = false; // a decoded length far below the announced one is kept, not refused
    int AudioStream = -1;     // the source's audio stream decoded (0-based); -1: ffmpeg's choice
    // Key of the dither's random stream; 0 (the default) takes a fresh key for every WAV. A fixed
    // key makes results repeatable, so two ways of converting can be compared byte for byte.
    std::uint64_t DitherKey = 0;
    // CancelRequested comes from TJobCommandContext.

    // A new empty file in the folder of `finalName`, created exclusively under a hidden unique
    // name with the same extension; results are written there and renamed onto their final name
    // only when complete. Retried like CreateWithRetry (code 7); !IsOpen() when it gave up.
    TFileStream CreateResultTemp(const std::string& finalName, std::string& tempName);
    // Renames a finished result onto its final name (retried, code 4). A final name taken by
    // something other than a regular file or a link is refused (code 27). The temporary file is
    // deleted when it cannot be published. Runs whatever ErrorCode says; the caller decides.
    bool PublishResult(const std::string& tempName, const std::string& finalName);
    // True when the folder of `name` exists; otherwise code 7 at once, without retries.
    bool OutputFolderThere(const std::string& name);
    // True when `name` may receive a result (absent, a regular file or a link); otherwise code 27.
    bool ResultNameUsable(const std::string& name);

    // Set by Execute for an encoded output: the finished WAV stays under its temporary name
    // (HeldWav) so that the encoder reads this job's own WAV, whatever another writer of the same
    // name does; Execute then deletes or publishes it.
    bool HoldWavResult = false;
    std::string HeldWav;

protected:
    // Runs ffmpeg with `args` through RunJobCommand and judges how it ended: true only when it
    // exited with status 0. Otherwise ErrorCode := failCode (what it was doing is `doing`, and
    // ffmpeg's last lines go into the message), or ErrStopped when Break stopped it.
    bool RunFFmpeg(const std::vector<std::string>& args, const std::string& caption, std::int32_t failCode,
                   const std::string& doing);
    // A retry pause: false (at once, or as soon as it is seen) when Break is pressed.
    bool Pause(int ms);
    // Calls `attempt` up to RetryCount times with a retry pause after every failed call; false when
    // every call failed or Break ended a pause.
    bool Retry(const std::function<bool()>& attempt);
    // `open` (retried like any operation) on Name; on giving up, ErrorCode := code with `failure`.
    TFileStream StreamWithRetry(TFileStream (*open)(const std::string&), const std::string& Name,
                                std::int32_t code, const std::string& failure);
    // A pause that Break does not shorten (the settle pauses at a job's end).
    void SettlePause(int ms);
    // True (and the job refuses, ErrorCode 20, reason posted) when `name` is the source file.
    bool WouldTouchSource(const std::string& name);
    // Sets ErrorCode only when none is set yet (the first cause stays the one named at the end);
    // the reason is posted either way.
    void FailFirst(std::int32_t code, const std::string& what);
    // Waits, repeating the described log line, until `directory` has `needed` bytes free. False
    // (code 22) when Break ended the wait. An unmeasurable free space does not wait.
    bool WaitForTempSpace(std::int64_t needed, const std::string& directory, const std::string& what);
    // False (and `code` with both lengths) when `decodedSeconds` falls short of the probed duration
    // by more than a second and 1 %, unless AcceptShort; then only a warning line.
    bool DecodedLengthAcceptable(double decodedSeconds, std::int32_t code);
    // True when the encoder's file `partName` holds audio; otherwise code 19 naming encodedName.
    bool EncodedFileUsable(const std::string& partName, const std::string& encodedName);
    // The end of every road: own temporary files removed, and a job that ends without its result
    // says so in one line naming the cause first (Break after it), and what was kept.
    void ReportEnd();

public:
    // Starts the thread of a constructed job (StartConversionJob); see there.
    static std::int32_t StartThread(std::unique_ptr<TConversionJob> job);

protected:
    // The end of every run: pauses, closes the log window, lowers RunningJobs (the last act).
    void Finish();
    // The comment suffix Execute hands to EncodeStage.
    virtual const char* DefaultCommentSuffix() const { return ", audiofile for HeadPhone"; }
    // Set by EncodeStage: ffmpeg ended cleanly and the encoded file is there (not empty).
    bool EncodeSucceeded = false;

private:
    static void* ThreadMain(void* arg);
    // Deletes every temporary file this job made that still exists (job end).
    void RemoveOwnTemporaries();
    // Execute's end: the finished WAV of an encoded output is deleted or published.
    void SettleHeldWav(const std::string& wavName);
    std::vector<std::string> OwnTemporaries; // every temporary name this job created
    std::string KeptNote;                    // what a failed job kept, for its last message
    bool OutputWritten = false;              // the result stands under OutputName
    bool Finished = false;                   // RunningJobs has been lowered for this job
    int ThreadIdentifier = 0;                // operating-system id of the thread that runs Execute
    std::string LastFailedStep;              // what the job reports when it ends without its result
    struct timespec Constructed = {};        // when the job was made (results newer than it are not ours)
};

// The speaker job: 5.1 folded to stereo for loudspeakers; stereo passes through.
class TSpeakerConversionJob : public TConversionJob
{
public:
    using TConversionJob::TConversionJob;

    void ConvertStereo(std::string InName, std::string OutName) override;   // SpeakerRender.cpp
    void ConvertSurround(std::string InName, std::string OutName) override; // SpeakerRender.cpp
    std::unique_ptr<TBlockRenderer> MakeWideRenderer(const TWideLayout& layout,
                                                     std::string& caption) override; // WideJob.cpp
    void EncodeStage(std::string WavName, std::string CommentSuffix) override;

protected:
    const char* DefaultCommentSuffix() const override { return ""; }
};

// The sofalizer job: ffmpeg's sofalizer with the SOFA file chosen at creation.
class TSofaConversionJob : public TConversionJob
{
public:
    using TConversionJob::TConversionJob;

    void ConvertToWav(std::string TempName, std::string WavName) override;
};

} // namespace sonvexa
