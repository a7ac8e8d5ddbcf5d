#include "sources/Extraction.h"

#include "commands/CommandoRegel.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Text.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    return {};
}

bool ResultWritten(const std::string& fileName)
{
    const std::int64_t size = FileSize(fileName);
    if (size <= 0)
        return false;
    if (!SameTextAscii(ExtractFileExt(fileName), ".wav"))
        return true;
    // A WAV that is only a header holds no sound.
    std::ifstream in(fileName, std::ios::binary);
    std::string head(4096, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    if (head.compare(0, 4, "RIFF") != 0)
        return true; // not a RIFF file: whatever the tool wrote, it is not empty
    std::size_t at = 12;
    while (at + 8 <= head.size())
    {
        const auto* p = reinterpret_cast<const unsigned char*>(head.data() + at + 4);
        const std::uint32_t chunk =
            p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
        if (head.compare(at, 4, "data") == 0)
            return size > static_cast<std::int64_t>(at + 8);
        at += 8 + chunk + (chunk & 1);
    }
    return false;
}

TExtractResult RunExtraction(TProcess& process, const std::string& caption,
                             const std::shared_ptr<TTailLog>& log, const std::function<void()>& pump,
                             const std::string& target, const std::string& toolName)
{
    // Without this an old file under the same name would pass for the result of a failed run.
    if (FileSize(target) >= 0 && std::remove(target.c_str()) != 0)
        throw std::runtime_error("Cannot delete \"" + target + "\": " + std::strerror(errno));

    RunCommandLogged(
        process, caption, log, pump ? pump : [] {});

    TExtractResult result;
    result.ExitCode = process.WaitOnExit();
    result.Broken = log->BreakPressed();
    const bool written = ResultWritten(target);
    result.Complete = written && !result.Broken && result.ExitCode == 0;
    if (result.Complete)
        return result;

    const bool left = FileSize(target) >= 0;
    if (left)
        std::remove(target.c_str());
    const std::string shown = "\"" + target + "\"";
    if (result.Broken)
        result.Message = "The extraction was stopped with Break; nothing was saved";
    else if (!written)
        result.Message = "Nothing was saved: " + toolName + " wrote no sound to " + shown;
    else
        result.Message = toolName + " ended with an error (exit status " + std::to_string(result.ExitCode) +
                         "); nothing was saved";
    if (left)
        result.Message += " (the incomplete " + shown + " was removed)";
    result.Message += ".";
    const std::vector<std::string> tail = log->Tail();
    if (!tail.empty())
    {
        result.Message += "\n\nLast lines of " + toolName + ":";
        for (const std::string& line : tail)
            result.Message += "\n" + line;
    }
    return result;
}

} // namespace sonvexa
