/*
 * Holds the main window's rules that need no window: reading the command line, choosing the save
 * format, loading an HRTF file with a fallback, proposing an output name, wording job failures and
 * Break confirmations, and sorting dropped files and URI lists. Each function works only from its
 * arguments and the file system, so the GTK code calls them at the point where each decision is
 * made.
 */
#include "app/MainWindowRules.h"

#include "convert/ConversionJob.h"
#include "convert/JobHost.h"
#include "convert/StartJob.h"
#include "platform/Paths.h"
#include "platform/Text.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <unistd.h>

namespace sonvexa
{
namespace
{

// Pairs an option's short and long spelling with the member it fills, so ParseCommandLine handles
// all four options by one loop through the member pointer.
struct TOptionName
{
    const char* Short;
    const char* Long;
    std::optional<std::string> TCommandLineOptions::*Field;
};

constexpr TOptionName OptionNames[] = {
    {"-f", "--format", &TCommandLineOptions::Format},
    {"-m", "--multi", &TCommandLineOptions::Multi},
    {"-s", "--sofa", &TCommandLineOptions::Sofa},
    {"-r", "--hrtf", &TCommandLineOptions::Hrtf},
};

// Cuts off the extension ExtractFileExt reports, so "dir/song.flac" gives "dir/song" and a name
// without one comes back whole.
std::string WithoutExt(const std::string& fileName)
{
    const std::string ext = ExtractFileExt(fileName);
    return fileName.substr(0, fileName.size() - ext.size());
}

// Keeps empty pieces: "a\n\nb" gives "a", "", "b"; a trailing separator adds one empty piece, and
// empty text gives a single empty piece.
std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    while (true)
    {
        const std::string::size_type at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            return parts;
        start = at + 1;
    }
}

} // namespace

// Arguments are read left to right, and a repeated option overwrites the earlier value. Anything
// after "--" is a file even when it starts with '-'. The two switches are tested without skipping
// the rest, but since they start with '-' they never become files. Unknown dash arguments and
// empty arguments are dropped.
TCommandLineOptions ParseCommandLine(const std::vector<std::string>& args)
{
    TCommandLineOptions options;
    bool onlyFiles = false;
    for (std::size_t i = 0; i < args.size(); ++i)
    {
        const std::string& arg = args[i];
        if (onlyFiles)
        {
            options.Files.push_back(arg);
            continue;
        }
        if (arg == "--")
        {
            onlyFiles = true;
            continue;
        }
        if (arg == "--described-road")
            options.DescribedRoad = true;
        if (arg == "--accept-short")
            options.AcceptShort = true;
        bool option = false;
        for (const TOptionName& name : OptionNames)
        {
            const std::string longPrefix = std::string(name.Long) + "=";
            if (arg == name.Short)
            {
                // The short form always takes the next argument as its value, even one starting
                // with '-': "-f -m" makes "-m" the format. At the end of the list the value is
                // empty rather than absent.
                options.*name.Field = i + 1 < args.size() ? args[++i] : std::string();
                option = true;
                break;
            }
            if (arg.compare(0, longPrefix.size(), longPrefix) == 0)
            {
                options.*name.Field = arg.substr(longPrefix.size());
                option = true;
                break;
            }
            if (arg == name.Long)
            {
                // A long option without "=" carries no value. "--format mp3" meant one, though: the
                // word after it is not taken for a file to convert.
                options.*name.Field = std::string();
                // Only a following word that does not start with '-' is swallowed, so "--format
                // --sofa=x" still reads the sofa option.
                if (i + 1 < args.size() && !args[i + 1].empty() && args[i + 1][0] != '-')
                    ++i;
                option = true;
                break;
            }
        }
        if (!option && !arg.empty() && arg[0] != '-')
            options.Files.push_back(arg);
    }
    return options;
}

// Compares without regard to case; an absent, empty or unknown format gives flac with its number
// 3.
TSaveFormat SaveFormatForOption(const std::optional<std::string>& format)
{
    if (format)
    {
        if (SameTextAscii(*format, "wav"))
            return {"wav", 1};
        if (SameTextAscii(*format, "mp3"))
            return {"mp3", 2};
        if (SameTextAscii(*format, "opus"))
            return {"opus", 4};
    }
    return {"flac", 3};
}

bool IsUsableOptionFile(const std::string& path, const std::string& ext)
{
    return SameTextAscii(ExtractFileExt(path), ext) && FileExists(path);
}

// The header check runs before the full parse and accepts a CRLF first line. errno is cleared
// first so that only an error raised by opening or reading is quoted. Every failure, including an
// exception from the parse, returns the built-in set and puts its name in `problem`, which is
// otherwise left empty.
THrtfSet LoadHrtfOrBuiltIn(const std::string& path, std::string& problem)
{
    problem.clear();
    std::string why;
    errno = 0;
    std::ifstream file(path, std::ios::binary);
    std::string firstLine;
    if (!file || !std::getline(file, firstLine))
        why = std::string("it cannot be read") +
              (errno != 0 ? std::string(" (") + std::strerror(errno) + ")" : "");
    else
    {
        if (!firstLine.empty() && firstLine.back() == '\r')
            firstLine.pop_back();
        if (firstLine != HRTFFileHeader)
            why = "it is not an HRTF file (its first line is not \"" + std::string(HRTFFileHeader) + "\")";
    }
    if (why.empty())
    {
        try
        {
            return THrtfSet::CreateFromFile(path);
        }
        catch (const std::exception& e)
        {
            why = e.what();
        }
    }
    THrtfSet builtIn = THrtfSet::CreateFromFile("");
    problem =
        "Cannot load \"" + path + "\": " + why + ". The built-in HRTF \"" + builtIn.Name + "\" is used.";
    return builtIn;
}

// The mode's suffix is applied to the first input's path. One input proposes that name without its
// extension in the input's folder; several propose "AutoCreatedFilename" there. An empty list
// gives an empty proposal.
TSaveProposal ProposeOutputName(const std::vector<std::string>& files, EConvertMode mode)
{
    TSaveProposal proposal;
    if (files.empty())
        return proposal;
    const std::string name = ApplyModeSuffix(mode, files.front());
    proposal.Directory = ExtractFilePath(name);
    proposal.FileName = files.size() == 1 ? WithoutExt(ExtractFileName(name)) : "AutoCreatedFilename";
    return proposal;
}

std::string RefuseSofaFile(const std::string& sofaPath)
{
    if (sofaPath.empty() || !FileExists(sofaPath))
        return "The SOFA file \"" + sofaPath + "\" does not exist";
    return std::string();
}

// Empty when a result was made. ErrStopped is tested before any other code so that a Break reads
// the same whatever step it stopped. A Break with no error code is still reported as a Break, and
// only then does the generic text apply.
std::string JobFailureText(const TJobOutcome& outcome)
{
    if (outcome.ResultMade)
        return std::string();
    const std::string step = outcome.FailedStep.empty() ? std::string() : " (" + outcome.FailedStep + ")";
    // Break stopped the job (the step only says "Stopped by Break while ..." again).
    if (outcome.ErrorCode == ErrStopped)
        return "stopped by Break";
    if (outcome.ErrorCode > 0)
        return ErrorCodeText(outcome.ErrorCode) + step +
               (outcome.BreakPressed ? "; Break was pressed as well" : std::string());
    if (outcome.BreakPressed)
        return "stopped by Break";
    return "no result was written" + step;
}

// The folder test comes before the existence test so that a folder gets its own reason. Input
// order is kept, and accepted files are made absolute.
TGivenFiles SortGivenFiles(const std::vector<std::string>& files, bool (*supported)(const std::string&))
{
    TGivenFiles given;
    for (const std::string& file : files)
    {
        if (DirectoryExists(file))
            given.Refused.push_back(file + ": a folder, not a file");
        else if (!FileExists(file))
            given.Refused.push_back(file + ": does not exist");
        else if (!supported(file))
            given.Refused.push_back(file + ": not a type this program converts");
        else
            given.Accepted.push_back(AbsolutePath(file));
    }
    return given;
}

std::string RefusedFilesMessage(const TGivenFiles& given)
{
    if (given.Refused.empty())
        return std::string();
    // The heading depends on whether anything was accepted, so "Nothing can be converted:" appears
    // only when every file is refused.
    std::string text = given.Accepted.empty() ? "Nothing can be converted:"
                                              : (given.Refused.size() == 1 ? "This file is left out:"
                                                                           : "These files are left out:");
    for (const std::string& line : given.Refused)
        text += "\n" + line;
    return text;
}

namespace
{
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// "file:///a%20b" and "file://localhost/a%20b" give "/a b"; anything else gives "".
std::string LocalPathOfUri(const std::string& uri)
{
    std::string rest;
    for (const char* prefix : {"file://localhost/", "file:///"})
    {
        const std::string p(prefix);
        if (uri.size() > p.size() && uri.compare(0, p.size(), p) == 0)
        {
            rest = "/" + uri.substr(p.size());
            break;
        }
    }
    if (rest.empty())
        return std::string();
    std::string path;
    for (std::size_t i = 0; i < rest.size(); ++i)
    {
        if (rest[i] != '%')
        {
            path += rest[i];
            continue;
        }
        // A '%' without two hex digits after it, such as a trailing "%2", makes the whole URI
        // unusable rather than being kept as written.
        const int high = i + 2 < rest.size() ? HexValue(rest[i + 1]) : -1;
        const int low = high < 0 ? -1 : HexValue(rest[i + 2]);
        if (low < 0)
            return std::string(); // not a well-formed URI
        const char byte = static_cast<char>(high * 16 + low);
        if (byte == '\0')
            return std::string(); // a path never holds one
        path += byte;
        i += 2;
    }
    return path;
}
} // namespace

// Comment lines starting with '#' and blank lines are skipped, and CR is stripped. A line that is
// not a local file URI is kept verbatim, so a plain path passes through unchanged.
std::vector<std::string> FilesFromUriList(const std::string& uriList)
{
    std::vector<std::string> files;
    for (std::string line : Split(uriList, '\n'))
    {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        const std::string path = LocalPathOfUri(line);
        files.push_back(path.empty() ? line : path);
    }
    return files;
}

// Two to eight channels reach the last text only when the file was unusable for another reason.
std::string SkipReason(int channels)
{
    if (channels < 1)
        return "no usable audio";
    if (channels == 1)
        return "mono (one channel); only 2 to 8 channels are converted";
    if (channels > 8)
        return std::to_string(channels) + " channels are not supported";
    return "no usable audio (no sample rate could be read)";
}

// A WAV output is the result itself, so no kept WAV is reported for it. For "x.flac" this returns
// "x.wav" only if that file exists.
std::string KeptWavOf(const std::string& outputName)
{
    if (outputName.empty() || SameTextAscii(ExtractFileExt(outputName), ".wav"))
        return std::string();
    const std::string wav = ChangeFileExt(outputName, ".wav");
    return FileExists(wav) ? wav : std::string();
}

// Applies only to a Break with no result, and only when the code is zero or ErrStopped; any other
// error is reported by JobFailureText instead.
std::string BreakConfirmation(const TJobOutcome& outcome, const std::string& keptWav)
{
    if (outcome.ResultMade || !outcome.BreakPressed ||
        (outcome.ErrorCode != 0 && outcome.ErrorCode != ErrStopped))
        return std::string();
    return "stopped by Break; " + (keptWav.empty() ? std::string("no result was kept")
                                                   : "the finished WAV " + keptWav + " was kept");
}

// Zero or a negative count gives an empty text; one gives the singular form.
std::string RunningConversionsText(int runningJobs)
{
    if (runningJobs <= 0)
        return std::string();
    return std::to_string(runningJobs) + (runningJobs == 1 ? " conversion running" : " conversions running");
}

} // namespace sonvexa
