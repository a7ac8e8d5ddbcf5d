#include "cli/CliOptions.h"

#include "app/Mp3TagScherm.h"
#include "cli/Extract.h"
#include "convert/ConvertThread.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace sonvexa
{
namespace
{

} // namespace

std::string CliUsage()
{
    return "Usage: sonvexa-convert [options] INPUT...\n"
           "       sonvexa-convert --probe FILE...\n"
           "       sonvexa-convert --list-tracks FILE | --list-tracks --dvd LOCATION\n"
           "       sonvexa-convert --extract N -o OUT FILE | --extract N -o OUT --dvd LOCATION\n"
           "Turns 2- to 6-channel audio into binaural stereo for headphones (default), folds it to\n"
           "stereo for loudspeakers (--speaker), or runs ffmpeg's sofalizer (--sofa FILE).\n"
           "\n"
           "  --speaker              speaker fold-down instead of headphone rendering\n"
           "  --sofa FILE            sofalizer with this SOFA file\n"
           "  --radius R             sofalizer radius, 0 to 3 (default 1)\n"
           "  --type freq|time       sofalizer processing type (default freq)\n"
           "  -o, --output OUTPUT    one input: exactly this file; several: folder and type of this name\n"
           "                         (the extension picks wav, flac, mp3 or opus; default: flac beside\n"
           "                         each input)\n"
           "  -r, --hrtf FILE        HRTF parameter set (default ~/default.hrtf, else the built-in set)\n"
           "  -m, --multi N          conversions at once, 1 to 8 (default: processors - 2)\n"
           "  --force-44100          decode at 44100 Hz whatever the source rate\n"
           "  --keep-wav             keep the intermediate WAV after encoding\n"
           "  --described-road       decode to temporary files and render from them, stage after stage\n"
           "                         (the desktop program's way; slower, needs much temporary space)\n"
           "  --preset P             mp3 preset: medium, standard (default), extreme, insane\n"
           "  --opus-bitrate N       opus bitrate in b/s, 40000 to 320000 (default 96000)\n"
           "  --title, --artist, --album, --year TEXT   tags (one input only)\n"
           "  --probe                print what the probe finds in each FILE and stop\n"
           "  --version              print the version and stop\n"
           "  -h, --help             this text\n"
           "\n"
           "Extracting audio tracks (as the desktop program's extraction windows do):\n"
           "  --list-tracks FILE            list the audio streams of a media file, one a line:\n"
           "                                its number, a tab, ffmpeg's line about the stream\n"
           "  --list-tracks --dvd LOCATION  list every title's audio tracks of a DVD (a drive such\n"
           "                                as /dev/sr0, an image file or a mounted folder; empty:\n"
           "                                the first drive), read with mplayer\n"
           "  --extract N -o OUT FILE       write entry N of the list into OUT: dts, ac3, aac, opus,\n"
           "                                mlp, mp2, flac, mp3 and wav streams are copied, others\n"
           "                                are decoded to WAV (OUT without extension gets the\n"
           "                                format's); an existing OUT is replaced\n"
           "  --extract N -o OUT --dvd LOCATION\n"
           "                                rip DVD entry N: an entry naming dts, ac3, mp2 or mlp\n"
           "                                is dumped as it is, others (lpcm, mpeg1, ...) are\n"
           "                                decoded to WAV\n"
           "  Exit status of both: 0 when entries were listed or a complete, non-empty result was\n"
           "  written; 1 when the source cannot be read, nothing is listed, or the extraction\n"
           "  failed or was interrupted (Ctrl-C); 2 for a wrong command line, an entry number\n"
           "  that is not in the list, or ffmpeg/mplayer missing beside the program.\n";
}

std::string ParseCliArguments(const std::vector<std::string>& args, TCliOptions& options)
{
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i)
    {
        const std::string& arg = args[i];
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-")
        {
            options.Inputs.push_back(arg);
            continue;
        }
        if (arg == "--")
        {
            optionsEnded = true;
            continue;
        }
        std::string name = arg;
        std::string value;
        bool hasInlineValue = false;
        if (arg.rfind("--", 0) == 0)
        {
            const size_t eq = arg.find('=');
            if (eq != std::string::npos)
            {
                name = arg.substr(0, eq);
                value = arg.substr(eq + 1);
                hasInlineValue = true;
            }
        }
        auto takeValue = [&](std::string& target) -> std::string
        {
            if (hasInlineValue)
            {
                target = value;
                return {};
            }
            if (i + 1 >= args.size())
                return "Option " + name + " needs a value";
            target = args[++i];
            return {};
        };
        auto flag = [&](bool& target) -> std::string
        {
            if (hasInlineValue)
                return "Option " + name + " takes no value";
            target = true;
            return {};
        };
        std::string error;
        std::string text;
        if (name == "-h" || name == "--help")
            error = flag(options.Help);
        else if (name == "--version")
            error = flag(options.Version);
        else if (name == "--speaker")
        {
            bool on = false;
            error = flag(on);
            options.Mode = ConvertModeSpeaker;
        }
        else if (name == "--sofa")
        {
            error = takeValue(options.SofaFile);
            options.Mode = ConvertModeSofa;
        }
        else if (name == "--radius")
        {
            error = takeValue(text);
            options.SofaRadius = NormaliseSofaRadius(text);
        }
        else if (name == "--type")
        {
            error = takeValue(text);
            if (error.empty() && text != "freq" && text != "time")
                error = "--type takes freq or time, not \"" + text + "\"";
            options.SofaType = text;
        }
        else if (name == "-o" || name == "--output")
            error = takeValue(options.Output);
        else if (name == "-r" || name == "--hrtf")
            error = takeValue(options.HrtfFile);
        else if (name == "-m" || name == "--multi")
        {
            error = takeValue(text);
            options.MaxJobs = MaxJobsFromOption(text);
        }
        else if (name == "--force-44100")
            error = flag(options.Force44100);
        else if (name == "--keep-wav")
            error = flag(options.KeepWav);
        else if (name == "--described-road")
            error = flag(options.DescribedRoad);
        else if (name == "--preset")
        {
            error = takeValue(text);
            if (error.empty() && text != "medium" && text != "standard" && text != "extreme" &&
                text != "insane")
                error = "--preset takes medium, standard, extreme or insane, not \"" + text + "\"";
            options.Preset = text;
        }
        else if (name == "--opus-bitrate")
        {
            error = takeValue(text);
            options.OpusBitrate = ClampOpusBitrate(text);
        }
        else if (name == "--title")
            error = takeValue(options.Title), options.HasTitle = true;
        else if (name == "--artist")
            error = takeValue(options.Artist), options.HasArtist = true;
        else if (name == "--album")
            error = takeValue(options.Album), options.HasAlbum = true;
        else if (name == "--year")
            error = takeValue(options.Year), options.HasYear = true;
        else if (name == "--probe")
            error = flag(options.Probe);
        else if (name == "--list-tracks")
            error = flag(options.ListTracks);
        else if (name == "--extract")
        {
            error = takeValue(text);
            if (error.empty() && (!TryStrToInt(text, options.ExtractEntry) || options.ExtractEntry < 1))
                error = "--extract takes an entry number (1, 2, ...), not \"" + text + "\"";
        }
        else if (name == "--dvd")
            error = takeValue(options.DvdLocation), options.Dvd = true;
        else
            error = "Unknown option " + arg;
        if (!error.empty())
            return error;
    }
    if (options.Help || options.Version)
        return {};
    if (IsExtractionCommand(options))
        return CheckExtractionOptions(options);
    if (options.Inputs.empty())
        return "No input file given";
    const bool anyTag = options.HasTitle || options.HasArtist || options.HasAlbum || options.HasYear;
    if (anyTag && options.Inputs.size() > 1)
        return "--title, --artist, --album and --year apply to one input only";
    if (options.Mode == ConvertModeSofa && !options.Probe)
    {
        if (!SameTextAscii(ExtractFileExt(options.SofaFile), ".sofa") || !FileExists(options.SofaFile))
            return "To Sofalize first Select Sofa File: \"" + options.SofaFile +
                   "\" is no existing .sofa file";
    }
    return {};
}

std::vector<TPlannedJob> PlanOutputs(const TCliOptions& options)
{
    std::vector<TPlannedJob> plan;
    const bool several = options.Inputs.size() > 1;
    std::string outDir;
    std::string outExt = ".flac";
    bool outputError = false;
    if (!options.Output.empty())
    {
        const std::string output = AbsolutePath(options.Output);
        if (several && DirectoryExists(output))
            outDir = output;
        else
        {
            outExt = ExtractFileExt(ExtractFileName(output));
            outDir = ExtractFilePath(output);
            outputError = !IsSupportedOutputExt(outExt);
        }
        while (outDir.size() > 1 && outDir.back() == '/')
            outDir.pop_back();
    }
    TBatchOutputNames taken;
    for (const std::string& input : options.Inputs)
    {
        TPlannedJob job;
        job.Input = AbsolutePath(input);
        if (outputError)
            job.Error = "Unsupported output filename, filename with point?";
        else if (!options.Output.empty() && !several)
            job.Output = AbsolutePath(options.Output);
        else
        {
            const std::string dir = options.Output.empty() ? ExtractFilePath(job.Input) : outDir + "/";
            job.Output = BatchOutputName(job.Input, dir.substr(0, dir.size() - 1), outExt, options.Mode);
        }
        if (job.Error.empty())
        {
            // Two inputs of one batch must never write the same result (or the same WAV).
            const std::string reserved = taken.Reserve(job.Output);
            job.Renamed = reserved != job.Output;
            job.Output = reserved;
        }
        plan.push_back(job);
    }
    return plan;
}

} // namespace sonvexa
