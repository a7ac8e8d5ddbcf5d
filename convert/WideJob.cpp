// The jobs' rendering of sources of seven or eight channels (worker thread): the layout the probe
// found and the renderer each mode makes for it.
#include "convert/ConversionJob.h"
#include "convert/WideRender.h"

namespace sonvexa
{

const TWideLayout* TConversionJob::WideSource() const
{
    return Tags.Channels > 6 ? FindWideLayout(Tags.Layout) : nullptr;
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

} // namespace sonvexa
