#include "sources/Extraction.h"

#include "platform/Leftovers.h"

#include "commands/ProcessRunners.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Random.h"
#include "platform/Text.h"
#include "sources/MediaFileTracks.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace sonvexa
{
namespace
{

std::string RealPath(const std::string& path)
{
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr)
        return {};
    std::string result = resolved;
    std::free(resolved);
    return result;
}

bool IsDirectory(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::int64_t FileSize(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return st.st_size;
}

bool StartsWith(const std::string& text, const char* start)
{
    return text.rfind(start, 0) == 0;
}

const char* KindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISFIFO(mode))
        return "a FIFO (named pipe)";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a regular file";
}

// Why nothing may be written under `target` although it is neither source nor DVD: the name is
// taken by something that is not a regular file, itself or at the end of its links. A link that
// leads nowhere may be replaced (the result takes the link's place).
std::string NotRegularRefusal(const std::string& target)
{
    const std::string shown = "\"" + target + "\"";
    struct stat own;
    if (::lstat(target.c_str(), &own) != 0)
        return {};
    struct stat st;
    if (::stat(target.c_str(), &st) != 0)
    {
        if (errno == ELOOP)
            return shown + " is a link that leads round in a loop; choose another name. Nothing was written.";
        return {};
    }
    if (S_ISREG(st.st_mode))
        return {};
    const std::string kind = KindOf(st.st_mode);
    if (S_ISLNK(own.st_mode))
        return shown + " is a link to " + kind +
               ", not a regular file; choose another name. Nothing was written.";
    return shown + " is " + kind + ", not a regular file; choose another name. Nothing was written.";
}

// "HH:MM:SS.xx" (hours of any length) in seconds; -1 when it is not that.
double ClockSeconds(const std::string& text)
{
    const std::size_t first = text.find(':');
    const std::size_t second = first == std::string::npos ? first : text.find(':', first + 1);
    if (second == std::string::npos)
        return -1;
    int hours = 0, minutes = 0;
    double seconds = 0;
    if (!TryStrToInt(text.substr(0, first), hours) ||
        !TryStrToInt(text.substr(first + 1, second - first - 1), minutes) ||
        !TryStrToFloat(text.substr(second + 1), seconds) || hours < 0 || minutes < 0 || seconds < 0)
        return -1;
    return hours * 3600.0 + minutes * 60.0 + seconds;
}

// The clock value that follows `key` in `line`, up to the next blank or comma; -1 when none.
double ClockAfter(const std::string& line, const std::string& key)
{
    const std::size_t at = line.find(key);
    if (at == std::string::npos)
        return -1;
    const std::size_t start = at + key.size();
    const std::size_t end = line.find_first_of(" ,", start);
    return ClockSeconds(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
}

// The RIFF data chunk's announced size and where its data starts; false for a file that is not a
// RIFF WAV or whose data chunk is not in its first bytes.
bool WavDataChunk(const std::string& fileName, std::uint32_t& declared, std::int64_t& start)
{
    std::ifstream in(fileName, std::ios::binary);
    std::string head(4096, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    if (head.compare(0, 4, "RIFF") != 0)
        return false;
    std::size_t at = 12;
    while (at + 8 <= head.size())
    {
        const auto* p = reinterpret_cast<const unsigned char*>(head.data() + at + 4);
        const std::uint32_t chunk =
            p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
        if (head.compare(at, 4, "data") == 0)
        {
            declared = chunk;
            start = static_cast<std::int64_t>(at + 8);
            return true;
        }
        at += 8 + chunk + (chunk & 1);
    }
    return false;
}

// Signs in the file itself that the tool could not write all of it: mplayer counted more bytes
// than arrived, or a WAV header (rewritten by the tool at its end) announces more sound than the
// file holds. "" when there are none. Placeholder sizes of a header that was never rewritten
// (0, 0x7ffff000 and above) say nothing.
std::string ShortWriteEvidence(const std::string& part, const TTailLog& log)
{
    const std::int64_t size = FileSize(part);
    const long long dumped = log.DumpedBytes();
    if (dumped >= 0 && size >= 0 && dumped != size)
        return "it reports " + std::to_string(dumped) + " bytes written, the file holds " +
               std::to_string(size);
    std::uint32_t declared = 0;
    std::int64_t start = 0;
    if (size >= 0 && SameTextAscii(ExtractFileExt(part), ".wav") && WavDataChunk(part, declared, start) &&
        declared > 0 && declared < 0x7ffff000u && start + declared > size)
        return "its header announces " + std::to_string(declared) + " bytes of sound, the file holds " +
               std::to_string(size > start ? size - start : 0);
    return {};
}

// Forces the part's data to the disk, so a result is renamed into place only once it is there
// and a write error the disk reports late is still seen. "" or the error.
std::string FlushPart(const std::string& part)
{
    const int fd = ::open(part.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::strerror(errno);
    std::string error;
    if (::fdatasync(fd) != 0)
        error = std::strerror(errno);
    ::close(fd);
    return error;
}

// A name for the result being written, beside the target (so the rename stays on one file
// system): hidden, with random digits and the target's extension (ffmpeg picks the format by
// it), created here exclusively so nobody can plant it. "" with `error` set when none can be made.
std::string ReservePartName(const std::string& target, std::string& error)
{
    int errorNumber = 0;
    const std::string name = ReservePartFile(target, errorNumber);
    if (name.empty())
        error =
            "Cannot create a file in \"" + ExtractFilePath(target) + "\": " +
            (errorNumber == EEXIST ? std::string("every name tried is taken") : std::strerror(errorNumber));
    return name;
}

// Removes the part unless it was renamed into place; also when the run throws.
struct TPartGuard
{
    std::string Name;
    ~TPartGuard()
    {
        if (!Name.empty())
            ::unlink(Name.c_str());
    }
};

std::string Seconds(double value)
{
    return FormatFloatFixed(value, 1) + " s";
}

} // namespace

bool TTailLog::Post(int number, const std::string& text)
{
    if (number == WM_ADDLINE)
    {
        {
            std::lock_guard<std::mutex> lock(Lock);
            Lines.push_back(text);
            while (Lines.size() > Keep)
                Lines.pop_front();
            // What the tools say when their own output could not be written. Indented lines are
            // the source's tags as ffmpeg prints them, which may say anything.
            if (FirstWriteError.empty() && !text.empty() && text[0] != ' ')
                for (const char* sign : {"No space left on device", "Disk quota exceeded", "File too large",
                                         "Error writing", "Error closing file"})
                    if (text.find(sign) != std::string::npos)
                    {
                        FirstWriteError = text;
                        break;
                    }
            // mplayer: "dump: 146396 bytes written to 'name'." (also when the disk took fewer).
            const std::size_t at = text.find("dump: ");
            if (at != std::string::npos && text.find(" bytes written to ", at) != std::string::npos)
            {
                const std::size_t digits = at + 6;
                const std::size_t end = text.find(' ', digits);
                const std::string count = text.substr(digits, end - digits);
                if (!count.empty() && count.size() < 19 &&
                    count.find_first_not_of("0123456789") == std::string::npos)
                    Dumped = std::stoll(count);
            }
        }
        if (OnLine)
            OnLine(text);
    }
    return Inner ? Inner->Post(number, text) : true;
}

bool TTailLog::BreakPressed() const
{
    return Break.load() || (Inner && Inner->BreakPressed());
}

std::vector<std::string> TTailLog::Tail() const
{
    std::lock_guard<std::mutex> lock(Lock);
    return {Lines.begin(), Lines.end()};
}

std::string TTailLog::WriteError() const
{
    std::lock_guard<std::mutex> lock(Lock);
    return FirstWriteError;
}

long long TTailLog::DumpedBytes() const
{
    std::lock_guard<std::mutex> lock(Lock);
    return Dumped;
}

std::string TargetRefusal(const std::string& target, const std::string& source,
                          const std::string& dvdLocation)
{
    const std::string shown = "\"" + target + "\"";
    if (!source.empty() && SameFile(target, source))
        return shown + " is the file being read; choose another name. Nothing was deleted.";
    if (!dvdLocation.empty())
    {
        if (SameFile(target, dvdLocation))
            return shown + " is the DVD being read; choose another name. Nothing was deleted.";
        if (IsDirectory(dvdLocation) && FileSize(target) >= 0)
        {
            // An existing file inside a DVD folder may be one the rip reads.
            const std::string folder = RealPath(dvdLocation);
            const std::string file = RealPath(target);
            if (!folder.empty() && !file.empty() && file.compare(0, folder.size() + 1, folder + "/") == 0)
                return shown + " is a file of the DVD being read; choose another name. Nothing was deleted.";
        }
    }
    return NotRegularRefusal(target);
}

bool ResultWritten(const std::string& fileName)
{
    const std::int64_t size = FileSize(fileName);
    if (size <= 0)
        return false;
    if (!SameTextAscii(ExtractFileExt(fileName), ".wav"))
        return true;
    // A WAV that is only a header holds no sound.
    std::uint32_t declared = 0;
    std::int64_t start = 0;
    std::ifstream in(fileName, std::ios::binary);
    char magic[4] = {};
    in.read(magic, 4);
    if (in.gcount() < 4 || std::memcmp(magic, "RIFF", 4) != 0)
        return true; // not a RIFF file: whatever the tool wrote, it is not empty
    return WavDataChunk(fileName, declared, start) && size > start;
}

double EntryLengthSeconds(const std::string& entry)
{
    const std::size_t at = entry.find(", Length ");
    if (at == std::string::npos)
        return -1;
    const std::size_t start = at + 9;
    const std::size_t end = entry.find(" sec.", start);
    double seconds = -1;
    if (end == std::string::npos || !TryStrToFloat(entry.substr(start, end - start), seconds) || seconds < 0)
        return -1;
    return seconds;
}

double AnnouncedStreamSeconds(const std::vector<std::string>& report, const std::string& specifier)
{
    // ffmpeg indents its own lines by fixed steps: the input's facts by two blanks, its streams'
    // tags by six. Lines a tag value spreads over are continued behind a colon, never at those
    // steps.
    double file = -1;
    double stream = -1;
    bool inStream = false;
    const std::string streamLine = "  Stream #" + specifier;
    for (const std::string& line : report)
    {
        if (StartsWith(line, "Input #") && line.rfind("Input #0", 0) != 0)
            break; // only the first input
        if (StartsWith(line, "  Duration: ") && file < 0)
            file = ClockAfter(line, "  Duration: ");
        if (StartsWith(line, "  Stream #"))
        {
            inStream = StartsWith(line, streamLine.c_str()) && line.size() > streamLine.size() &&
                       (line[streamLine.size()] < '0' || line[streamLine.size()] > '9');
            continue;
        }
        if (!inStream)
            continue;
        if (!StartsWith(line, "    "))
        {
            inStream = false;
            continue;
        }
        // "      DURATION        : 00:00:02.016000000" (Matroska keeps one per stream).
        if (StartsWith(line, "      DURATION") && stream < 0)
        {
            const std::size_t colon = line.find(": ");
            const std::string key = line.substr(6, colon == std::string::npos ? 0 : colon - 6);
            if (colon != std::string::npos && key.find_first_not_of(' ', 8) == std::string::npos)
                stream = ClockSeconds(line.substr(colon + 2));
        }
    }
    return stream >= 0 ? stream : file;
}

double ReadAnnouncedSeconds(const std::string& ffmpeg, const std::string& fileName,
                            const std::string& specifier, const std::function<void()>& pump)
{
    TProcess process;
    process.Executable = ffmpeg;
    process.Parameters = MediaFileTracks::ListArguments(fileName);
    return AnnouncedStreamSeconds(RunCollectOutput(process, static_cast<bool>(pump), pump), specifier);
}

double MeasureAudioSeconds(const std::string& ffmpeg, const std::string& fileName,
                           const std::function<void()>& pump)
{
    TProcess process;
    process.Executable = ffmpeg;
    // Packets are counted, not decoded: quick even for hours of sound, and what a later
    // conversion will read is what is counted.
    process.Parameters = {"-analyzeduration",
                          "400M",
                          "-probesize",
                          "400M",
                          "-nostats",
                          "-i",
                          AbsolutePath(fileName),
                          "-map",
                          "0:a:0",
                          "-c",
                          "copy",
                          "-f",
                          "null",
                          "-"};
    const std::vector<std::string> report = RunCollectOutput(process, static_cast<bool>(pump), pump);
    const int exitCode = process.WaitOnExit();
    double measured = -1;
    double duration = -1;
    for (const std::string& line : report)
    {
        // The closing statistics line ("size=N/A time=00:01:35.21 bitrate=N/A ..."), last of all.
        if (StartsWith(line, "size="))
            measured = ClockAfter(line, "time=");
        if (StartsWith(line, "  Duration: ") && duration < 0)
            duration = ClockAfter(line, "  Duration: ");
    }
    if (exitCode != 0)
        return -1;
    return measured >= 0 ? measured : duration;
}

namespace
{

// Clears the way for a new result under `target`: a name that must not be written gives its
// refusal; an old file under it is deleted first, or it would pass for the result of a failed run
// (and the space it takes may be what the new one needs).
std::string ClearTarget(const std::string& target, const std::string& shown)
{
    std::string refusal = NotRegularRefusal(target);
    if (!refusal.empty())
        return refusal;
    if (FileSize(target) >= 0 && std::remove(target.c_str()) != 0)
        throw std::runtime_error("Cannot delete " + shown + ": " + std::strerror(errno));
    return {};
}

// Why a written part did not reach its end intact, or "": what the tool said, then what the file
// itself shows, then whether it reached the disk.
std::string WriteProblem(const TExtraction& extraction, const std::string& part, const TTailLog& log)
{
    std::string writeError = log.WriteError();
    if (writeError.empty())
    {
        const std::string evidence = ShortWriteEvidence(part, log);
        if (!evidence.empty())
            writeError = extraction.ToolName + " could not write all of it: " + evidence;
    }
    if (writeError.empty())
    {
        const std::string flushed = FlushPart(part);
        if (!flushed.empty())
            writeError = "it did not reach the disk: " + flushed;
    }
    return writeError;
}

// The measured length against the announced one.
struct TLengthCheck
{
    bool Unreadable = false; // written, but ffmpeg reads no sound in it
    bool CutShort = false;
    std::string Figures; // "<tool> wrote X s of the Y s <announcer> announces", or ""
};

TLengthCheck CheckLength(const TExtraction& extraction, bool written, double measured)
{
    TLengthCheck check;
    const double announced = extraction.AnnouncedSeconds;
    const bool measurable = announced >= 0 && !extraction.FFmpeg.empty();
    check.Unreadable = measurable && written && measured < 0;
    check.CutShort = measurable && measured >= 0 && measured < announced - ShortfallToleranceSeconds;
    if (measurable && measured >= 0)
        check.Figures =
            extraction.ToolName + " wrote " + Seconds(measured) + " of the " + Seconds(announced) + " " +
            (extraction.Announcer.empty() ? std::string("the source") : extraction.Announcer) + " announces";
    return check;
}

// Why nothing is saved, most telling reason first; "" when the part may become the result.
std::string FailureReason(const TExtraction& extraction, const TExtractResult& result, bool written,
                          const std::string& writeError, const TLengthCheck& length, const std::string& shown)
{
    const std::string& tool = extraction.ToolName;
    const std::string figures = length.Figures.empty() ? "" : "; " + length.Figures;
    if (result.Broken)
        return "The extraction was stopped with Break; nothing was saved";
    if (!written)
        return "Nothing was saved: " + tool + " wrote no sound to " + shown;
    if (!writeError.empty())
        return "Writing " + shown + " failed (" + writeError + ")" + figures + "; nothing was saved";
    if (result.ExitCode != 0)
        return tool + " ended with an error (exit status " + std::to_string(result.ExitCode) + ")" + figures +
               "; nothing was saved";
    if (length.CutShort)
        return "The track is cut short: " + length.Figures + "; nothing was saved";
    if (length.Unreadable)
        return "ffmpeg finds no sound it can read in what " + tool + " wrote; nothing was saved";
    return {};
}

// Renames the whole part onto the target; "" when done, else why not.
std::string Publish(TPartGuard& part, const std::string& target, const std::string& shown)
{
    // Checked again: the name may have been taken by a device or folder meanwhile.
    const std::string refusal = NotRegularRefusal(target);
    if (!refusal.empty())
        return refusal;
    if (std::rename(part.Name.c_str(), target.c_str()) != 0)
        return "Cannot rename the finished track to " + shown + ": " + std::strerror(errno) +
               "; nothing was saved";
    part.Name.clear();
    return {};
}

// Ends a failure message with a full stop and the tool's last lines.
void AddToolTail(std::string& message, const std::string& tool, const TTailLog& log)
{
    if (message.back() != '.')
        message += ".";
    const std::vector<std::string> tail = log.Tail();
    if (tail.empty())
        return;
    message += "\n\nLast lines of " + tool + ":";
    for (const std::string& line : tail)
        message += "\n" + line;
}

} // namespace

TExtractResult RunExtraction(const TExtraction& extraction, const std::shared_ptr<TTailLog>& log,
                             const std::function<void()>& pump)
{
    TExtractResult result;
    const std::string target = AbsolutePath(extraction.Target);
    const std::string shown = "\"" + target + "\"";
    result.Message = ClearTarget(target, shown);
    if (!result.Message.empty())
        return result;

    TPartGuard part;
    part.Name = ReservePartName(target, result.Message);
    if (part.Name.empty())
        return result;

    TProcess process;
    process.Executable = extraction.Executable;
    process.Parameters = extraction.Arguments(part.Name);
    RunCommandLogged(
        process, extraction.Caption, log, pump ? pump : [] {});
    result.ExitCode = process.WaitOnExit();
    result.Broken = log->BreakPressed();

    const bool written = ResultWritten(part.Name);
    std::string writeError = log->WriteError();
    if (written && !result.Broken)
    {
        writeError = WriteProblem(extraction, part.Name, *log);
        if (!extraction.FFmpeg.empty())
            result.MeasuredSeconds = MeasureAudioSeconds(extraction.FFmpeg, part.Name, pump);
    }
    const TLengthCheck length = CheckLength(extraction, written, result.MeasuredSeconds);
    result.Message = FailureReason(extraction, result, written, writeError, length, shown);
    if (result.Message.empty())
    {
        result.Message = Publish(part, target, shown);
        result.Complete = result.Message.empty();
        if (result.Complete)
            return result;
    }
    AddToolTail(result.Message, extraction.ToolName, *log);
    return result;
}

} // namespace sonvexa
