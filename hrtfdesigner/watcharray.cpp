/*
 * Formats a float array as text lines of eight fixed-width columns, for the array inspection
 * window.
 */
#include "hrtfdesigner/watcharray.h"

#include "platform/Text.h"

namespace sonvexa
{

std::vector<std::string> ArrayToLines(const RArray& data)
{
    std::vector<std::string> lines;
    // The test group + 8 <= size drops a trailing partial group: 20 values give two lines, and
    // fewer than eight give none.
    for (std::size_t group = 0; group + 8 <= data.size(); group += 8)
    {
        std::string line;
        for (std::size_t i = group; i < group + 8; ++i)
        {
            std::string value = FormatFloatE00(static_cast<double>(data[i])) + " ";
            if (value.size() < 12)
                value.append(12 - value.size(), ' ');
            line += value;
        }
        lines.push_back(line);
    }
    return lines;
}

} // namespace sonvexa
