#include "FuzzTargets.h"

#include "commands/ProcessRunners.h"

#include <algorithm>

namespace sonvexa::fuzz
{
namespace
{
// Feeds `text` to the splitter as the runner does (a read of up to the free room, then lines taken
// off until none is left), with read sizes from `nextSize`; returns the posted lines.
template <class TNext> std::vector<std::string> Split(const std::string& text, TNext nextSize)
{
    TOutputBuffer buffer;
    buffer.Bytes.assign(JobOutputCapacity, '\0');
    std::vector<std::string> posted;
    const auto post = [&posted](const std::string& line) { posted.push_back(line); };
    std::size_t at = 0;
    while (at < text.size())
    {
        const std::size_t room = buffer.Bytes.size() - buffer.Count;
        SONVEXA_FUZZ_CHECK(room > 0);
        const std::size_t take = std::min({nextSize(), room, text.size() - at});
        std::copy_n(text.data() + at, take, buffer.Bytes.data() + buffer.Count);
        buffer.Count += take;
        at += take;
        while (SplitOutputLine(buffer, post))
        {
        }
        SONVEXA_FUZZ_CHECK(buffer.Count < OutputPieceLength + 1);
    }
    return posted;
}
} // namespace

int FuzzLineSplitter(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    // The first two bytes seed the read sizes; the rest is the child's output.
    std::uint32_t state = static_cast<std::uint32_t>(data[0] | (data[1] << 8)) * 2654435761u + 1u;
    const std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);
    const std::vector<std::string> chunked =
        Split(text,
              [&state]
              {
                  state = state * 1103515245u + 12345u;
                  return static_cast<std::size_t>(1 + (state >> 16) % 700);
              });
    const std::vector<std::string> bytewise = Split(text, [] { return std::size_t(1); });
    SONVEXA_FUZZ_CHECK(chunked == bytewise);
    for (std::size_t i = 0; i < chunked.size(); ++i)
    {
        const std::string& line = chunked[i];
        SONVEXA_FUZZ_CHECK(!line.empty() && line.size() <= OutputPieceLength);
        SONVEXA_FUZZ_CHECK(std::none_of(line.begin(), line.end(),
                                        [](char c) { return static_cast<unsigned char>(c) < 32; }));
    }
    return 0;
}

} // namespace sonvexa::fuzz
