// The jobs' rendering of sources of seven or eight channels (worker thread): the layout the probe
// found, the renderer each kind of job makes for it, and the stage on the stage-by-stage road.
#include "convert/ConversionJob.h"
#include "convert/WideRender.h"

namespace sonvexa
{

const TWideLayout* TConversionJob::WideSource() const
{
    return Tags.Channels > 6 ? FindWideLayout(Tags.Layout) : nullptr;
}

std::unique_ptr<TBlockRenderer> TConversionJob::MakeWideRenderer(const TWideLayout& layout, std::string& caption)
{
    return MakeWideHeadphoneRenderer(layout, caption);
}

std::unique_ptr<TBlockRenderer> TSpeakerConversionJob::MakeWideRenderer(const TWideLayout& layout,
                                                                        std::string& caption)
{
    return MakeWideSpeakerRenderer(layout, caption);
}

std::unique_ptr<TBlockRenderer> TConversionJob::MakeWideHeadphoneRenderer(const TWideLayout& layout,
                                                                          std::string& caption)
{
    caption = "Convert " + std::string(layout.Name) + " audiofile to Headphone audiofile " + SourceName;
    if (!RenderSetUpUsable())
        return nullptr;
    const TWideHeadphoneFilters filters = WideHeadphoneFilters(JobHRTF, WavRate, DelayFront, DelayBack);
    FrontDelaySamples = filters.FrontDelay;
    SideDelaySamples = filters.SideDelay;
    return sonvexa::MakeWideHeadphoneRenderer(layout, filters);
}

std::unique_ptr<TBlockRenderer> TConversionJob::MakeWideSpeakerRenderer(const TWideLayout& layout,
                                                                        std::string& caption)
{
    caption = "Convert " + std::string(layout.Name) + " audiofile to Speaker audiofile " + SourceName;
    if (!RenderSetUpUsable())
        return nullptr;
    return sonvexa::MakeWideSpeakerRenderer(layout, ImpulseOf(&THrtfSet::SpeakerCurve));
}

void TConversionJob::ConvertWide(std::string InName, std::string OutName)
{
    if (ErrorCode > 0)
        return;
    const TWideLayout* layout = WideSource();
    if (layout == nullptr || static_cast<int>(layout->Speakers.size()) != WavChannels)
    {
        Fail(ErrDecodedNotFloatWav,
             "The decoded file does not hold the " + Tags.Layout + " layout it should");
        return;
    }
    TFileStream in = OpenWithRetry(InName);
    if (!in.IsOpen())
        return;
    std::string caption;
    std::unique_ptr<TBlockRenderer> renderer = MakeWideRenderer(*layout, caption);
    if (!renderer)
        return;
    AnnounceStage(caption);
    RenderToRaw(in, OutName, *renderer);
}

} // namespace sonvexa
