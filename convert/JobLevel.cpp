// The job's side of the result's level: the decision after the first pass, the notes about it and
// the closing loudness line, and the dialogue lift around a renderer. Worker thread.
#include "convert/ConversionJob.h"
#include "convert/Level.h"
#include "platform/Paths.h"
#include "platform/Settings.h"

namespace sonvexa
{

float TConversionJob::SettleLevel(const TLevelScan& scan)
{
    const TLevelDecision decision = DecideLevel(scan, Level);
    LevelDecided = true;
    LevelResult = decision.Result;
    for (const std::string& line : decision.Log)
        NoteLevel(line);
    return decision.WavGain;
}

void TConversionJob::NoteLevel(const std::string& line)
{
    if (line.empty())
        return;
    LevelNotes.push_back(line);
}

void TConversionJob::ReportLevel()
{
    if (!LevelDecided)
        return;
    for (const std::string& line : LevelNotes)
        PostAddLine(LogWindow, line);
    PostAddLine(LogWindow, LoudnessLine(LevelResult));
}

TBlockRenderer& TConversionJob::Lifted(TBlockRenderer& renderer, std::unique_ptr<TBlockRenderer>& holder)
{
    if (renderer.Channels() != 6 || !(Level.DialogueDb > 0.0))
        return renderer;
    holder = std::make_unique<TCentreLiftRenderer>(renderer, DbToLinear(Level.DialogueDb));
    return *holder;
}

void TConversionJob::AddGainTags(std::vector<std::string>& args, const std::string& ext) const
{
    if (!Level.GainTags || !LevelDecided || args.empty())
        return;
    const std::vector<std::string> tags = GainTagArguments(ext, LevelResult);
    args.insert(args.end() - 1, tags.begin(), tags.end()); // before the output name
}

namespace
{
// The codec of the audio stream the decoder takes, from ffprobe's list of the source (the probe's,
// when it listed this file). "" when ffprobe is not there or tells nothing.
std::string DecodedCodec(const std::string& ffmpeg, const std::string& source, int audioStream,
                         const Mp3TagRecord& probed)
{
    if (probed.ListedFile == source)
        return DecodedCodecOf(probed.Streams, audioStream);
    TProbedStreams streams;
    try
    {
        if (!ReadStreamList(ffmpeg, source, streams))
            return {};
    }
    catch (const std::exception&)
    {
        return {};
    }
    return DecodedCodecOf(streams, audioStream);
}
} // namespace

void TConversionJob::NoteSourceLevel()
{
    const int channels =
        Mode != EConvertMode::Sofa && Tags.Channels >= 3 && Tags.Channels <= 6 ? 6 : Tags.Channels;
    SourceCodec = DecodedCodec(FFmpeg, AbsolutePath(SourceName), AudioStream, Tags);
    NoteLevel(DynamicRangeLine(Level.DynamicRange, SourceCodec));
    NoteLevel(DialogueLine(Level.DialogueDb, channels));
}

void TConversionJob::AddDecoderLevelOptions(std::vector<std::string>& args) const
{
    // An unknown codec gets the options too: decoders other than AC-3's leave them unused.
    InsertBeforeInput(args, DynamicRangeOptions(Level.DynamicRange,
                                                SourceCodec.empty() ? std::string("ac3") : SourceCodec));
}

std::string TConversionJob::LiftedSofalizer(int channels) const
{
    return JoinFilters(
        {CentreLiftFilter(channels, Level.DialogueDb), SofalizerFilter(SofaPath, SofaRadius, SofaType)});
}

} // namespace sonvexa
