#include "convert/StartJob.h"

#include "convert/ConvertThread.h"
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
        return THPConvertThread::StartThread(
            std::make_unique<TStreamConvertJob>(StreamKindOf(mode), host, source, output, settings));
    switch (mode)
    {
    case EConvertMode::Speaker:
        return THPConvertThread::StartThread(
            std::make_unique<TSpeakerConvertThread>(host, source, output, settings));
    case EConvertMode::Sofa:
        return THPConvertThread::StartThread(
            std::make_unique<TSofaConvertThread>(host, source, output, settings));
    case EConvertMode::Headphone:
        break;
    }
    return THPConvertThread::StartThread(std::make_unique<THPConvertThread>(host, source, output, settings));
}

} // namespace sonvexa
