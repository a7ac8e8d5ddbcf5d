#include "convert/StartJob.h"

#include "convert/ConversionJob.h"
#include "convert/StreamRoad.h"

#include <memory>

namespace sonvexa
{

namespace
{
EStreamJobKind StreamKindOf(EConvertMode mode)
{
    switch (mode)
    {
    case EConvertMode::Speaker:
        return EStreamJobKind::Speaker;
    case EConvertMode::Sofa:
        return EStreamJobKind::Sofa;
    case EConvertMode::Headphone:
        break;
    }
    return EStreamJobKind::Headphone;
}
} // namespace

std::int32_t StartConversionJob(TJobHost& host, EConvertMode mode, const std::string& source,
                                const std::string& output, const TJobSettings& settings)
{
    if (settings.StreamedRoad)
        return TConversionJob::StartThread(
            std::make_unique<TStreamConvertJob>(StreamKindOf(mode), host, source, output, settings));
    switch (mode)
    {
    case EConvertMode::Speaker:
        return TConversionJob::StartThread(
            std::make_unique<TSpeakerConversionJob>(host, source, output, settings));
    case EConvertMode::Sofa:
        return TConversionJob::StartThread(
            std::make_unique<TSofaConversionJob>(host, source, output, settings));
    case EConvertMode::Headphone:
        break;
    }
    return TConversionJob::StartThread(std::make_unique<TConversionJob>(host, source, output, settings));
}

} // namespace sonvexa
