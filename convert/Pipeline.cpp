// The one pipeline of every job: the names checked before any work, a source (the pipe in
// StreamRoad.cpp, or the stage-by-stage float WAV in Decode.cpp) rendered into the spool, then
// the sinks: the 16-bit WAV, and the encoder (from the published WAV, or fed through a pipe when
// the WAV is not kept).
#include "convert/ConversionJob.h"
#include "convert/WideRender.h"

#include "convert/Level.h"
#include "convert/Render.h"
#include "convert/Spool.h"
#include "platform/Paths.h"
#include "platform/PipeProcess.h"
#include "platform/Text.h"

#include <algorithm>
#include <fcntl.h>

namespace sonvexa
{

namespace
{
bool EncodableExtension(const std::string& ext)
{
    const std::string low = LowerAscii(ext);
    return low == ".flac" || low == ".mp3" || low == ".opus";
}
} // namespace

void TConversionJob::Execute()
{
    const bool wavOutput = SameTextAscii(ExtractFileExt(OutputName), ".wav");
    const std::string wavName = wavOutput ? OutputName : ChangeFileExt(OutputName, ".wav");
    const bool keepWav = wavOutput || !DeleteWavAfterEncoding;
    EncodeSucceeded = false;
    try
    {
        if (TrackSink ? !WouldTouchSource(OutputName) && OutputFolderThere(OutputName)
                      : NamesUsable(wavName, wavOutput, keepWav))
            RunPipeline(wavName, wavOutput, keepWav);
    }
    catch (const EFileError& e)
    {
        FailFirst(ErrWriteFailed, e.what());
    }
    catch (const std::exception& e)
    {
        FailFirst(ErrStageError, std::string("Conversion stopped by an error: ") + e.what());
    }
    catch (...)
    {
        FailFirst(ErrStageError, "Conversion stopped by an unknown error");
    }
    ReportEnd();
    Finish();
}

bool TConversionJob::NamesUsable(const std::string& wavName, bool wavOutput, bool keepWav)
{
    // Refused before any work: the source itself (song.wav -> song.flac would otherwise make
    // song.wav the intermediate WAV), a device, folder or pipe under a result's name, and an
    // output type no encoder is chosen for.
    if (WouldTouchSource(OutputName) || WouldTouchSource(wavName) || !OutputFolderThere(OutputName) ||
        !ResultNameUsable(OutputName) || ((keepWav || DescribedRoad) && !ResultNameUsable(wavName)))
        return false;
    if (!wavOutput && !EncodableExtension(ExtractFileExt(OutputName)))
    {
        const std::string ext = ExtractFileExt(OutputName);
        Fail(ErrEncodeFailed,
             "Cannot encode to " + (ext.empty() ? std::string("a name without extension") : ext));
        return false;
    }
    return true;
}

void TConversionJob::RunPipeline(const std::string& wavName, bool wavOutput, bool keepWav)
{
    TFloatSpool spool(TempDirectory());
    // The loudness is measured in the pass that finds the peak; the one gain follows from both.
    TLevelScan scan;
    const bool ok = DescribedRoad ? FileSource(spool, scan) : PipeSource(spool, scan);
    SpilledBytes = spool.FileBytes();
    if (!ok || Code > 0)
        return;
    const float gain = SettleLevel(scan);
    if (TrackSink)
    {
        FeedTrackSink(spool, gain);
        return;
    }
    // The stage-by-stage road encodes the finished WAV, deleting it afterwards when it is not kept.
    const bool writeWav = keepWav || DescribedRoad;
    if (writeWav && !WriteWavResult(spool, gain, wavName))
        return;
    if (!wavOutput && EncodeResult(spool, gain, wavName, writeWav) && writeWav && !keepWav)
        DeleteWithRetry(wavName);
}

bool TConversionJob::FeedTrackSink(TFloatSpool& spool, float gain)
{
    std::string error = TrackSink->Begin(WavRate, spool.Count() / 2, [this] { return BreakRequested(); });
    bool fed = false;
    try
    {
        fed = error.empty() &&
              SecondPass(
                  spool, gain,
                  [this](const void* data, std::size_t count) { return TrackSink->Write(data, count); },
                  OutputName);
    }
    catch (...)
    {
        TrackSink->Finish(false, error);
        throw;
    }
    const std::string part = TrackSink->Finish(fed, error);
    if (!error.empty() || (!fed && Code == 0))
    {
        FailFirst(ErrEncodeFailed, error.empty() ? "The track's taker stopped taking it" : error);
        return false;
    }
    return fed && PublishResult(part, OutputName);
}

bool TConversionJob::MakeRenderer(std::unique_ptr<TBlockRenderer>& renderer, std::string& caption)
{
    const bool stereo = WavChannels == 2;
    if (Mode == EConvertMode::Sofa)
    {
        caption = "Sofalize with ffmpeg " + SourceName;
        return true; // the sofalizer has rendered already: its stereo passes through
    }
    if (WavChannels > 6 && WideSource() != nullptr)
    {
        renderer = Mode == EConvertMode::Speaker ? MakeWideSpeakerRenderer(*WideSource(), caption)
                                                 : MakeWideHeadphoneRenderer(*WideSource(), caption);
        return renderer != nullptr;
    }
    // The captions are kept letter for letter.
    if (Mode == EConvertMode::Speaker)
    {
        caption = (stereo ? "Convert stereo audiofile to Speaker audiofile "
                          : "Convert 5.1 audiofile to Speaker audiofile ") +
                  SourceName;
        if (stereo)
            return true; // stereo passes through
        if (!RenderSetUpUsable())
            return false;
        renderer = std::make_unique<TSpeakerSurroundRenderer>(ImpulseOf(&THrtfSet::SpeakerCurve));
        return true;
    }
    caption = (stereo ? "Convert stereo audiofile to Headphone audiofile "
                      : "Convert surround audiofile to Headphone audiofile ") +
              SourceName;
    if (!RenderSetUpUsable())
        return false;
    FrontDelaySamples = DelayToSamples(WavRate, DelayFront);
    const RArray front = ImpulseOf(&THrtfSet::FrontCurve);
    if (stereo)
    {
        renderer = std::make_unique<THeadphoneStereoRenderer>(front, FrontDelaySamples);
        return true;
    }
    SideDelaySamples = DelayToSamples(WavRate, DelayBack);
    renderer = std::make_unique<THeadphoneSurroundRenderer>(front, ImpulseOf(&THrtfSet::SideCurve),
                                                            FrontDelaySamples, SideDelaySamples);
    return true;
}

bool TConversionJob::StoppedByBreak(TPipeProcess* child, const std::string& doing)
{
    if (!BreakRequested())
        return false;
    if (child)
        child->Terminate();
    FailFirst(ErrStopped, "Stopped by Break while " + doing);
    return true;
}

// ------------------------------------------------------------------------------------------------
// Sinks

bool TConversionJob::SecondPass(TFloatSpool& spool, float gain, const TByteSink& sink,
                                const std::string& wavName)
{
    // Kept letter for letter.
    AnnounceStage("Convert float to wav file " + wavName);
    TDitherStream random = DitherKey != 0 ? TDitherStream(DitherKey) : TDitherStream();
    const TWavPassResult pass = WriteWavPass(spool, gain, WavRate, random, sink, StageHooks());
    if (pass.Stopped)
        FailFirst(ErrStopped, "Stopped by Break while writing " + wavName);
    return !pass.Stopped && !pass.Refused && pass.Written == pass.Frames;
}

bool TConversionJob::WriteWavResult(TFloatSpool& spool, float gain, const std::string& wavName)
{
    std::string part;
    TFileStream out = CreateResultTemp(wavName, part);
    if (!out.IsOpen())
        return false;
    std::int64_t bytes = 0;
    std::int64_t started = 0; // bytes whose writing to disk has been started
    const auto toFile = [&out, &bytes, &started](const void* data, std::size_t count)
    {
        out.Write(data, count);
        bytes += static_cast<std::int64_t>(count);
        // The disk writes begin while the pass goes on, so the flush at the end finds little left.
        constexpr std::int64_t Stretch = std::int64_t(32) << 20;
        if (bytes - started >= Stretch)
        {
            ::sync_file_range(out.Descriptor(), started, bytes - started, SYNC_FILE_RANGE_WRITE);
            started = bytes;
        }
        return true;
    };
    if (!SecondPass(spool, gain, toFile, wavName))
        return false; // the part file goes with the job's other temporary files
    out.Commit();     // a full disk that shows only now is a write error too
    return PublishResult(part, wavName);
}

bool TConversionJob::EncodeResult(TFloatSpool& spool, float gain, const std::string& wavName, bool fromWav)
{
    if (fromWav)
    {
        EncodeStage(wavName, EncoderCommentSuffix());
        if (Code > 0)
            KeptNote = "the finished WAV " + wavName + " is kept";
        return EncodeSucceeded;
    }
    std::string part;
    TFileStream reserved = CreateResultTemp(OutputName, part);
    if (!reserved.IsOpen())
        return false;
    reserved.Close();
    std::vector<std::string> args =
        EncodeArguments("pipe:0", ExtractFileExt(OutputName), Quality, Tags, EncoderCommentSuffix());
    args.back() = part;
    AddGainTags(args, ExtractFileExt(OutputName));
    if (!FeedEncoder(spool, gain, std::move(args), "Convert to flac, mp3 or opus " + OutputName, wavName) ||
        !EncodedFileUsable(part, OutputName))
        return false;
    EncodeSucceeded = PublishResult(part, OutputName);
    return EncodeSucceeded;
}

bool TConversionJob::FeedEncoder(TFloatSpool& spool, float gain, std::vector<std::string> args,
                                 const std::string& caption, const std::string& wavName)
{
    args.insert(std::find(args.begin(), args.end(), "-i"), {"-f", "wav"});
    args.insert(args.begin(), {"-nostdin", "-nostats"});
    TPipeProcess encoder;
    encoder.Executable = FFmpeg;
    encoder.Parameters = args;
    encoder.OnLine = [this](const std::string& line) { PostAddLine(LogWindow, line); };
    encoder.Cancelled = [this] { return BreakRequested(); };
    try
    {
        encoder.Execute();
    }
    catch (const std::exception& e)
    {
        FailFirst(ErrEncodeFailed, std::string("Cannot run ffmpeg for encoding: ") + e.what());
        return false;
    }
    const bool fed = SecondPass(
        spool, gain,
        [&encoder](const void* data, std::size_t count) { return encoder.WriteData(data, count); }, wavName);
    if (!fed && (Code > 0 || StoppedByBreak(&encoder, "encoding " + OutputName)))
    {
        encoder.Terminate();
        return false;
    }
    if (fed)
        PostCaption(LogWindow, caption);
    const int status = encoder.WaitOnExit();
    if (BreakRequested())
    {
        FailFirst(ErrStopped, "Stopped by Break while encoding " + OutputName);
        return false;
    }
    if (fed && status == 0)
        return true;
    // It stopped reading or failed at its end: its own last words say why.
    FailFirst(ErrEncodeFailed, std::string(fed ? "The encoder " : "The encoder stopped reading and ") +
                                   ChildEndText(encoder, status) + ": " + LastLinesText(encoder.LastLines()));
    return false;
}

} // namespace sonvexa
