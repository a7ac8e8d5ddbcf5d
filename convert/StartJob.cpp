/*
 * Builds a TConversionJob from the host, mode, paths and settings, and hands it to
 * TConversionJob::StartThread, returning its result.
 */
#include "convert/StartJob.h"

#include "convert/ConversionJob.h"

#include <memory>

namespace sonvexa
{

std::int32_t StartConversionJob(TJobHost& host, EConvertMode mode, const std::string& source,
                                const std::string& output, const TJobSettings& settings)
{
    return TConversionJob::StartThread(
        std::make_unique<TConversionJob>(host, mode, source, output, settings));
}

} // namespace sonvexa
