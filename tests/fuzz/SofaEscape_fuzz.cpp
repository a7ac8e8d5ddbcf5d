#include "FuzzTargets.h"

#include "convert/ConversionJob.h"

#include <algorithm>
#include <cstring>

extern "C"
{
#include <libavutil/avstring.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

namespace sonvexa::fuzz
{
namespace
{
// A string av_get_token or av_opt_get_key_value returned, freed with av_free.
struct TAvText
{
    char* Text = nullptr;
    ~TAvText() { av_free(Text); }
    std::string Get() const { return Text != nullptr ? std::string(Text) : std::string(); }
};
} // namespace

// ffmpeg reads a filter graph in two levels, both with libavutil's tokenizers: the graph parser
// takes the filter's argument text with av_get_token(..., "[],;"), and the filter takes each
// key=value pair of that text with av_opt_get_key_value(..., "=", ":"). The path must come out of
// both exactly as it went in, and nothing in it may add a filter, an option or a graph link.
int FuzzSofaEscape(const std::uint8_t* data, std::size_t size)
{
    // A file name holds no NUL byte.
    std::string path(reinterpret_cast<const char*>(data), size);
    path.erase(std::remove(path.begin(), path.end(), '\0'), path.end());
    const std::string graph = SofalizerFilter(path, "1", "freq");

    const char* at = graph.c_str();
    TAvText name;
    name.Text = av_get_token(&at, "=,;[");
    SONVEXA_FUZZ_CHECK(name.Get() == "sofalizer");
    SONVEXA_FUZZ_CHECK(*at == '=');
    ++at;
    TAvText arguments;
    arguments.Text = av_get_token(&at, "[],;");
    SONVEXA_FUZZ_CHECK(*at == '\0'); // the whole rest is this filter's arguments: no second filter

    const char* options = arguments.Text;
    const char* const expected[][2] = {
        {"sofa", nullptr}, {"gain", "-12.0412"}, {"radius", "1"}, {"type", "freq"}};
    for (const auto& pair : expected)
    {
        TAvText key, value;
        SONVEXA_FUZZ_CHECK(av_opt_get_key_value(&options, "=", ":", 0, &key.Text, &value.Text) >= 0);
        SONVEXA_FUZZ_CHECK(key.Get() == pair[0]);
        SONVEXA_FUZZ_CHECK(value.Get() == (pair[1] != nullptr ? std::string(pair[1]) : path));
        if (*options == ':')
            ++options;
    }
    SONVEXA_FUZZ_CHECK(*options == '\0');
    return 0;
}

} // namespace sonvexa::fuzz
