// The conversion job: one input file carried through one pipeline on a worker thread of its own.
// A source (ffmpeg decoding, expanding or sofalizing into a pipe; or the stage-by-stage source that
// writes the decoded float WAV first and reads it back), the renderer chosen by mode and channel
// count, the spool, and a sink (the 16-bit WAV, or the encoder through a pipe when the WAV is not
// kept). Every job keeps one contract: the error codes below, the retrying file operations, part
// files and publishing, the result-name and folder checks before any work, Break, the free-space
// wait, the closing line and the outcome.
//
// Threads: a job is constructed on the host's main thread (StartConversionJob), runs Execute on
// its own thread with a 4 MiB stack, and deletes itself when Execute has returned. RunningJobs is
// read and written on the host's main thread only. Failure inside a job is its ErrorCode (with
// the reason posted to its log window), never an exception that leaves the thread. The job owns
// copies of everything it was given; the log window is shared with the host and outlives it.
// Its state is private: what a caller chooses comes only through TJobSettings, and what it reads
// comes through ErrorCode(), Outcome() and Facts() (on the job's thread, or once Execute has
// returned). The stage-by-stage source's single steps stay public for callers that run them one
// at a time on one thread.
#pragma once

#include "commands/LogTarget.h"
#include "commands/ProcessRunners.h"
#include "convert/JobHost.h"
#include "convert/StartJob.h"
#include "dsp/HrtfSet.h"
#include "dsp/Loudness.h"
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
class TFloatSpool;
class TPipeProcess;
class TLevelScan;
struct TPeakScan;
struct TStageHooks;
struct TWideLayout;

// Where the second pass puts its bytes: false when it takes no more (an encoder that stopped
// reading). May throw EFileError.
using TByteSink = std::function<bool(const void*, std::size_t)>;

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

// How a child ended ("was killed by signal N", "ended with exit status N"), and its last few lines
// joined with " | ", for failure messages.
std::string ChildEndText(const TPipeProcess& process, int status);
std::string LastLinesText(const std::vector<std::string>& lines);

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

// Bytes the temporary directory must have free before the stage-by-stage source decodes: what that
// road writes there at its fullest moment, from the probed duration, channels and decoding rate.
// First the decoded float WAV with, while both exist, its 5.1 expansion (3 to 5 channels, not for
// the sofalizer) or the sofalizer's stereo output beside it; then the one float file read back
// while the rendered stereo floats beyond `memoryShare` spill (SpillEstimate). Float files carry a
// margin of a quarter and 64 MiB. Never more than capBytes (the fixed demand), and capBytes when
// the duration is unknown. Pure.
std::int64_t TempSpaceEstimate(double durationSeconds, int channels, int rateHz, EConvertMode mode,
                               std::int64_t memoryShare, std::int64_t capBytes);

// A renderer can be built from the set at `rate`: both delays give 0 .. MaxDelaySamples samples
// and every curve and impulse tap is a finite number. False with the reason otherwise. Pure.
constexpr int MaxDelaySamples = 4096;
bool HRTFUsableForRendering(const THrtfSet& set, int rate, std::string& why);

// What a job took over at its construction, and the header of the float WAV it read last (the
// stage-by-stage source's steps fill it): copies, for callers that check a single step.
struct TJobFacts
{
    std::int32_t Number = 0; // RunningJobs after this job was counted
    std::string SourceName;  // absolute
    std::string OutputName;  // absolute; the "_HP.wav" name beside the source when none was given
    std::string RateText;    // the decoding rate handed to "-ar"
    std::int32_t TempNamesMade = 0;
    float DelayFront = 0.0f;
    float DelayBack = 0.0f;
    std::int32_t FrontDelaySamples = 0; // at the float WAV's rate, once a renderer was set up
    std::int32_t SideDelaySamples = 0;
    std::string SofaPath; // absolute
    std::string SofaRadius;
    std::string SofaType;
    std::string Quality;
    bool HasLogWindow = false;
    TWavHeaderInfo FloatWav; // Channels, Rate, DataOffset, FrameCount (the rest stays 0)
};

// ------------------------------------------------------------------------------------------------
// One conversion job of any mode on either road.
class TConversionJob : public TJobCommandContext
{
public:
    // Main thread. Sets every field in the described order (RunningJobs is raised, the log window
    // created) but starts nothing. Used by StartConversionJob, and by tests that run single steps
    // or call Execute on the host's main thread. A job that was never run lowers RunningJobs when
    // it is destroyed (main thread). Throws what the host's CreateLogWindow throws.
    TConversionJob(TJobHost& Host, EConvertMode Mode, std::string SourceName, std::string OutputName,
                   const TJobSettings& Settings);
    ~TConversionJob() override;
    TConversionJob(const TConversionJob&) = delete;
    TConversionJob& operator=(const TConversionJob&) = delete;

    // Worker thread. The whole road of the file; its last act lowers RunningJobs through Synchronize.
    void Execute();
    // Main thread. Starts the thread of a constructed job (StartConversionJob); see there.
    static std::int32_t StartThread(std::unique_ptr<TConversionJob> job);

    // The stage-by-stage source's steps (Decode.cpp), worker thread. Each does nothing once ErrorCode > 0.
    // Reads Name's float WAV header into WavChannels, WavRate, DataOffset, FrameCount.
    bool ReadWavHeader(std::string Name);
    void DecodeToFloat(std::string SourceName, std::string TempName);
    void ExpandTo51(int Channels, const std::string& TempName);
    void Sofalize(std::string TempName, std::string SofaName);
    // From the decoded float WAV on: expanded to 5.1 or sofalized as the mode needs, then read back
    // through the renderer into `spool` and `scan`; the float files are deleted afterwards.
    void FloatWavToSpool(const std::string& decoded, TFloatSpool& spool, TLevelScan& scan);
    // The same for callers that want the peak only.
    void FloatWavToSpool(const std::string& decoded, TFloatSpool& spool, TPeakScan& peak);
    // Encodes the finished WAV WavName into the output's type (flac, mp3, opus) with the tags, under
    // a part name that is published when the file holds audio. Speaker jobs leave CommentSuffix out.
    void EncodeStage(std::string WavName, std::string CommentSuffix);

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

    // Worker thread. True once the log window's Break was pressed. A log window the user closed
    // keeps its last state, so closing the window does not stop the job: it runs to its result.
    bool BreakRequested() const;

    // TJobCommandContext: the runner's synchronised call and its own short sleep.
    void Synchronize(const std::function<void()>& call) override;
    void SleepMs(int ms) override;

    // Worker thread. A stage's first lines in its log window: cleared, the caption, the start time.
    void AnnounceStage(const std::string& caption);
    // On the job's thread, or once Execute has returned: how the job stands. ErrorCode is 0 while the job
    // is sound, else one of the Err* values above. Outcome is what the host learns at the end
    // (code, result made, Break, the first failure), with the spilled bytes and the level figures.
    std::int32_t ErrorCode() const { return Code; }
    TJobOutcome Outcome() const;
    // What the job took over at construction and learned of its float WAV, as copies.
    TJobFacts Facts() const;
    // CancelRequested comes from TJobCommandContext.

private:
    // Worker thread. What a streaming stage sees of the job: its Break state and its log window.
    TStageHooks StageHooks();
    // Worker thread. False (code 26, reason posted) when JobHRTF with the job's delays cannot
    // make a renderer at WavRate (HRTFUsableForRendering).
    bool RenderSetUpUsable();
    // Worker thread. The 65-tap impulse of one of JobHRTF's curves at WavRate.
    RArray ImpulseOf(void (THrtfSet::*curve)(RArray&, int) const) const;

    // Posts an error line to the log window naming what failed (mended: a failing job says so).
    void ReportFailure(const std::string& what);
    // Sets ErrorCode and reports `what`.
    void Fail(std::int32_t code, const std::string& what);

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

    // --- job fields (set at construction; the road fills the WAV fields) ---
    TJobHost& Host;
    const EConvertMode Mode;
    // The stage-by-stage source (the decoded float WAV written first, then read back) instead of
    // ffmpeg's pipe; both give the same bytes.
    const bool DescribedRoad;
    const std::string FFmpeg; // the ffmpeg executable every run of this job starts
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
    std::int32_t Code = 0; // see ErrorCode()
    std::uint16_t WavChannels = 0;
    bool ForceRate44100 = false;
    bool DeleteWavAfterEncoding = false;
    bool AcceptShort = false;    // a decoded length far below the announced one is kept, not refused
    int AudioStream = -1;        // the source's audio stream decoded (0-based); -1: ffmpeg's choice
    std::uint64_t DitherKey = 0; // TJobSettings::DitherKey
    // After the run: bytes of rendered floats that went to the spool's temporary file.
    std::int64_t SpilledBytes = 0;
    TLevelSettings Level; // the result's level choices
    // Set when the level of the result was decided: its figures, for the closing loudness line
    // and the gain tags.
    bool LevelDecided = false;
    TLoudnessResult LevelResult;
    // Worker thread (JobLevel.cpp). Decides the result's gain from the first pass, keeps the
    // figures and notes what was decided; returns the writer's gain.
    float SettleLevel(const TLevelScan& scan);
    // Worker thread. Keeps a line about the level for the end of the log, just before the closing
    // line: later stages clear the log window, and a stage's own lines stay as they are. An empty
    // line is ignored.
    void NoteLevel(const std::string& line);
    // Worker thread. The notes and the closing loudness line of a finished result.
    void ReportLevel();
    // Encoder arguments (the output name last): the gain tags of the result inserted before it.
    void AddGainTags(std::vector<std::string>& args, const std::string& ext) const;
    // Worker thread. Notes the dynamic range and the dialogue lift for the source as it is rendered
    // (3 to 5 channels are spread over 5.1 first; the sofalizer and the renderers of seven and eight
    // channels take them as they are).
    void NoteSourceLevel();
    // The decoder's dynamic-range options inserted before "-i" (AC-3 and E-AC-3 sources only).
    // After NoteSourceLevel, which learns the codec.
    void AddDecoderLevelOptions(std::vector<std::string>& args) const;
    // The sofalizer filter, after the centre lift for a source of 6 channels.
    std::string LiftedSofalizer(int channels) const;
    // The source's 6 channels get the dialogue lift: `renderer` wrapped, or itself.
    TBlockRenderer& Lifted(TBlockRenderer& renderer, std::unique_ptr<TBlockRenderer>& holder);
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
    // False (reason posted) when the decoder left no finished float WAV of 2 to 6 channels of the
    // length announced (codes 16, 14).
    bool DecodedFileUsable(const std::string& tempName, const std::string& sourceName);
    // True when the encoder's file `partName` holds audio; otherwise code 19 naming encodedName.
    bool EncodedFileUsable(const std::string& partName, const std::string& encodedName);
    // The end of every road: own temporary files removed, and a job that ends without its result
    // says so in one line naming the cause first (Break after it), and what was kept.
    void ReportEnd();
    // The end of every run: pauses, closes the log window, lowers RunningJobs (the last act).
    void Finish();
    static void* ThreadMain(void* arg);
    // Deletes every temporary file this job made that still exists (job end).
    void RemoveOwnTemporaries();
    // What the encoder's comment gets after the tags' own comment: the headphone remark, none for
    // speaker results.
    std::string EncoderCommentSuffix() const;

    // The one pipeline (Pipeline.cpp): source -> renderer -> spool -> sink. Each step returns false
    // when the job cannot go on; ErrorCode is then set and the reason posted.
    bool NamesUsable(const std::string& wavName, bool wavOutput, bool keepWav);
    void RunPipeline(const std::string& wavName, bool wavOutput, bool keepWav);
    // Sources of seven or eight channels (WideJob.cpp): the accepted layout of the source, nullptr
    // for any other source; and the renderer each mode makes for it (nullptr with the job failed
    // when the head model cannot make one). `caption` is the stage's caption.
    const TWideLayout* WideSource() const;
    std::unique_ptr<TBlockRenderer> MakeWideHeadphoneRenderer(const TWideLayout& layout,
                                                              std::string& caption);
    std::unique_ptr<TBlockRenderer> MakeWideSpeakerRenderer(const TWideLayout& layout, std::string& caption);
    bool MakeRenderer(std::unique_ptr<TBlockRenderer>& renderer, std::string& caption);
    // The streamed source: ffmpeg decodes (expands, sofalizes) into a pipe.
    bool PipeSource(TFloatSpool& spool, TLevelScan& scan);
    bool PrepareDecoding(std::string& filter);
    bool RoomForSpill();
    bool StartDecoder(TPipeProcess& ffmpeg, const std::string& filter, double& duration);
    bool ReadDecodedHeader(TPipeProcess& ffmpeg);
    bool DecoderFailed(TPipeProcess& ffmpeg, const std::string& what);
    bool FinishDecoder(TPipeProcess& ffmpeg, std::int64_t framesIn);
    std::int32_t DecoderFailCode() const;
    void ReadDecodedLayout();
    // The described source: the float WAV written first, then read back.
    bool FileSource(TFloatSpool& spool, TLevelScan& scan);
    bool PrepareFloatWav(const std::string& temp, std::string& floatWav);
    bool RenderFile(const std::string& floatWav, TFloatSpool& spool, TLevelScan& scan);
    // True (child stopped, code 22) when Break was pressed.
    bool StoppedByBreak(TPipeProcess* child, const std::string& doing);
    // The sinks: the 16-bit WAV (header and dithered samples) into `sink`; false when the sink
    // refused or Break stopped it. Throws EFileError when the spool cannot be read back.
    bool SecondPass(TFloatSpool& spool, float gain, const TByteSink& sink, const std::string& wavName);
    bool WriteWavResult(TFloatSpool& spool, float gain, const std::string& wavName);
    bool EncodeResult(TFloatSpool& spool, float gain, const std::string& wavName, bool fromWav);
    bool FeedEncoder(TFloatSpool& spool, float gain, std::vector<std::string> args,
                     const std::string& caption, const std::string& wavName);
    // With a TrackSink (TJobSettings): the second pass feeds it, and its result is the job's.
    bool FeedTrackSink(TFloatSpool& spool, float gain);
    std::shared_ptr<TTrackSink> TrackSink;

    bool Expanding = false;                  // the decoder also spreads 3 to 5 channels over 5.1
    bool EncodeSucceeded = false;            // the encoded result was published
    std::vector<std::string> LevelNotes;     // see NoteLevel
    std::string SourceCodec;                 // of the decoded audio stream, as ffprobe names it
    std::vector<std::string> OwnTemporaries; // every temporary name this job created
    std::string KeptNote;                    // what a failed job kept, for its last message
    bool OutputWritten = false;              // the result stands under OutputName
    bool Finished = false;                   // RunningJobs has been lowered for this job
    int ThreadIdentifier = 0;                // operating-system id of the thread that runs Execute
    std::string LastFailedStep;              // what the job reports when it ends without its result
    struct timespec Constructed = {};        // when the job was made (results newer than it are not ours)
};

} // namespace sonvexa
