/*
 * Builds the media the extraction tests read, by running ffmpeg, dvdauthor and genisoimage or
 * xorriso as child programs. ExtractFixtures fills one shared TExtractFixtures on its first call
 * and reuses it afterwards. With SONVEXA_TEST_MEDIA_DIR it works in a cached folder: the folder is
 * built under a temporary name and renamed once complete, so processes that start later only read
 * it. Without that macro, a scratch folder is made and removed at exit. The remaining helpers run
 * programs with extra environment variables or a time limit, zero part of a DVD image, mount a
 * small tmpfs, and read stream facts or WAV samples.
 */
#include "tests/support/ExtractFixtures.h"

#include "commands/ProcessRunners.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Settings.h"
#include "platform/Text.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <sys/mount.h>
#include <unistd.h>

namespace sonvexa::test
{
namespace
{

// A failing step becomes an exception carrying at most the last 15 output lines. For example, 40
// lines start the loop at index 25.
void Must(const TToolRun& run, const std::string& what)
{
    if (run.ExitCode == 0)
        return;
    std::string text = what + " failed (exit " + std::to_string(run.ExitCode) + "):";
    for (std::size_t i = run.Lines.size() > 15 ? run.Lines.size() - 15 : 0; i < run.Lines.size(); ++i)
        text += "\n" + run.Lines[i];
    throw std::runtime_error(text);
}

// The options are put in front, so args.back() is still the output path, and the error message
// names that path.
void FFmpeg(std::vector<std::string> args)
{
    args.insert(args.begin(), {"-hide_banner", "-loglevel", "error", "-y"});
    Must(RunProgram(FindFFmpeg(), args), "ffmpeg " + args.back());
}

// One title's MPEG-PS for dvdauthor: PAL video plus the given audio inputs and codec options.
void MakeTitle(const std::string& out, double seconds, const std::vector<std::string>& audioInputs,
               const std::vector<std::string>& audioArgs)
{
    // Input 0 is the test video, so audio inputs passed in are numbered from 1 in the filter
    // labels and -map options the callers write.
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc=size=720x576:rate=25"};
    args.insert(args.end(), audioInputs.begin(), audioInputs.end());
    args.insert(args.end(), {"-t", FloatToStrG(seconds), "-map", "0:v"});
    args.insert(args.end(), audioArgs.begin(), audioArgs.end());
    args.insert(args.end(), {"-c:v", "mpeg2video", "-b:v", "1M", "-pix_fmt", "yuv420p", "-aspect", "4:3",
                             "-f", "dvd", out});
    FFmpeg(args);
}

// The XML file is written before dvdauthor runs. dvdauthor gets VIDEO_FORMAT=PAL only through its
// environment, via RunProgram.
void Author(const std::string& folder, const std::string& xmlPath, const std::string& xml)
{
    std::ofstream(xmlPath) << xml;
    const std::string dvdauthor = FindOnSearchPath("dvdauthor");
    if (dvdauthor.empty())
        throw std::runtime_error("dvdauthor is not installed");
    Must(RunProgram(dvdauthor, {"-o", folder, "-x", xmlPath}, {"VIDEO_FORMAT=PAL"}), "dvdauthor");
}

std::string TitleSet(const std::string& vob, const std::string& audio)
{
    return "<titleset><titles><video format=\"pal\" aspect=\"4:3\"/>" + audio + "<pgc><vob file=\"" + vob +
           "\"/></pgc></titles></titleset>";
}

std::string Sine(int frequency, int rate = 48000)
{
    return "sine=frequency=" + std::to_string(frequency) + ":sample_rate=" + std::to_string(rate);
}

const char* const Pan51 = "pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0";

// `dir` must end in '/', because every path is made by appending a file name directly.
void SetPaths(TExtractFixtures& f, const std::string& dir)
{
    f.Dir = dir;
    f.LpcmSource = dir + "lpcm-source.wav";
    f.DVDFolder = dir + "dvd";
    f.DVDImage = dir + "dvd.iso";
    f.SingleDVD = dir + "single";
    f.Film = dir + "film.mkv";
    f.PcmTrueHD = dir + "pcm-truehd.mkv";
    f.ManyStreams = dir + "many.mkv";
}

void MakeAll(TExtractFixtures& f)
{
    const std::string d = f.Dir;
    // The DVD with four titles.
    FFmpeg({"-f", "lavfi", "-i", Sine(440), "-f", "lavfi", "-i", Sine(1000), "-filter_complex",
            "[0:a][1:a]join=inputs=2:channel_layout=stereo", "-t", "3", "-c:a", "pcm_s16le", f.LpcmSource});
    // Input 1 is a 330 Hz sine and input 2 is the LPCM source WAV. Pan51 copies channel 0 into all
    // six channels to make the 5.1 AC-3 track, and the WAV becomes the pcm_dvd track.
    MakeTitle(d + "t1.mpg", 3, {"-f", "lavfi", "-i", Sine(330), "-i", f.LpcmSource},
              {"-filter_complex", std::string("[1:a]") + Pan51 + "[a6]", "-map", "[a6]", "-map", "2:a",
               "-c:a:0", "ac3", "-b:a:0", "384k", "-c:a:1", "pcm_dvd"});
    // A single sine input is split by the filter graph into both a 5.1 DTS track and a stereo MP2
    // track.
    MakeTitle(d + "t2.mpg", 2, {"-f", "lavfi", "-i", Sine(550)},
              {"-filter_complex",
               std::string("[1:a]") + Pan51 + "[a6];[1:a]aformat=channel_layouts=stereo[a2]", "-map", "[a6]",
               "-map", "[a2]", "-c:a:0", "dts", "-strict", "-2", "-c:a:1", "mp2"});
    MakeTitle(d + "t3.mpg", 1, {}, {});
    MakeTitle(d + "t4.mpg", 0.6, {"-f", "lavfi", "-i", Sine(770)},
              {"-map", "1:a", "-ac", "2", "-c:a", "ac3"});
    Author(f.DVDFolder, d + "dvd.xml",
           "<dvdauthor><vmgm/>" +
               TitleSet(d + "t1.mpg", "<audio format=\"ac3\" channels=\"6\" lang=\"en\"/>"
                                      "<audio format=\"pcm\" channels=\"2\" lang=\"de\"/>") +
               TitleSet(d + "t2.mpg", "<audio format=\"dts\" channels=\"6\" lang=\"fr\"/>"
                                      "<audio format=\"mp2\" channels=\"2\" lang=\"nl\"/>") +
               TitleSet(d + "t3.mpg", "") +
               TitleSet(d + "t4.mpg", "<audio format=\"ac3\" channels=\"2\" lang=\"en\"/>") + "</dvdauthor>");
    // genisoimage is used when installed; otherwise xorriso in its mkisofs mode takes the same
    // options.
    const std::string genisoimage = FindOnSearchPath("genisoimage");
    const std::string xorriso = FindOnSearchPath("xorriso");
    if (!genisoimage.empty())
        Must(
            RunProgram(genisoimage, {"-quiet", "-dvd-video", "-V", "FIXTURE", "-o", f.DVDImage, f.DVDFolder}),
            "genisoimage");
    else if (!xorriso.empty())
        Must(RunProgram(xorriso, {"-as", "mkisofs", "-quiet", "-dvd-video", "-V", "FIXTURE", "-o", f.DVDImage,
                                  f.DVDFolder}),
             "xorriso");
    else
        throw std::runtime_error("neither genisoimage nor xorriso is installed");

    // A disc of one title.
    MakeTitle(d + "s1.mpg", 1, {"-f", "lavfi", "-i", Sine(880)}, {"-map", "1:a", "-ac", "2", "-c:a", "ac3"});
    Author(f.SingleDVD, d + "single.xml",
           "<dvdauthor><vmgm/>" + TitleSet(d + "s1.mpg", "<audio format=\"ac3\" channels=\"2\"/>") +
               "</dvdauthor>");

    // Media files.
    FFmpeg({"-f",
            "lavfi",
            "-i",
            "testsrc=size=160x120:rate=10",
            "-f",
            "lavfi",
            "-i",
            Sine(440),
            "-t",
            "2",
            "-filter_complex",
            std::string("[1:a]") + Pan51 + ",asplit=2[a][b]",
            "-map",
            "0:v",
            "-map",
            "[a]",
            "-map",
            "[b]",
            "-c:v",
            "mpeg4",
            "-c:a:0",
            "ac3",
            "-c:a:1",
            "dts",
            "-strict",
            "-2",
            f.Film});
    FFmpeg({"-f",     "lavfi",     "-i",     Sine(440), "-f",      "lavfi", "-i",       Sine(660),
            "-t",     "1",         "-map",   "0:a",     "-map",    "1:a",   "-ac",      "2",
            "-c:a:0", "pcm_s24le", "-c:a:1", "truehd",  "-strict", "-2",    f.PcmTrueHD});
    // Twelve sine inputs at 200 + 100·i Hz, from 200 to 1300 Hz, each mapped to its own output
    // stream.
    std::vector<std::string> many;
    for (int i = 0; i < 12; ++i)
        many.insert(many.end(), {"-f", "lavfi", "-i", Sine(200 + 100 * i)});
    many.insert(many.end(), {"-t", "1"});
    for (int i = 0; i < 12; ++i)
        many.insert(many.end(), {"-map", std::to_string(i) + ":a"});
    many.insert(many.end(), {"-c:a", "mp2", f.ManyStreams});
    FFmpeg(many);
}

// Allocated on the first ExtractFixtures call and never deleted, so the returned reference stays
// valid until the process ends.
TExtractFixtures* Made = nullptr;
#ifndef SONVEXA_TEST_MEDIA_DIR
std::string Scratch; // an uncached set made by this process, removed at its end

// Registered with atexit. Scratch is empty when making failed, and then nothing is removed.
void RemoveFixtures()
{
    std::error_code ignored;
    if (!Scratch.empty())
        std::filesystem::remove_all(Scratch, ignored);
}
#endif

// Makes the set in a fresh folder under `parent`: the folder, or "" with Made->Error set.
std::string MakeIn(const std::string& parent)
{
    // mkdtemp replaces the XXXXXX in place in the string's buffer. `parent` must end in '/'.
    std::string pattern = parent + "sonvexa-extract-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
    {
        Made->Error = "cannot make a scratch folder under " + parent;
        return {};
    }
    const std::string dir = pattern + "/";
    // Paths are set before MakeAll, which reads every output location from Made. On failure they
    // still point at the removed folder, so callers must check Error first.
    SetPaths(*Made, dir);
    try
    {
        MakeAll(*Made);
    }
    catch (const std::exception& e)
    {
        Made->Error = e.what();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
        return {};
    }
    return dir;
}

} // namespace

const TExtractFixtures& ExtractFixtures()
{
    // Later calls return the same object, including an Error from the first attempt; making is
    // never retried.
    if (Made != nullptr)
        return *Made;
    Made = new TExtractFixtures();
#ifdef SONVEXA_TEST_MEDIA_DIR
    // Every test case runs in a process of its own: the set is made once per build folder and
    // from then on only read. Raise the version when the set changes.
    const std::string parent = std::string(SONVEXA_TEST_MEDIA_DIR) + "/";
    const std::string cached = parent + "extract-v1";
    if (!FileExists(cached + "/complete"))
    {
        std::error_code ignored;
        std::filesystem::create_directories(parent, ignored);
        const std::string made = MakeIn(parent);
        if (made.empty())
            return *Made;
        // The marker goes in before the rename, so the cached name only ever appears for a set
        // that has been fully made.
        std::ofstream(made + "complete") << "1\n";
        // Another process may have finished first: its set is as good as ours.
        if (::rename(made.substr(0, made.size() - 1).c_str(), cached.c_str()) != 0)
            std::filesystem::remove_all(made, ignored);
    }
    SetPaths(*Made, cached + "/");
    // Checked again, since the folder under the cached name may have come from another process
    // rather than from this one.
    if (!FileExists(cached + "/complete"))
        Made->Error = "the media set in " + cached + " is incomplete";
#else
    // An empty result means Error is set. The exit handler is registered either way.
    Scratch = MakeIn(TempDirectory());
    std::atexit(RemoveFixtures);
#endif
    return *Made;
}

// Environment overrides are process-wide. Each old value is kept, or null when the variable was
// unset, so it can be restored or unset after the child has started and finished.
TToolRun RunProgram(const std::string& executable, const std::vector<std::string>& args,
                    const std::vector<std::string>& environment)
{
    // The child inherits the environment; extra variables are set around the start only.
    std::vector<std::pair<std::string, std::unique_ptr<std::string>>> saved;
    for (const std::string& assignment : environment)
    {
        // The name is the text before the first '='; the value is everything after it.
        const std::string name = assignment.substr(0, assignment.find('='));
        const char* old = std::getenv(name.c_str());
        saved.emplace_back(name, old ? std::make_unique<std::string>(old) : nullptr);
        ::setenv(name.c_str(), assignment.substr(name.size() + 1).c_str(), 1);
    }
    TToolRun run;
    try
    {
        TProcess process;
        process.Executable = executable;
        process.Parameters = args;
        run.Lines = RunCollectOutput(process, false);
        run.ExitCode = process.WaitOnExit();
    }
    catch (const std::exception& e)
    {
        // A failure to start shows up as one output line while ExitCode keeps its default of -1.
        run.Lines.push_back(e.what());
    }
    for (const auto& [name, old] : saved)
        if (old)
            ::setenv(name.c_str(), old->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    return run;
}

// Output is read in a loop until the child closes it or MonotonicMs passes the deadline. Reaching
// the deadline terminates the child and sets TimedOut.
TTimedRun RunProgramFor(const std::string& executable, const std::vector<std::string>& args, int timeoutMs)
{
    TTimedRun run;
    try
    {
        TProcess process;
        process.Executable = executable;
        process.Parameters = args;
        process.TerminateGraceMs = 500;
        process.Execute();
        std::string output;
        char buffer[4096];
        const std::int64_t deadline = MonotonicMs() + timeoutMs;
        while (!process.OutputClosed())
        {
            if (MonotonicMs() > deadline)
            {
                run.TimedOut = true;
                process.Terminate();
                break;
            }
            output.append(buffer, process.Read(buffer, sizeof buffer, 50));
        }
        // After termination, whatever output is still buffered is drained; the loop stops at the
        // first read that returns nothing.
        while (!process.OutputClosed())
        {
            const std::size_t got = process.Read(buffer, sizeof buffer, 0);
            if (got == 0)
                break;
            output.append(buffer, got);
        }
        run.ExitCode = process.WaitOnExit();
        // Output is gathered as raw bytes and split into lines only once the child has exited.
        run.Lines = SplitLines(output);
    }
    catch (const std::exception& e)
    {
        run.Lines.push_back(e.what());
    }
    return run;
}

std::string MakeDamagedImage(const TExtractFixtures& fixtures, const std::string& destination)
{
    std::string image = ReadBytes(fixtures.DVDImage);
    const std::string vob = ReadBytes(fixtures.DVDFolder + "/VIDEO_TS/VTS_01_1.VOB");
    constexpr std::size_t Sector = 2048;
    // At least four sectors of VOB are needed, so the quarter mark lies at or after the first
    // whole sector.
    if (image.empty() || vob.size() < 4 * Sector)
        return "the fixtures' DVD image or its title 1 cannot be read";
    // The files of a DVD image lie whole and in order in its sectors: find title 1's by its start.
    std::size_t at = 0;
    // Only sector boundaries are tried, matching the VOB's first 2048 bytes. The search gives up
    // once the whole VOB would no longer fit behind `at`.
    for (;; at += Sector)
    {
        if (at + vob.size() > image.size())
            return "title 1 is not found in the DVD image";
        if (image.compare(at, Sector, vob, 0, Sector) == 0)
            break;
    }
    // The quarter point is rounded down to a whole sector. For example, a 10,000,000-byte VOB
    // gives 2,500,000 / 2048 = 1220 sectors, so zeroing starts 2,498,560 bytes into it and runs to
    // its end.
    const std::size_t from = at + vob.size() / 4 / Sector * Sector;
    std::fill(image.begin() + static_cast<std::ptrdiff_t>(from),
              image.begin() + static_cast<std::ptrdiff_t>(at + vob.size()), '\0');
    std::ofstream out(destination, std::ios::binary);
    out.write(image.data(), static_cast<std::streamsize>(image.size()));
    // The stream's state after the write decides between success and an error message.
    return out ? std::string() : "cannot write " + destination;
}

TSmallDisk::TSmallDisk(const std::string& parent, int kib)
{
    std::string pattern = parent + "small-disk-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
    {
        Error = "cannot make a folder under " + parent;
        return;
    }
    Dir = pattern + "/";
    const std::string options = "size=" + std::to_string(kib) + "k,mode=0755";
    // The mount needs the right to mount, which is why the header expects it to fail when not
    // running as root. MS_NOSUID and MS_NODEV are set on the test mount.
    if (::mount("tmpfs", pattern.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
    {
        Error = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
        ::rmdir(pattern.c_str());
        return;
    }
    Mounted = true;
}

TSmallDisk::~TSmallDisk()
{
    // MNT_DETACH detaches the mount even when files on it are still open.
    if (Mounted)
        ::umount2(Dir.c_str(), MNT_DETACH);
    if (!Dir.empty())
        ::rmdir(Dir.c_str());
}

std::vector<std::string> FolderEntries(const std::string& dir)
{
    std::vector<std::string> names;
    std::error_code error;
    // Errors are ignored: a missing or unreadable folder gives an empty list.
    for (const auto& entry : std::filesystem::directory_iterator(dir, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string FindOnSearchPath(const std::string& name)
{
    const char* path = std::getenv("PATH");
    // Without PATH, only /usr/bin and /bin are searched. Empty entries are skipped, and the first
    // executable match wins.
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0)
            return dir + "/" + name;
    return {};
}

TStreamFacts ProbeFirstAudio(const std::string& path)
{
    TStreamFacts facts;
    const std::string ffprobe = FindOnSearchPath("ffprobe");
    if (ffprobe.empty())
        return facts;
    const TToolRun run = RunProgram(ffprobe, {"-v", "error", "-select_streams", "a:0", "-show_entries",
                                              "stream=codec_name,channels", "-of", "default=nw=1", path});
    for (const std::string& line : run.Lines)
    {
        // ffprobe prints key=value lines. 11 and 9 are the lengths of the prefixes "codec_name="
        // and "channels=".
        if (line.rfind("codec_name=", 0) == 0)
            facts.Codec = line.substr(11);
        else if (line.rfind("channels=", 0) == 0)
            TryStrToInt(line.substr(9), facts.Channels);
    }
    return facts;
}

std::vector<short> WavSamples16(const std::string& path)
{
    const std::string bytes = ReadBytes(path);
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        return {};
    std::size_t at = 12;
    // Chunks are walked from byte 12. Each chunk has a 4-byte id followed by a 4-byte size.
    while (at + 8 <= bytes.size())
    {
        std::uint32_t size = 0;
        std::memcpy(&size, bytes.data() + at + 4, 4);
        if (bytes.compare(at, 4, "data") == 0)
        {
            // mplayer's ":fast" header may not carry the final size: take what is there.
            const std::size_t start = at + 8;
            // The data chunk's own size field is ignored: every whole 16-bit sample up to the end
            // of the file is taken, and an odd last byte is dropped.
            const std::size_t count = (bytes.size() - start) / 2;
            std::vector<short> samples(count);
            std::memcpy(samples.data(), bytes.data() + start, count * 2);
            return samples;
        }
        // Chunks are padded to an even length. For example, size 17 moves `at` forward by 8 + 17 +
        // 1 = 26 bytes.
        at += 8 + size + (size & 1);
    }
    return {};
}

std::string ReadBytes(const std::string& path)
{
    // Opened in binary mode, so the bytes come back unchanged. A file that cannot be read gives an
    // empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

} // namespace sonvexa::test
