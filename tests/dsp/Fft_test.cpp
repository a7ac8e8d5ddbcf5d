/*
 * Tests a real-input radix-2 transform against double-precision sums computed directly from the
 * definitions. Forward is unscaled with a positive exponent. Inverse rebuilds the full spectrum
 * from bins 0 .. N/2 by conjugate symmetry, uses a negative exponent and scales by 1/N. Fixed-size
 * tests cover size checks, the twiddle table, impulses and the gain helpers. A suite parameterised
 * over sizes 4 to 1024 checks both directions, the round trip, and that leftover work-array data
 * never leaks into a later call.
 */
#include "dsp/Fft.h"

#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <string>

namespace sonvexa
{
namespace
{

constexpr double Pi = 3.14159265358979323846;

// A fixed seed makes std::mt19937 give the same sequence on every run, so a failing size
// reproduces exactly; values lie in [-1, 1).
RArray RandomSamples(int n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    RArray x(static_cast<std::size_t>(n));
    for (float& v : x)
        v = dist(gen);
    return x;
}

// The forward transform as written down: positive exponent, unscaled, in double precision.
std::vector<std::pair<double, double>> PlainForward(const RArray& x)
{
    const std::size_t n = x.size();
    // A real input has a conjugate-symmetric spectrum, so only bins 0 .. N/2 are kept; N = 8 gives
    // 5 bins.
    std::vector<std::pair<double, double>> result(n / 2 + 1);
    for (std::size_t k = 0; k <= n / 2; ++k)
    {
        double re = 0.0, im = 0.0;
        for (std::size_t t = 0; t < n; ++t)
        {
            // Reducing k*t modulo n before scaling keeps the angle below 2π, so cos and sin are
            // not fed large arguments; for n = 8, k = 3, t = 5 the index is 15 % 8 = 7, an angle
            // of 7π/4.
            const double angle = 2.0 * Pi * static_cast<double>((k * t) % n) / static_cast<double>(n);
            re += static_cast<double>(x[t]) * std::cos(angle);
            im += static_cast<double>(x[t]) * std::sin(angle);
        }
        result[k] = {re, im};
    }
    return result;
}

// The inverse as written down: Hermitian extension of X[0 .. N/2], negative exponent, 1/N, real part.
std::vector<double> PlainInverse(const CArray& X, int n)
{
    std::vector<double> x(static_cast<std::size_t>(n));
    for (int t = 0; t < n; ++t)
    {
        double sum = 0.0;
        for (int k = 0; k < n; ++k)
        {
            // Bins above N/2 are conjugates of their mirror; for N = 8, k = 6 uses conj(X[2]).
            // X[0].Im and X[N/2].Im go in as given, but they meet sin of a multiple of π, so they
            // add nothing beyond rounding.
            const Complex c = k <= n / 2 ? X[static_cast<std::size_t>(k)]
                                         : Complex{X[static_cast<std::size_t>(n - k)].Re,
                                                   -X[static_cast<std::size_t>(n - k)].Im};
            const double angle = -2.0 * Pi * static_cast<double>((k * t) % n) / n;
            sum += static_cast<double>(c.Re) * std::cos(angle) - static_cast<double>(c.Im) * std::sin(angle);
        }
        // Dividing by n makes this the exact inverse of PlainForward, which is unscaled.
        x[static_cast<std::size_t>(t)] = sum / n;
    }
    return x;
}

// Zero, negative numbers, non-powers, INT_MAX and the powers of two below four all have to throw
// EFftError with exactly this message; ADD_FAILURE fires if construction succeeds, and any other
// exception type fails the test.
TEST(Fft, RejectsSizesThatAreNotPowersOfTwoOrBelowFour)
{
    for (int n : {100, 0, -8, -1, 1, 2, 3, 6, 1000, 2147483647})
    {
        try
        {
            TFft fft(n);
            ADD_FAILURE() << "size " << n << " accepted";
        }
        catch (const EFftError& e)
        {
            EXPECT_STREQ(e.what(), "size not power of 2") << "size " << n;
        }
    }
}

// Checks the table sizes for each accepted size up to 2^20: log2 of N, N/2 twiddles and two work
// arrays of N.
TEST(Fft, AcceptsPowersOfTwoAndSizesItsTables)
{
    struct Case
    {
        int n;
        int log2;
    };
    for (const Case c : {Case{4, 2}, Case{8, 3}, Case{128, 7}, Case{32768, 15}, Case{1 << 20, 20}})
    {
        TFft fft(c.n);
        EXPECT_EQ(fft.Size(), c.n);
        EXPECT_EQ(fft.Log2Size, c.log2);
        EXPECT_EQ(fft.HalfSize, c.n / 2);
        EXPECT_EQ(fft.Twiddles.size(), static_cast<std::size_t>(c.n / 2));
        EXPECT_EQ(fft.WorkA.size(), static_cast<std::size_t>(c.n));
        EXPECT_EQ(fft.WorkB.size(), static_cast<std::size_t>(c.n));
    }
}

// For N = 8 the twiddles step by 45° along e^{+2πik/8}. Exact equality requires exact 0 and 1 at
// 90°, not the roundoff that cos(π/2) gives.
TEST(Fft, TwiddlesForEight)
{
    TFft fft(8);
    const float r = 0.70710677f;
    ASSERT_EQ(fft.Twiddles.size(), 4u);
    EXPECT_EQ(fft.Twiddles[0].Re, 1.0f);
    EXPECT_EQ(fft.Twiddles[0].Im, 0.0f);
    EXPECT_EQ(fft.Twiddles[1].Re, r);
    EXPECT_EQ(fft.Twiddles[1].Im, r);
    EXPECT_EQ(fft.Twiddles[2].Re, 0.0f);
    EXPECT_EQ(fft.Twiddles[2].Im, 1.0f);
    EXPECT_EQ(fft.Twiddles[3].Re, -r);
    EXPECT_EQ(fft.Twiddles[3].Im, r);
}

// Beyond matching cos and sin within 1e-7, entry N/2 − k must be the exact mirror of entry k
// (negated real part, equal imaginary part), bit for bit.
TEST(Fft, TwiddlesFollowTheUnitCircleWithExactQuarterWaveSymmetry)
{
    const int n = 1024;
    TFft fft(n);
    for (int k = 0; k < n / 2; ++k)
    {
        const Complex w = fft.Twiddles[static_cast<std::size_t>(k)];
        EXPECT_NEAR(w.Re, std::cos(2.0 * Pi * k / n), 1e-7) << k;
        EXPECT_NEAR(w.Im, std::sin(2.0 * Pi * k / n), 1e-7) << k;
        if (k > 0)
        {
            const Complex mirror = fft.Twiddles[static_cast<std::size_t>(n / 2 - k)];
            EXPECT_EQ(mirror.Re, -w.Re) << k;
            EXPECT_EQ(mirror.Im, w.Im) << k;
        }
    }
}

// An impulse at 0 gives a flat spectrum of ones. An impulse at 1 gives e^{+2πik/N}, which pins
// down the sign of the exponent.
TEST(Fft, ForwardOfImpulses)
{
    const int n = 16;
    TFft fft(n);
    CArray X(n / 2 + 1);
    RArray x(n, 0.0f);
    x[0] = 1.0f;
    fft.ForwardReal(x, X);
    for (int k = 0; k <= n / 2; ++k)
    {
        EXPECT_FLOAT_EQ(X[static_cast<std::size_t>(k)].Re, 1.0f) << k;
        EXPECT_FLOAT_EQ(X[static_cast<std::size_t>(k)].Im, 0.0f) << k;
    }
    x[0] = 0.0f;
    x[1] = 1.0f;
    fft.ForwardReal(x, X);
    for (int k = 0; k <= n / 2; ++k)
    {
        // Positive exponent: the imaginary part follows +sin.
        EXPECT_NEAR(X[static_cast<std::size_t>(k)].Re, std::cos(2.0 * Pi * k / n), 1e-6) << k;
        EXPECT_NEAR(X[static_cast<std::size_t>(k)].Im, std::sin(2.0 * Pi * k / n), 1e-6) << k;
    }
}

TEST(Fft, InverseOfFlatSpectrumIsAnImpulse)
{
    for (int n : {4, 8, 128, 4096})
    {
        TFft fft(n);
        CArray X(static_cast<std::size_t>(n / 2 + 1), Complex{1.0f, 0.0f});
        // Pre-filling the output with 99 exposes any sample the inverse fails to write.
        RArray x(static_cast<std::size_t>(n), 99.0f);
        fft.InverseReal(X, x);
        EXPECT_NEAR(x[0], 1.0f, 1e-6) << n;
        for (int t = 1; t < n; ++t)
            EXPECT_NEAR(x[static_cast<std::size_t>(t)], 0.0f, 1e-6) << n << " sample " << t;
    }
}

// Fixture for the tests below, run once per size listed in INSTANTIATE_TEST_SUITE_P.
class FftSize : public ::testing::TestWithParam<int>
{
};

TEST_P(FftSize, ForwardMatchesThePlainSum)
{
    const int n = GetParam();
    TFft fft(n);
    // The seed depends on n, so each size gets its own data.
    const RArray x = RandomSamples(n, 7u + static_cast<unsigned>(n));
    CArray X(static_cast<std::size_t>(n / 2 + 1));
    fft.ForwardReal(x, X);
    const auto expected = PlainForward(x);
    // Rounding of a radix-2 transform grows about with sqrt(N) log N.
    const double tolerance =
        2e-7 * std::sqrt(static_cast<double>(n)) * std::log2(static_cast<double>(n)) * 4.0;
    for (int k = 0; k <= n / 2; ++k)
    {
        EXPECT_NEAR(X[static_cast<std::size_t>(k)].Re, expected[static_cast<std::size_t>(k)].first, tolerance)
            << k;
        EXPECT_NEAR(X[static_cast<std::size_t>(k)].Im, expected[static_cast<std::size_t>(k)].second,
                    tolerance)
            << k;
    }
}

TEST_P(FftSize, InverseMatchesThePlainSumOfTheHermitianSpectrum)
{
    const int n = GetParam();
    TFft fft(n);
    // N + 2 random floats fill the N/2 + 1 complex bins, two per bin.
    const RArray parts = RandomSamples(n + 2, 11u + static_cast<unsigned>(n));
    // Imaginary parts at 0 Hz and Nyquist too: the convention says what happens to them.
    CArray X(static_cast<std::size_t>(n / 2 + 1));
    for (std::size_t k = 0; k < X.size(); ++k)
        X[k] = {parts[2 * k], parts[2 * k + 1]};
    RArray x(static_cast<std::size_t>(n));
    fft.InverseReal(X, x);
    // The reference keeps whatever imaginary parts bins 0 and N/2 carry, and they drop out there,
    // so the transform has to ignore them too.
    const auto expected = PlainInverse(X, n);
    for (int t = 0; t < n; ++t)
        EXPECT_NEAR(x[static_cast<std::size_t>(t)], expected[static_cast<std::size_t>(t)], 1e-6) << t;
}

TEST_P(FftSize, InverseAfterForwardReturnsTheInput)
{
    const int n = GetParam();
    TFft fft(n);
    const RArray x = RandomSamples(n, 3u);
    CArray X(static_cast<std::size_t>(n / 2 + 1));
    RArray back(static_cast<std::size_t>(n));
    fft.ForwardReal(x, X);
    fft.InverseReal(X, back);
    for (int t = 0; t < n; ++t)
        EXPECT_NEAR(back[static_cast<std::size_t>(t)], x[static_cast<std::size_t>(t)], 2e-6) << t;
}

TEST_P(FftSize, InverseIgnoresEntriesBeyondHalfAndIsRepeatable)
{
    const int n = GetParam();
    TFft fft(n);
    // 2N random floats make a full N-bin spectrum. InverseReal accepts that length as well as N/2
    // + 1, and the results must be bitwise equal.
    const RArray parts = RandomSamples(2 * n, 5u);
    CArray full(static_cast<std::size_t>(n));
    for (std::size_t k = 0; k < full.size(); ++k)
        full[k] = {parts[2 * k], parts[2 * k + 1]};
    const CArray half(full.begin(), full.begin() + n / 2 + 1);
    RArray fromFull(static_cast<std::size_t>(n)), fromHalf(static_cast<std::size_t>(n));
    fft.InverseReal(full, fromFull);
    fft.InverseReal(half, fromHalf);
    EXPECT_EQ(fromFull, fromHalf);
    // Work arrays hold the previous run's data; a second run must not see it.
    fft.InverseReal(half, fromFull);
    EXPECT_EQ(fromFull, fromHalf);
}

std::string SizeName(const ::testing::TestParamInfo<int>& info)
{
    // Gives readable test names such as "N1024".
    return "N" + std::to_string(info.param);
}

// Sizes run from 4, the smallest accepted, to 1024.
INSTANTIATE_TEST_SUITE_P(Sizes, FftSize, ::testing::Values(4, 8, 16, 64, 128, 1024), SizeName);

TEST(Fft, GainHelpersCoverEverySampleAndTheNyquistBin)
{
    const int n = 8;
    TFft fft(n);
    RArray x = {1, 2, 3, 4, 5, 6, 7, 8};
    const RArray g = {2, 2, 2, 2, 2, 2, 2, 0.5f};
    fft.MultiplySamples(x, g);
    EXPECT_EQ(x, (RArray{2, 4, 6, 8, 10, 12, 14, 4}));

    CArray X = {{1, -1}, {2, -2}, {3, -3}, {4, -4}, {5, -5}, {6, -6}};
    fft.ScaleSpectrum(X, RArray{1, 2, 3, 4, 0.5f, 9});
    EXPECT_EQ(X[0].Re, 1.0f);
    EXPECT_EQ(X[3].Im, -16.0f);
    EXPECT_EQ(X[4].Re, 2.5f); // bin N/2
    EXPECT_EQ(X[4].Im, -2.5f);
    EXPECT_EQ(X[5].Re, 6.0f); // beyond N/2: untouched
}

// Sample arrays must hold N entries. The forward spectrum must hold N/2 + 1 (4 is refused). The
// inverse refuses 4 and 9 entries, and gains must match their array. Mismatches throw
// std::invalid_argument, not EFftError.
TEST(Fft, ArraysOfTheWrongSizeAreRefusedNotOverrun)
{
    TFft fft(8);
    RArray shortSamples(7), samples(8);
    CArray shortSpectrum(4), spectrum(5), longSpectrum(9);
    EXPECT_THROW(fft.ForwardReal(shortSamples, spectrum), std::invalid_argument);
    EXPECT_THROW(fft.ForwardReal(samples, shortSpectrum), std::invalid_argument);
    EXPECT_THROW(fft.InverseReal(shortSpectrum, samples), std::invalid_argument);
    EXPECT_THROW(fft.InverseReal(longSpectrum, samples), std::invalid_argument);
    EXPECT_THROW(fft.InverseReal(spectrum, shortSamples), std::invalid_argument);
    EXPECT_THROW(fft.MultiplySamples(samples, shortSamples), std::invalid_argument);
    EXPECT_THROW(fft.ScaleSpectrum(shortSpectrum, samples), std::invalid_argument);
}

} // namespace
} // namespace sonvexa
