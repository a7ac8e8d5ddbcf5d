// The final stage: the 16-bit WAV encoded to flac, mp3 or opus with the tags (the encoder's
// command line, and the job's encoding of a finished WAV).
#include "convert/ConversionJob.h"

#include "platform/Paths.h"
#include "platform/Text.h"

#include <unistd.h>

namespace sonvexa
{

namespace
{
// Characters of a tag value: a well-formed UTF-8 sequence is one character, and so is every byte
// that is not part of one. The length rules are about characters, so a one-letter album such as
// "Ö" is left out like "O", though it takes two bytes.
std::size_t CharacterCount(const std::string& text)
{
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++count)
    {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead >= 0xF0 && lead <= 0xF4   ? 4
                                   : lead >= 0xE0 && lead <= 0xEF ? 3
                                   : lead >= 0xC2 && lead <= 0xDF ? 2
                                                                  : 1;
        bool wellFormed = length > 1 && i + length <= text.size();
        for (std::size_t k = 1; wellFormed && k < length; ++k)
            wellFormed = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        i += wellFormed ? length : 1;
    }
    return count;
}
} // namespace

std::vector<std::string> EncodeArguments(const std::string& wavName, const std::string& ext,
                                         const std::string& quality, const Mp3TagRecord& tags,
                                         const std::string& commentSuffix)
{
    std::vector<std::string> args = {
        "-analyzeduration", "400M", "-probesize", "400M", "-y", "-i", wavName, "-c:a"};
    const std::string lowExt = LowerAscii(ext);
    if (lowExt == ".flac")
        args.insert(args.end(), {"flac", "-compression_level", "10"});
    else if (lowExt == ".mp3")
    {
        args.push_back("libmp3lame");
        const std::string preset = LowerAscii(quality);
        if (preset == "insane")
            args.insert(args.end(), {"-b:a", "320k"});
        else if (preset == "extreme")
            args.insert(args.end(), {"-q:a", "0"});
        else if (preset == "medium")
            args.insert(args.end(), {"-q:a", "4"});
        else
            args.insert(args.end(), {"-q:a", "2"});
    }
    else if (lowExt == ".opus")
    {
        // The bitrate is the one free text that reaches an option value: only a whole number
        // passes; anything else is the options window's default.
        int bitrate = 0;
        const std::string rate =
            TryStrToInt(quality, bitrate) && bitrate > 0 ? std::to_string(bitrate) : "96000";
        args.insert(args.end(), {"libopus", "-b:a", rate});
    }
    else
        return {}; // nothing we know how to encode to

    // Tags as key=value: without a shell, quote characters would end up inside the tag.
    auto tag = [&args](const char* key, const std::string& value)
    {
        args.push_back("-metadata");
        args.push_back(std::string(key) + "=" + value);
    };
    if (CharacterCount(tags.Title) >= 1)
        tag("title", tags.Title);
    if (CharacterCount(tags.Artist) >= 1)
        tag("artist", tags.Artist);
    if (CharacterCount(tags.Album) >= 2)
        tag("album", tags.Album);
    if (CharacterCount(tags.Year) >= 2)
        tag("year", tags.Year);
    if (CharacterCount(tags.Genre) >= 2)
        tag("genre", tags.Genre);
    tag("comment", tags.Comment + commentSuffix);

    args.push_back(ChangeFileExt(wavName, ext));
    return args;
}

std::string TConversionJob::EncoderCommentSuffix() const
{
    return Mode == EConvertMode::Speaker ? std::string() : std::string(", audiofile for HeadPhone");
}

void TConversionJob::EncodeStage(std::string WavName, std::string CommentSuffix)
{
    EncodeSucceeded = false;
    if (Code > 0)
        return;
    if (Mode == EConvertMode::Speaker)
        CommentSuffix.clear(); // speaker results carry no headphone remark
    const std::string ext = ExtractFileExt(OutputName);
    const std::string encodedName = ChangeFileExt(WavName, ext);
    const std::string lowExt = LowerAscii(ext);
    if (lowExt != ".flac" && lowExt != ".mp3" && lowExt != ".opus")
    {
        Fail(ErrEncodeFailed,
             "Cannot encode to " + (ext.empty() ? std::string("a name without extension") : ext));
        return;
    }
    if (WouldTouchSource(encodedName) || !ResultNameUsable(encodedName))
        return;
    // An older result of the same name is not deleted first: the new one replaces it in one step
    // when it is complete, so a failure leaves it as it was, and a second writer of the name
    // cannot delete this job's result.
    // The stage-by-stage road waits before encoding as it always has; the streamed one encodes the
    // WAV it has just published.
    if (DescribedRoad)
        Pause(Host.Timing.PauseBeforeEncodeMs);
    if (!WaitForFile(WavName))
        return;
    std::string partName;
    TFileStream part = CreateResultTemp(encodedName, partName);
    if (!part.IsOpen())
        return;
    part.Close(); // ffmpeg writes it ("-y" keeps the file and its mode)
    std::vector<std::string> args = EncodeArguments(AbsolutePath(WavName), ext, Quality, Tags, CommentSuffix);
    args.back() = partName;
    AddGainTags(args, ext);
    if (!RunFFmpeg(args, "Convert to flac, mp3 or opus " + WavName, ErrEncodeFailed,
                   "encoding " + encodedName))
        return;
    if (EncodedFileUsable(partName, encodedName))
        EncodeSucceeded = PublishResult(partName, encodedName);
}

bool TConversionJob::EncodedFileUsable(const std::string& partName, const std::string& encodedName)
{
    // ffmpeg may end with 0 and still leave no usable file: the result must hold audio.
    Mp3TagRecord check;
    bool usable = false;
    try
    {
        usable = TFileStream::OpenRead(partName).Size() > 0 && ProbeMediaFile(partName, check, false, false);
    }
    catch (const std::exception&)
    {
    }
    if (!usable)
        FailFirst(ErrEncodeFailed, "Encoding to " + encodedName + " gave no usable file");
    return usable;
}

} // namespace sonvexa
