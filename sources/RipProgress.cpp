#include "sources/RipProgress.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

namespace sonvexa
{
namespace
{

// A plain decimal number at `text` (digits with at most one point); false when there is none.
bool ReadNumber(const std::string& text, std::size_t start, double& value, std::size_t& end)
{
    end = start;
    bool point = false, digits = false;
    while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || (text[end] == '.' && !point)))
    {
        point = point || text[end] == '.';
        digits = digits || text[end] != '.';
        ++end;
    }
    if (!digits)
        return false;
    // Read without the locale: a point is the separator whatever LC_NUMERIC says.
    return std::from_chars(text.data() + start, text.data() + end, value).ec == std::errc();
}

// ffmpeg's "HH:MM:SS.xx" after "time="; -1 when it is not there (ffmpeg writes "N/A" early on).
double FFmpegTime(const std::string& line)
{
    const std::size_t at = line.find("time=");
    if (at == std::string::npos)
        return -1;
    double seconds = 0, part = 0;
    std::size_t pos = at + 5, end = 0;
    for (int field = 0; field < 3; ++field)
    {
        if (!ReadNumber(line, pos, part, end))
            return -1;
        seconds = seconds * 60 + part;
        if (field < 2 && (end >= line.size() || line[end] != ':'))
            return -1;
        pos = end + 1;
    }
    return seconds;
}

// mplayer's decoding status: "A:  62.5 ..." at the start of the line.
double MPlayerTime(const std::string& line)
{
    if (line.compare(0, 2, "A:") != 0)
        return -1;
    std::size_t pos = 2, end = 0;
    while (pos < line.size() && line[pos] == ' ')
        ++pos;
    double seconds = 0;
    return ReadNumber(line, pos, seconds, end) ? seconds : -1;
}

// mplayer's dump count: "dump: N bytes written (~12.3%)".
double DumpFraction(const std::string& line)
{
    if (line.compare(0, 6, "dump: ") != 0)
        return -1;
    const std::size_t at = line.find("(~");
    double percent = 0;
    std::size_t end = 0;
    if (at == std::string::npos || !ReadNumber(line, at + 2, percent, end) || end >= line.size() ||
        line[end] != '%')
        return -1;
    return std::min(1.0, percent / 100.0);
}

// Seconds with one decimal and a point, whatever the locale.
std::string OneDecimal(double value)
{
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 1);
    return std::string(text, written.ptr);
}

} // namespace

TRipProgress ParseRipProgress(const std::string& line, double announcedSeconds)
{
    TRipProgress progress;
    progress.Fraction = DumpFraction(line);
    if (progress.Fraction >= 0)
        return progress;
    progress.Seconds = FFmpegTime(line);
    if (progress.Seconds < 0)
        progress.Seconds = MPlayerTime(line);
    if (progress.Seconds >= 0 && announcedSeconds > 0)
        progress.Fraction = std::min(1.0, progress.Seconds / announcedSeconds);
    return progress;
}

std::string RipProgressText(const TRipProgress& progress, double announcedSeconds)
{
    const std::string percent =
        progress.Fraction >= 0 ? std::to_string(static_cast<int>(std::floor(progress.Fraction * 100))) + "%"
                               : std::string();
    if (progress.Seconds >= 0 && announcedSeconds > 0)
        return OneDecimal(progress.Seconds) + " of " + OneDecimal(announcedSeconds) + " s (" + percent + ")";
    if (progress.Seconds >= 0)
        return OneDecimal(progress.Seconds) + " s";
    return percent;
}

} // namespace sonvexa
