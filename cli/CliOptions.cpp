/*
 * Turns the converter's argument list into a TCliOptions and plans where each job's results go.
 * Each argument is either an input or an option. An option is found by name in one of three
 * tables: switches, plain text values, or values that a small function checks or converts. After
 * the last argument, whole-line checks reject combinations that no single option can see. The
 * planning functions then turn the parsed inputs and -o into absolute output names, each with its
 * refusal reason. PlanFilmOutputs builds on PlanOutputs for inputs that turn out to have no video.
 */
#include "cli/CliOptions.h"

#include "convert/BatchPlan.h"

#include "cli/Extract.h"
#include "convert/EncodingOptions.h"
#include "convert/Level.h"
#include "convert/StartJob.h"
#include "platform/Paths.h"
#include "platform/Text.h"

#include <algorithm>

namespace sonvexa
{

namespace
{
std::string UsageHeader()
{
    return "Usage: sonvexa-convert [options] INPUT...\n"
           "       sonvexa-convert --probe FILE...\n"
           "       sonvexa-convert --measure-only FILE...\n"
           "       sonvexa-convert --list-tracks FILE | --list-tracks --dvd LOCATION\n"
           "       sonvexa-convert --extract N -o OUT FILE | --extract N -o OUT --dvd LOCATION\n"
           "Turns 2- to 6-channel audio into binaural stereo for headphones (default), folds it to\n"
           "stereo for loudspeakers (--speaker), or runs ffmpeg's sofalizer (--sofa FILE).\n"
           "\n";
}

std::string UsageConversion()
{
    return "  --speaker              speaker fold-down instead of headphone rendering\n"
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
           "                         (slower, needs much temporary space; the same results)\n"
           "  --accept-short         keep the result of a source that ends well before the length it\n"
           "                         announces (cut short or damaged) instead of failing\n"
           "  --preset P             mp3 preset: medium, standard (default), extreme, insane\n"
           "  --opus-bitrate N       opus bitrate in b/s, 40000 to 320000 (default 96000)\n"
           "  --title, --artist, --album, --year TEXT   tags (one input only)\n"
           "  --audio-stream N       convert the source's audio stream N (0 is the first; default:\n"
           "                         the one ffmpeg picks, with --add-to-film the first)\n";
}

std::string UsageLevel()
{
    return "  --loudness[=LUFS]      normalise each result to this integrated loudness (-16, -18, -20,\n"
           "                         -23 or any number from -50 to -5; --loudness alone: -16) instead\n"
           "                         of bringing its highest sample to full scale; one gain per file\n"
           "  --true-peak DB         with --loudness: the highest true peak allowed, -12 to 0 dBTP\n"
           "                         (default -1); a file whose peaks stop it short of the target is\n"
           "                         named in its log\n"
           "  --dialogue DB          raise the centre channel of 5.1 sources by 0 to 12 dB before\n"
           "                         rendering (3 or 6 are common)\n"
           "  --drc mastered|night   dynamic range of AC-3 and E-AC-3 sources: as mastered (the\n"
           "                         decoder's compression off) or night (its full compression);\n"
           "                         default: ffmpeg's decoder default\n"
           "  Every result's line ends with its loudness, range and true peak; encoded results carry\n"
           "  ReplayGain 2.0 tags (flac, mp3) or R128_TRACK_GAIN (opus).\n"
           "  --measure-only         print the loudness line of each FILE and stop\n";
}

std::string UsageFilm()
{
    return "  --add-to-film          make a copy of each film with the converted track added: every\n"
           "                         stream of the source copied without re-encoding (video, audio,\n"
           "                         subtitles, chapters, attachments) plus the new track, with the\n"
           "                         language of the converted one, as the default audio track\n"
           "                         (default output: NAME.headphones.mkv beside each input; inputs\n"
           "                         without video are converted as without this option)\n"
           "  --film-format mkv|mp4  the copy's container (default mkv, or -o's extension); mp4 takes\n"
           "                         opus or aac, turns text subtitles into mov_text and leaves picture\n"
           "                         subtitles and attachments out, saying so before it starts\n"
           "  --track-codec opus|flac|aac|ac3   the new track's codec (default opus)\n"
           "  --track-title TEXT     the new track's title (default \"Headphones (binaural)\", \"Stereo\n"
           "                         (speaker)\" or \"Headphones (SOFA: FILE)\" by mode)\n"
           "  --probe                print what the probe finds in each FILE and stop\n"
           "  --version              print the version and stop\n"
           "  -h, --help             this text\n"
           "\n";
}

std::string UsageExtraction()
{
    return "Extracting audio tracks (as the desktop program's extraction windows do):\n"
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
} // namespace

// The help text is the sections joined in this order; the header and film sections end in a blank
// line that separates them from what follows.
std::string CliUsage()
{
    return UsageHeader() + UsageConversion() + UsageLevel() + UsageFilm() + UsageExtraction();
}

namespace
{

// One option argument as it is read: its name, a value given inline ("--name=value") and the
// arguments after it, from which a value is taken otherwise.
struct TOptionReader
{
    // The caller's whole argument list, so TakeValue can read past the option itself.
    const std::vector<std::string>& Args;
    // Refers to the parse loop's own counter: when TakeValue consumes the next argument, the loop
    // continues after it, so that value is never read again as an input or option.
    size_t& Index;
    // The option's name alone: for "--title=X" this is "--title", while the message for an unknown
    // option uses the full argument.
    std::string Name;
    std::string Value;
    bool HasInlineValue = false;

    // An inline value always wins, even an empty one ("--output=" stores ""). Otherwise the next
    // argument is taken whatever it looks like, so "-o -x" stores "-x". Returns the message when
    // nothing follows.
    std::string TakeValue(std::string& target)
    {
        if (HasInlineValue)
        {
            target = Value;
            return {};
        }
        if (Index + 1 >= Args.size())
            return "Option " + Name + " needs a value";
        target = Args[++Index];
        return {};
    }

    // Only long options can carry an inline value, so "--help=yes" is refused while short switches
    // never reach this error.
    std::string Flag(bool& target)
    {
        if (HasInlineValue)
            return "Option " + Name + " takes no value";
        target = true;
        return {};
    }
};

using TOptionHandler = std::string (*)(TOptionReader&, TCliOptions&);

// Options that only switch something on.
bool TCliOptions::*FlagOption(const std::string& name)
{
    // Both spellings of help set the same member; each name appears once across all three tables,
    // so the lookup order in ApplyOption does not change which table handles an option.
    static const std::pair<const char*, bool TCliOptions::*> flags[] = {
        {"-h", &TCliOptions::Help},
        {"--help", &TCliOptions::Help},
        {"--version", &TCliOptions::Version},
        {"--force-44100", &TCliOptions::Force44100},
        {"--keep-wav", &TCliOptions::KeepWav},
        {"--described-road", &TCliOptions::DescribedRoad},
        {"--accept-short", &TCliOptions::AcceptShort},
        {"--probe", &TCliOptions::Probe},
        {"--measure-only", &TCliOptions::MeasureOnly},
        {"--list-tracks", &TCliOptions::ListTracks},
        {"--add-to-film", &TCliOptions::AddToFilm}};
    for (const auto& flag : flags)
        if (name == flag.first)
            return flag.second;
    return nullptr;
}

// Options whose text is taken as it stands; the second member (when there is one) records that
// the option was given.
struct TTextOption
{
    const char* Name;
    std::string TCliOptions::*Target;
    // Null for -o and -r: for those, an empty Output or HrtfFile is how the rest of the code tells
    // "not given".
    bool TCliOptions::*Given;
};
const TTextOption* TextOption(const std::string& name)
{
    static const TTextOption texts[] = {
        {"-o", &TCliOptions::Output, nullptr},
        {"--output", &TCliOptions::Output, nullptr},
        {"-r", &TCliOptions::HrtfFile, nullptr},
        {"--hrtf", &TCliOptions::HrtfFile, nullptr},
        {"--title", &TCliOptions::Title, &TCliOptions::HasTitle},
        {"--artist", &TCliOptions::Artist, &TCliOptions::HasArtist},
        {"--album", &TCliOptions::Album, &TCliOptions::HasAlbum},
        {"--year", &TCliOptions::Year, &TCliOptions::HasYear},
        {"--dvd", &TCliOptions::DvdLocation, &TCliOptions::Dvd},
        {"--track-title", &TCliOptions::TrackTitle, &TCliOptions::HasTrackTitle}};
    for (const TTextOption& text : texts)
        if (name == text.Name)
            return &text;
    return nullptr;
}

// Options whose value is checked or converted, one small function each.
std::string ApplySpeaker(TOptionReader& reader, TCliOptions& options)
{
    // The local switch exists only so Flag can refuse an inline value; the mode itself is what
    // matters, and a later --sofa or --speaker replaces it, so the last mode option wins.
    bool on = false;
    options.Mode = ConvertModeSpeaker;
    return reader.Flag(on);
}

std::string ApplySofa(TOptionReader& reader, TCliOptions& options)
{
    // An empty or missing SOFA file is not refused here; CheckParsedOptions tests the name and its
    // existence once all arguments are read.
    options.Mode = ConvertModeSofa;
    return reader.TakeValue(options.SofaFile);
}

std::string ApplyRadius(TOptionReader& reader, TCliOptions& options)
{
    std::string text;
    const std::string error = reader.TakeValue(text);
    // The text is normalised and not refused, so --radius fails only when no value follows, never
    // because of what the value says.
    options.SofaRadius = NormaliseSofaRadius(text);
    return error;
}

// A value that must be one of `words`: "" or the message naming them.
std::string TakeWord(TOptionReader& reader, std::string& target, const std::vector<std::string>& words,
                     const std::string& listed)
{
    // The target keeps the rejected text, but the error stops the parse. Matching is exact string
    // equality: "--type Freq" gives "--type takes freq or time, not \"Freq\"".
    std::string error = reader.TakeValue(target);
    if (error.empty() && std::find(words.begin(), words.end(), target) == words.end())
        error = reader.Name + " takes " + listed + ", not \"" + target + "\"";
    return error;
}

std::string ApplyType(TOptionReader& reader, TCliOptions& options)
{
    return TakeWord(reader, options.SofaType, {"freq", "time"}, "freq or time");
}

std::string ApplyPreset(TOptionReader& reader, TCliOptions& options)
{
    return TakeWord(reader, options.Preset, {"medium", "standard", "extreme", "insane"},
                    "medium, standard, extreme or insane");
}

std::string ApplyMulti(TOptionReader& reader, TCliOptions& options)
{
    std::string text;
    const std::string error = reader.TakeValue(text);
    // As with --radius, the value is converted whatever it is; only a missing value is an error.
    options.MaxJobs = MaxJobsFromOption(text);
    return error;
}

std::string ApplyOpusBitrate(TOptionReader& reader, TCliOptions& options)
{
    std::string text;
    const std::string error = reader.TakeValue(text);
    options.OpusBitrate = ClampOpusBitrate(text);
    return error;
}

// A whole number of at least `least`; `what` names it in the message.
std::string TakeNumber(TOptionReader& reader, int& target, int least, const std::string& what)
{
    std::string text;
    std::string error = reader.TakeValue(text);
    // Example: "--extract 0" fails the lower bound of 1 and gives "--extract takes an entry number
    // (1, 2, ...), not \"0\"". For --audio-stream the bound of 0 keeps the -1 "not given" default
    // out of the user's reach.
    if (error.empty() && (!TryStrToInt(text, target) || target < least))
        error = reader.Name + " takes " + what + ", not \"" + text + "\"";
    return error;
}

std::string ApplyExtract(TOptionReader& reader, TCliOptions& options)
{
    return TakeNumber(reader, options.ExtractEntry, 1, "an entry number (1, 2, ...)");
}

std::string ApplyAudioStream(TOptionReader& reader, TCliOptions& options)
{
    return TakeNumber(reader, options.AudioStream, 0, "a stream number (0 is the first audio stream)");
}

std::string ApplyFilmFormat(TOptionReader& reader, TCliOptions& options)
{
    std::string text;
    std::string error = reader.TakeValue(text);
    if (error.empty() && !ParseFilmContainer(text, options.FilmFormat))
        error = "--film-format takes mkv or mp4, not \"" + text + "\"";
    // Set even when the value is wrong; the parse stops then anyway. When it succeeds,
    // CheckFilmOptions uses it both to refuse it without --add-to-film and to compare it against
    // -o's extension.
    options.HasFilmFormat = true;
    return error;
}

std::string ApplyTrackCodec(TOptionReader& reader, TCliOptions& options)
{
    std::string text;
    std::string error = reader.TakeValue(text);
    if (error.empty() && !ParseFilmCodec(text, options.TrackCodec))
        error = "--track-codec takes opus, flac, aac or ac3, not \"" + text + "\"";
    // Like HasFilmFormat, this lets CheckFilmOptions refuse --track-codec given without
    // --add-to-film.
    options.HasTrackCodec = true;
    return error;
}

// --loudness takes its value only after "=": alone it is the default target.
std::string ApplyLoudness(TOptionReader& reader, TCliOptions& options)
{
    options.Level.Loudness = true;
    // No following argument is ever taken, so "--loudness -18" leaves the default target and then
    // fails on "-18" as an unknown option; only "--loudness=-18" sets it.
    if (reader.HasInlineValue && !ParseLevelNumber(reader.Value, options.Level.TargetLufs))
        return "--loudness takes a loudness in LUFS (-16, -18, -20, -23, ...), not \"" + reader.Value + "\"";
    return {};
}

// A level in dB after the option (a point for decimals, an optional sign).
std::string TakeDb(TOptionReader& reader, double& target, const std::string& what)
{
    std::string text;
    std::string error = reader.TakeValue(text);
    // Only the number's form is checked here; no range is tested in this function.
    if (error.empty() && !ParseLevelNumber(text, target))
        error = reader.Name + " takes " + what + ", not \"" + text + "\"";
    return error;
}

std::string ApplyTruePeak(TOptionReader& reader, TCliOptions& options)
{
    // Recorded so CheckParsedOptions can refuse --true-peak without --loudness.
    options.HasTruePeak = true;
    return TakeDb(reader, options.Level.CeilingDbtp, "a true peak in dBTP (for example -1)");
}

std::string ApplyDialogue(TOptionReader& reader, TCliOptions& options)
{
    return TakeDb(reader, options.Level.DialogueDb, "a gain in dB from 0 to 12 (for example 6)");
}

std::string ApplyDrc(TOptionReader& reader, TCliOptions& options)
{
    std::string text;
    // The word is checked first, so ParseDynamicRange only ever sees "mastered" or "night" and its
    // result need not be tested.
    std::string error = TakeWord(reader, text, {"mastered", "night"}, "mastered or night");
    if (error.empty())
        ParseDynamicRange(text, options.Level.DynamicRange);
    return error;
}

TOptionHandler CheckedOption(const std::string& name)
{
    static const std::pair<const char*, TOptionHandler> handlers[] = {{"--speaker", ApplySpeaker},
                                                                      {"--sofa", ApplySofa},
                                                                      {"--radius", ApplyRadius},
                                                                      {"--type", ApplyType},
                                                                      {"-m", ApplyMulti},
                                                                      {"--multi", ApplyMulti},
                                                                      {"--preset", ApplyPreset},
                                                                      {"--opus-bitrate", ApplyOpusBitrate},
                                                                      {"--extract", ApplyExtract},
                                                                      {"--audio-stream", ApplyAudioStream},
                                                                      {"--film-format", ApplyFilmFormat},
                                                                      {"--track-codec", ApplyTrackCodec},
                                                                      {"--loudness", ApplyLoudness},
                                                                      {"--true-peak", ApplyTruePeak},
                                                                      {"--dialogue", ApplyDialogue},
                                                                      {"--drc", ApplyDrc}};
    for (const auto& handler : handlers)
        if (name == handler.first)
            return handler.second;
    return nullptr;
}

// Applies the option `arg` to `options`: "" or what is wrong with it.
std::string ApplyOption(TOptionReader& reader, const std::string& arg, TCliOptions& options)
{
    // Lookup goes switches, then text options, then checked options. A name in none of them gives
    // the full argument in the message, e.g. "Unknown option --colour=red".
    if (bool TCliOptions::*flag = FlagOption(reader.Name))
        return reader.Flag(options.*flag);
    if (const TTextOption* text = TextOption(reader.Name))
    {
        // The "given" member is set before the value is read, so "--title=" still counts as a
        // given, empty title.
        if (text->Given)
            options.*(text->Given) = true;
        return reader.TakeValue(options.*(text->Target));
    }
    if (const TOptionHandler handler = CheckedOption(reader.Name))
        return handler(reader, options);
    return "Unknown option " + arg;
}

// The film copy's options: "" or what is wrong. Settles the container from -o's extension.
std::string CheckFilmOptions(const TCliOptions& options)
{
    // Without --add-to-film, the three film-only options are refused rather than ignored.
    if (!options.AddToFilm)
    {
        if (options.HasFilmFormat || options.HasTrackCodec || options.HasTrackTitle)
            return "--film-format, --track-codec and --track-title go with --add-to-film";
        return {};
    }
    if (options.KeepWav)
        return "--keep-wav does not go with --add-to-film (the converted track goes into the film copy)";
    if (options.HasTrackTitle && options.TrackTitle.empty())
        return "--track-title needs a text";
    EFilmContainer container = options.FilmFormat;
    // Only one input with -o naming a file, not an existing folder, lets -o's extension choose the
    // container. Several inputs or a folder leave FilmFormat as it is.
    if (!options.Output.empty() && options.Inputs.size() == 1 && !DirectoryExists(options.Output))
    {
        EFilmContainer named = EFilmContainer::Matroska;
        const std::string ext = ExtractFileExt(options.Output);
        // substr(1) drops the dot ("out.mp4" gives "mp4"); an empty extension is mapped to ""
        // first, so a name without one is refused here instead of indexing past an empty string.
        if (!ParseFilmContainer(ext.empty() ? std::string() : ext.substr(1), named))
            return "With --add-to-film, -o names a .mkv or .mp4 file, not \"" + options.Output + "\"";
        if (options.HasFilmFormat && named != container)
            return "-o \"" + options.Output + "\" does not match --film-format " +
                   FilmContainerExtension(container).substr(1);
        container = named;
    }
    // Example: "-o film.mp4 --track-codec flac" settles on Mp4 and is refused, naming flac and
    // pointing to mkv; with the default opus codec the same -o passes.
    if (container == EFilmContainer::Mp4 && options.TrackCodec != EFilmCodec::Opus &&
        options.TrackCodec != EFilmCodec::Aac)
        return "An mp4 film copy takes an opus or aac track, not " + FilmCodecName(options.TrackCodec) +
               "; choose mkv for " + FilmCodecName(options.TrackCodec);
    return {};
}

// The checks on the whole command line once every argument is read: "" or what is wrong.
std::string CheckParsedOptions(const TCliOptions& options)
{
    // Help and version skip every other check, so they work with an otherwise wrong command line.
    if (options.Help || options.Version)
        return {};
    // Extraction commands have their own rules and never reach the input, tag, film or level
    // checks below.
    if (IsExtractionCommand(options))
        return CheckExtractionOptions(options);
    if (options.Inputs.empty())
        return "No input file given";
    const bool anyTag = options.HasTitle || options.HasArtist || options.HasAlbum || options.HasYear;
    // Tags describe one result, so they are refused as soon as there is more than one input.
    if (anyTag && options.Inputs.size() > 1)
        return "--title, --artist, --album and --year apply to one input only";
    const std::string filmError = CheckFilmOptions(options);
    if (!filmError.empty())
        return filmError;
    if (options.HasTruePeak && !options.Level.Loudness)
        return "--true-peak goes with --loudness";
    const std::string levelError = CheckLevelSettings(options.Level);
    if (!levelError.empty())
        return levelError;
    // Probing and measuring do not render, so a missing SOFA file does not stop them.
    if (options.Mode == ConvertModeSofa && !options.Probe && !options.MeasureOnly)
    {
        if (!SameTextAscii(ExtractFileExt(options.SofaFile), ".sofa") || !FileExists(options.SofaFile))
            return "To Sofalize first Select Sofa File: \"" + options.SofaFile +
                   "\" is no existing .sofa file";
    }
    return {};
}

} // namespace

std::string ParseCliArguments(const std::vector<std::string>& args, TCliOptions& options)
{
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i)
    {
        const std::string& arg = args[i];
        // An empty argument, one not starting with '-', or a lone "-" is an input; after "--"
        // every argument is one.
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
        // Name starts as the whole argument, so a short option written as "-o=x" keeps "-o=x" as
        // its name and is unknown.
        TOptionReader reader{args, i, arg, std::string(), false};
        // rfind from position 0 is a prefix test: only arguments beginning with "--" are split at
        // the first '=', so "--title=a=b" stores "a=b".
        if (arg.rfind("--", 0) == 0)
        {
            const size_t eq = arg.find('=');
            if (eq != std::string::npos)
            {
                reader.Name = arg.substr(0, eq);
                reader.Value = arg.substr(eq + 1);
                reader.HasInlineValue = true;
            }
        }
        const std::string error = ApplyOption(reader, arg, options);
        // The first bad option ends the parse, so later arguments are neither read nor checked.
        if (!error.empty())
            return error;
    }
    // CheckFilmOptions works on a const options object and cannot keep the container it settles
    // on, so the choice from -o's extension is stored here once no error remains.
    const std::string error = CheckParsedOptions(options);
    // One film named by -o: its extension is the container.
    if (error.empty() && options.AddToFilm && !options.HasFilmFormat && options.Inputs.size() == 1 &&
        !options.Output.empty() && !DirectoryExists(options.Output))
        ParseFilmContainer(ExtractFileExt(options.Output).substr(1), options.FilmFormat);
    return error;
}

std::vector<TPlannedJob> PlanOutputs(const TCliOptions& options)
{
    TBatchRequest request;
    request.Mode = options.Mode;
    for (const std::string& input : options.Inputs)
        request.Inputs.push_back(AbsolutePath(input));
    // An empty -o stays empty instead of being made absolute, since empty means "not given" to the
    // planner.
    request.Output = options.Output.empty() ? std::string() : AbsolutePath(options.Output);
    request.ExactSingleOutput = true; // -o names exactly this file
    std::vector<TPlannedJob> plan;
    // Each planned file is copied field by field; PlanFilmOutputs reads this result by input
    // position (audio[i]).
    for (const TPlannedFile& file : PlanBatch(request))
        plan.push_back({file.Input, file.Output, file.Renamed, file.Refusal});
    return plan;
}

std::vector<TPlannedFilm> PlanFilmOutputs(const TCliOptions& options)
{
    // What the batch would do without --add-to-film: the result of an input without video. -o is
    // a film's name here, so only its folder counts for those.
    TCliOptions audioOnly = options;
    // Here -o names the film copy, so an input without video gets its audio result in -o's folder
    // and not under the film's name.
    if (!options.Output.empty() && !DirectoryExists(options.Output))
        audioOnly.Output = ExtractFilePath(AbsolutePath(options.Output));
    // With one input the audio-only result goes beside the input, whatever -o says.
    if (options.Inputs.size() == 1)
        audioOnly.Output.clear();
    const std::vector<TPlannedJob> audio = PlanOutputs(audioOnly);

    std::vector<TPlannedFilm> plan;
    std::vector<std::string> taken;
    for (std::size_t i = 0; i < options.Inputs.size(); ++i)
    {
        TPlannedFilm film;
        film.Input = AbsolutePath(options.Inputs[i]);
        film.AudioOnly = audio[i];
        // The same conditions as in CheckFilmOptions: one input with -o naming a file takes that
        // name exactly, extension included.
        if (options.Inputs.size() == 1 && !options.Output.empty() && !DirectoryExists(options.Output))
            film.FilmOutput = AbsolutePath(options.Output);
        else
        {
            film.FilmOutput = FilmOutputName(film.Input, options.FilmFormat);
            // With several inputs, or -o naming a folder, the default name keeps its file name but
            // moves into that folder: an existing folder as given, or else the folder of -o's
            // path.
            if (!options.Output.empty())
            {
                const std::string folder = DirectoryExists(options.Output)
                                               ? AbsolutePath(options.Output) + "/"
                                               : ExtractFilePath(AbsolutePath(options.Output));
                film.FilmOutput = folder + ExtractFileName(film.FilmOutput);
            }
        }
        // Two films of one batch with the same name keep apart as the audio results do.
        const std::string base = ChangeFileExt(film.FilmOutput, "");
        // Example: if "/out/x.headphones.mkv" is taken, base is "/out/x.headphones" and n=2 gives
        // "/out/x.headphones_2.mkv". n keeps rising until the name is unused in this batch.
        for (int n = 2; std::find(taken.begin(), taken.end(), film.FilmOutput) != taken.end(); ++n)
            film.FilmOutput = base + "_" + std::to_string(n) + FilmContainerExtension(options.FilmFormat);
        // A name is recorded even when its input is refused below, so later inputs still keep
        // apart from it.
        taken.push_back(film.FilmOutput);
        // Only the first failing check is reported: a missing input, then a copy that would
        // replace the source (tested both as the same file and as equal text), then a missing
        // output folder.
        if (!FileExists(film.Input) && !DirectoryExists(film.Input))
            film.Error = MissingInputRefusal;
        else if (SameFile(film.Input, film.FilmOutput) || film.Input == film.FilmOutput)
            film.Error = "The film copy \"" + film.FilmOutput + "\" would replace the source file";
        else if (!DirectoryExists(ExtractFilePath(film.FilmOutput)))
            film.Error = "The folder of \"" + film.FilmOutput + "\" does not exist";
        plan.push_back(film);
    }
    return plan;
}

} // namespace sonvexa
