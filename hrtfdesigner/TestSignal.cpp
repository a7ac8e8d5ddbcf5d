#include "hrtfdesigner/TestSignal.h"

#include "dsp/HrtfSet.h"
#include "platform/FileStream.h"
#include "platform/Random.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace sonvexa
{

static_assert(sizeof(float) == 4, "the raw file holds 32-bit floats");

bool BandsToGains(const std::vector<band>& bands, RArray& gains, int sampleRate)
{
    for (float& gain : gains)
        gain = 0.0f;
    if (bands.empty() || gains.size() < 2)
        return false;
    const long long count = static_cast<long long>(gains.size());
    const float binWidth = (static_cast<float>(sampleRate) * 0.5f) / static_cast<float>(count - 1);
    for (const band& b : bands)
    {
        // Centre and width in double precision, rounded to nearest with ties to even.
        const double centre =
            std::nearbyint(static_cast<double>(count - 1) * (2.0 * b.Freq / static_cast<double>(sampleRate)));
        double bins = std::nearbyint(static_cast<double>(b.Width) / static_cast<double>(binWidth));
        if (!(bins >= 1.0))
            bins = 1.0;
        // Bins beyond the array are skipped anyway; this only keeps the loop and the integers small.
        if (!std::isfinite(centre) || std::fabs(centre) > 16.0 * static_cast<double>(count))
            continue;
        bins = std::fmin(bins, 64.0 * static_cast<double>(count));
        const long long c = static_cast<long long>(centre);
        const long long h = static_cast<long long>(bins);
        const long long half = h / 2;
        const long long first = (h % 2 == 1) ? c - half : c - half + 1;
        const long long last = c + half;
        for (long long k = first; k <= last; ++k)
            if (k >= 0 && k < count)
                gains[static_cast<std::size_t>(k)] = 1.0f;
    }
    return true;
}

TTestSignalSizes TestSignalSizes(std::size_t gainCount, float delay, int sampleRate, float testLength)
{
    TTestSignalSizes sizes;
    sizes.F = static_cast<int>(2 * (gainCount - 1));
    sizes.D = DelayToSamples(sampleRate, delay);
    sizes.C = 65;
    sizes.Len = 2LL * (static_cast<long long>(sizes.D) + sizes.C) + sizes.F;
    sizes.BlockFrames = 2 * (sizes.Len + TestGapFrames);
    // The product in 32-bit float, rounded ties to even, then integer division.
    const float samples = std::nearbyint(static_cast<float>(sampleRate) * testLength);
    long long total = 0;
    if (samples > 0.0f)
        total = samples >= 9.0e18f ? 9000000000000000000LL : static_cast<long long>(samples);
    sizes.Repeats = total / (2LL * sizes.F + 2LL * TestGapFrames);
    return sizes;
}

namespace
{
// `source` filtered with `impulse` and delayed by `delay` more samples, into `out` from index
// `from` on, summed in 32 bits from the oldest tap down to tap 0.
void FilterInto(const RArray& impulse, const RArray& source, long long delay, long long from, RArray& out)
{
    const long long taps = static_cast<long long>(impulse.size());
    for (long long i = from; i < static_cast<long long>(out.size()); ++i)
    {
        float sum = 0.0f;
        for (long long m = taps - 1; m >= 0; --m)
            sum += impulse[static_cast<std::size_t>(m)] * source[static_cast<std::size_t>(i - delay - m)];
        out[static_cast<std::size_t>(i)] = sum;
    }
}

// The two ears of one placement of the beep x: the near ear hears it at C + D (through nearCurve
// when one is given), the far ear through `curve`, D samples later.
void PlaceEars(const RArray& x, const RArray& curve, const RArray& nearCurve, long long D,
               TTestPlacement& placement)
{
    RArray impulse;
    CurveToImpulse(curve, impulse);
    const long long C = static_cast<long long>(impulse.size());
    const long long len = 2 * (D + C) + static_cast<long long>(x.size());
    RArray source(static_cast<std::size_t>(len), 0.0f);
    std::copy(x.begin(), x.end(), source.begin() + (C + D));
    placement.Far.assign(static_cast<std::size_t>(len), 0.0f);
    FilterInto(impulse, source, D, C + D, placement.Far);
    if (nearCurve.empty())
    {
        placement.Near = std::move(source);
        return;
    }
    RArray nearImpulse;
    CurveToImpulse(nearCurve, nearImpulse);
    placement.Near.assign(static_cast<std::size_t>(len), 0.0f);
    FilterInto(nearImpulse, source, 0, C, placement.Near);
}
} // namespace

TTestPlacement MakeTestPlacement(const RArray& gains, const RArray& curve, const TTestSignalInput& input)
{
    if (gains.size() < 5)
        throw EFftError("size not power of 2");
    const TTestSignalSizes sizes =
        TestSignalSizes(gains.size(), input.Delay, input.SampleRate, input.TestLength);
    if (sizes.D < 0)
        throw std::invalid_argument("The delay of a test signal cannot be negative");
    const int F = sizes.F;
    TFft fft(F);

    // sin^(3/2) window: the square root of the sine in extended precision, stored as 32 bits.
    const long double pi = 3.141592653589793238462643383279502884L;
    RArray window(static_cast<std::size_t>(F));
    for (int i = 0; i < F; ++i)
    {
        const float s = static_cast<float>(std::sqrt(std::sin(pi * static_cast<long double>(i) / F)));
        window[static_cast<std::size_t>(i)] = s * s * s;
    }

    TTestPlacement placement;
    RArray& x = placement.Beep;
    x.assign(static_cast<std::size_t>(F), 0.0f);
    if (input.WhiteNoise)
        for (float& sample : x)
            sample = static_cast<float>(RandomUniform() - 0.5);
    else
        x[static_cast<std::size_t>(F / 2)] = 1.0f;

    // Band-limit: only the selected bins survive.
    CArray spectrum(static_cast<std::size_t>(F / 2 + 1));
    fft.ForwardReal(x, spectrum);
    fft.ScaleSpectrum(spectrum, gains);
    fft.InverseReal(spectrum, x);
    if (input.HalfPulse)
        std::fill(x.begin(), x.begin() + F / 2, 0.0f);
    fft.MultiplySamples(x, window);

    PlaceEars(x, curve, input.NearCurve, sizes.D, placement);
    return placement;
}

TTestSignalSizes GenerateTestSignal(const RArray& gains, const RArray& curve, const TTestSignalInput& input,
                                    const std::string& rawFile)
{
    const TTestPlacement placement = MakeTestPlacement(gains, curve, input);
    const TTestSignalSizes sizes =
        TestSignalSizes(gains.size(), input.Delay, input.SampleRate, input.TestLength);
    const std::size_t len = placement.Near.size();

    // One block: (near, far), silence, (far, near), silence; written Repeats times from this buffer.
    std::vector<float> block(static_cast<std::size_t>(sizes.BlockFrames) * 2, 0.0f);
    const std::size_t second = (len + TestGapFrames) * 2;
    for (std::size_t i = 0; i < len; ++i)
    {
        block[2 * i] = placement.Near[i];
        block[2 * i + 1] = placement.Far[i];
        block[second + 2 * i] = placement.Far[i];
        block[second + 2 * i + 1] = placement.Near[i];
    }
    TFileStream raw = TFileStream::Create(rawFile);
    for (long long r = 0; r < sizes.Repeats; ++r)
        raw.Write(block.data(), block.size() * sizeof(float));
    raw.Close();
    return sizes;
}

} // namespace sonvexa
