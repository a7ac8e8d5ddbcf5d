/*
 * Turns a batch request into one planned file per input, in input order. The output folder and
 * extension are worked out once; then each input gets its result name, which is reserved against
 * the results of earlier inputs, its WAV name and any refusal. The one TBatchOutputNames lives
 * through the whole loop, so a later input with a clashing name gets "_2", "_3", and so on.
 */
#include "convert/BatchPlan.h"

#include "convert/BatchRules.h"
#include "platform/Paths.h"
#include "platform/Text.h"

#include <unistd.h>

namespace sonvexa
{

std::vector<TPlannedFile> PlanBatch(const TBatchRequest& request)
{
    const bool several = request.Inputs.size() > 1;
    std::string outDir;
    std::string outExt = ".flac";
    if (!request.Output.empty())
    {
        // With several inputs, an existing folder only receives the outputs and the extension
        // stays ".flac". Otherwise the name gives both, e.g. "/out/x.mp3" gives folder "/out/" and
        // ".mp3".
        if (several && DirectoryExists(request.Output))
            outDir = request.Output;
        else
        {
            outExt = ExtractFileExt(ExtractFileName(request.Output));
            outDir = ExtractFilePath(request.Output);
        }
        // Trailing slashes are dropped, but a lone "/" stays, so the root folder still works.
        while (outDir.size() > 1 && outDir.back() == '/')
            outDir.pop_back();
    }
    const bool outputUsable = IsSupportedOutputExt(outExt);

    std::vector<TPlannedFile> plan;
    TBatchOutputNames taken;
    for (const std::string& input : request.Inputs)
    {
        TPlannedFile file;
        file.Input = input;
        if (!outputUsable)
        {
            // An unsupported extension refuses every input before any name is made or reserved, so
            // Output stays "".
            file.Refusal = UnsupportedOutputRefusal;
            plan.push_back(file);
            continue;
        }
        if (!request.Output.empty() && !several)
            file.Output =
                request.ExactSingleOutput ? request.Output : ApplyModeSuffix(request.Mode, request.Output);
        else
        {
            // Inputs come with their absolute path, so their folder is never empty.
            const std::string dir = request.Output.empty() ? ExtractFilePath(input) : outDir + "/";
            // dir ends in '/', which is cut off because BatchOutputName adds its own.
            file.Output = BatchOutputName(input, dir.substr(0, dir.size() - 1), outExt, request.Mode);
        }
        // Two inputs of one batch must never write the same result (or the same WAV).
        const std::string reserved = taken.Reserve(file.Output);
        file.Renamed = reserved != file.Output;
        file.Output = reserved;
        file.WavName = ChangeFileExt(file.Output, ".wav");
        if (!FileExists(input) || ::access(input.c_str(), R_OK) != 0)
            file.Refusal = MissingInputRefusal;
        else
            file.Refusal = RefuseJobBeforeStart(input, file.Output);
        plan.push_back(file);
    }
    return plan;
}

} // namespace sonvexa
