/*
 * Small rules shared by the batch code: the job count from an option, the clamped SOFA radius, the
 * mode's comment and file suffix, the accepted output extensions, unique output names and the
 * checks made before a job starts. All are standalone functions except TBatchOutputNames::Reserve,
 * whose set of used names persists across calls.
 */
#include "convert/BatchRules.h"

#include "platform/Paths.h"
#include "platform/Text.h"

#include <algorithm>

namespace sonvexa
{

int MaxJobsFromOption(const std::optional<std::string>& multi)
{
    int value = 0;
    // A missing or unparsable option gives 0, which JobLimit reads as no limit given. A number is
    // clamped to 1..8, so "0" becomes 1 and "20" becomes 8.
    if (!multi || !TryStrToInt(*multi, value))
        return 0;
    return std::clamp(value, 1, 8);
}

int JobLimit(int maxJobs, int processors)
{
    if (maxJobs != 0)
        return maxJobs;
    // With no explicit limit, two processors are left free: 8 processors give 6 jobs, and 2 or
    // fewer give 1.
    return std::max(processors - 2, 1);
}

std::string NormaliseSofaRadius(const std::string& text)
{
    double parsed = 0.0;
    // The radius is a 32-bit float; its bounds are compared in that precision too.
    float radius = TryStrToFloat(text, parsed) ? ToFloat32(parsed) : 1.0f;
    // Unparsable text counts as 1.0. Values are held within 1e-20..3, e.g. "5" gives 3 and "0"
    // gives 1e-20.
    if (radius < 1e-20f)
        radius = 1e-20f;
    if (radius > 3.0f)
        radius = 3.0f;
    return FloatToStrG(static_cast<double>(radius));
}

std::string CommentForMode(EConvertMode mode)
{
    // Kept letter for letter.
    if (mode == ConvertModeSofa)
        return "Sonvexa by Mervald, Sofa=sofalizer from ffmpeg";
    return "Sonvexa,Trenmoil by Mervald";
}

std::string ApplyModeSuffix(EConvertMode mode, const std::string& fileName)
{
    if (mode == ConvertModeHeadphone)
        return AddHPSuffix(fileName);
    if (mode == ConvertModeSofa)
        return AddSofaSuffix(fileName);
    return fileName;
}

bool IsSupportedOutputExt(const std::string& ext)
{
    for (const char* known : {".mp3", ".flac", ".opus", ".wav"})
        if (SameTextAscii(ext, known))
            return true;
    return false;
}

std::string BatchOutputName(const std::string& file, const std::string& outDir, const std::string& outExt,
                            EConvertMode mode)
{
    // The extension is changed first, so the mode's suffix is added to the name with its new
    // extension.
    return ApplyModeSuffix(mode, ChangeFileExt(outDir + "/" + ExtractFileName(file), outExt));
}

std::string TBatchOutputNames::Reserve(const std::string& outputName)
{
    std::string candidate = outputName;
    const std::string ext = ExtractFileExt(outputName);
    const std::string base = outputName.substr(0, outputName.size() - ext.size());
    // The base keeps its folder, e.g. "/a/x.flac" already used gives "/a/x_2.flac", then
    // "/a/x_3.flac".
    for (int n = 2; Used.count(candidate) != 0; ++n)
        candidate = base + "_" + std::to_string(n) + ext;
    Used.insert(candidate);
    return candidate;
}

std::string RefuseJobBeforeStart(const std::string& input, const std::string& output)
{
    std::string folder = ExtractFilePath(output);
    if (folder.empty())
        folder = "./";
    if (!CanCreateFilesIn(folder))
        // Found out now, not after the job's file operations have retried for minutes.
        return "Cannot write into the folder \"" + folder + "\"";
    // Only an existing output can be the same file as the source.
    if (FileExists(output) && SameFile(input, output))
        return "The result \"" + output + "\" would replace the source file";
    // A WAV output is its own intermediate, so it needs no separate WAV check.
    if (!SameTextAscii(ExtractFileExt(output), ".wav"))
    {
        const std::string wavName = ChangeFileExt(output, ".wav");
        if (FileExists(wavName) && SameFile(input, wavName))
            return "The intermediate WAV \"" + wavName + "\" would replace the source file";
        if (FileExists(wavName))
            // The job would overwrite it and delete it after encoding.
            return "The intermediate WAV \"" + wavName + "\" exists already and would be overwritten";
    }
    return std::string();
}

} // namespace sonvexa
