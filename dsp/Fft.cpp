/*
 * Runs radix-2 decimation-in-frequency transforms of real signals. The constructor checks N,
 * allocates the twiddle table and the scratch arrays WorkA and WorkB, and fills the twiddles.
 * ForwardReal and InverseReal each do the first butterfly stage by hand, from real samples or from
 * the Hermitian-extended half spectrum. Stage then alternates between the two scratch arrays,
 * halving the span each time, and Reverse reads the result back in bit-reversed order. The scratch
 * arrays belong to the instance, so two transforms on one instance must not overlap.
 */
#include "dsp/Fft.h"

#include <cmath>
#include <new>
#include <string>

namespace sonvexa
{
namespace
{

constexpr long double Pi = 3.141592653589793238462643383279502884L;

inline Complex Add(const Complex& a, const Complex& b)
{
    return {a.Re + b.Re, a.Im + b.Im};
}
inline Complex Sub(const Complex& a, const Complex& b)
{
    return {a.Re - b.Re, a.Im - b.Im};
}
inline Complex Mul(const Complex& a, const Complex& b)
{
    return {a.Re * b.Re - a.Im * b.Im, a.Im * b.Re + a.Re * b.Im};
}
inline Complex Conj(const Complex& a)
{
    return {a.Re, -a.Im};
}

// Every operation checks its sizes before writing, so a throw leaves the caller's arrays
// untouched.
void Require(bool ok, const char* what)
{
    if (!ok)
        throw std::invalid_argument(std::string("TFft: ") + what);
}

} // namespace

TFft::TFft(int n) : HalfSize(n / 2), FSize(n)
{
    // Sizes 1 and 2 would pass the power-of-two test, but the quarter-wave twiddle table needs N >= 4.
    if (n < 4)
        throw EFftError("size not power of 2");
    // Example: n = 1000 gives lround(9.97) = 10, and 1 << 10 = 1024 differs from 1000, so the size
    // is rejected. n = 1024 passes with Log2Size 10.
    Log2Size = static_cast<std::int32_t>(std::lround(std::log(static_cast<long double>(n)) / std::log(2.0L)));
    if ((std::int64_t{1} << Log2Size) != n)
        throw EFftError("size not power of 2");
    FSize = n;
    try
    {
        // length_error covers sizes the vector cannot hold; both errors turn into EFftError.
        Twiddles.resize(static_cast<std::size_t>(HalfSize));
        WorkA.resize(static_cast<std::size_t>(n));
        WorkB.resize(static_cast<std::size_t>(n));
    }
    catch (const std::bad_alloc&)
    {
        throw EFftError("Could not allocate memory for Cooley FFT");
    }
    catch (const std::length_error&)
    {
        throw EFftError("Could not allocate memory for Cooley FFT");
    }

    // One cosine per index fills all four quarter-wave positions, so the table is symmetric exactly.
    const int quarter = n / 4;
    Twiddles[0] = {1.0f, 0.0f};
    // Example with N = 8 and quarter 2: i = 1 gives c = cos(pi/4), so Twiddles[1] = (c, c) and
    // Twiddles[3] = (-c, c). With [0] = (1, 0) and [2] = (0, 1), that is (cos, sin) of 2 pi k / 8.
    for (int i = 1; i < quarter; ++i)
    {
        const float c = static_cast<float>(std::cos(2.0L * Pi * i / n));
        Twiddles[static_cast<std::size_t>(i)].Re = c;
        Twiddles[static_cast<std::size_t>(HalfSize - i)].Re = -c;
        Twiddles[static_cast<std::size_t>(quarter - i)].Im = c;
        Twiddles[static_cast<std::size_t>(quarter + i)].Im = c;
    }
    Twiddles[static_cast<std::size_t>(quarter)] = {0.0f, 1.0f};
}

TFft::~TFft() = default;

// e^{+pi i j / b}
const Complex& TFft::Factor(int j, int halfSpan) const
{
    // Example with N = 8, halfSpan 2 and j = 1: the index is (4 / 2) * 1 = 2, and Twiddles[2] =
    // (0, 1) = e^{pi i / 2}.
    return Twiddles[static_cast<std::size_t>((HalfSize / halfSpan) * j)];
}

// Bit j of k goes to bit M-1-j; computed per index, no table is kept.
int TFft::Reverse(int k) const
{
    // Example with M = 3: k = 1 (001) gives 4 (100), and k = 6 (110) gives 3 (011).
    int r = 0;
    for (int bit = 0; bit < Log2Size; ++bit)
    {
        r = (r << 1) | (k & 1);
        k >>= 1;
    }
    return r;
}

void TFft::Stage(const CArray& in, CArray& out, int halfSpan) const
{
    const std::size_t b = static_cast<std::size_t>(halfSpan);
    const std::size_t stride =
        static_cast<std::size_t>(HalfSize / halfSpan); // W(j, b) = Twiddles[stride * j]
    // Works in blocks of 2b entries: the sums go to the lower half, the twiddled differences to
    // the upper half.
    for (std::size_t start = 0; start < static_cast<std::size_t>(FSize); start += 2 * b)
    {
        for (std::size_t j = 0; j < b; ++j)
        {
            const std::size_t p = start + j;
            const std::size_t q = p + b;
            // in and out must be different arrays, because out[p] is written before in[p] is read
            // again for out[q].
            out[p] = Add(in[p], in[q]);
            out[q] = Mul(Sub(in[p], in[q]), Twiddles[stride * j]);
        }
    }
}

void TFft::ForwardReal(const RArray& x, CArray& X)
{
    Require(x.size() >= static_cast<std::size_t>(FSize), "ForwardReal input shorter than the transform size");
    Require(X.size() >= static_cast<std::size_t>(HalfSize + 1), "ForwardReal output shorter than N/2+1");

    // The first stage reads the real input directly: no complex copy of it is built.
    const int b = HalfSize;
    // Real samples have zero imaginary parts, so this stage needs only real arithmetic.
    for (int j = 0; j < b; ++j)
    {
        const float a = x[static_cast<std::size_t>(j)];
        const float c = x[static_cast<std::size_t>(j + b)];
        const float d = a - c;
        const Complex& w = Factor(j, b);
        WorkA[static_cast<std::size_t>(j)] = {a + c, 0.0f};
        WorkA[static_cast<std::size_t>(j + b)] = {d * w.Re, d * w.Im};
    }
    CArray* in = &WorkA;
    CArray* out = &WorkB;
    for (int span = b / 2; span >= 1; span /= 2)
    {
        Stage(*in, *out, span);
        // After each swap *in holds the newest stage, which the final loop reads.
        std::swap(in, out);
    }
    // Decimation in frequency leaves bin k at position Reverse(k); only bins 0 .. N/2 are copied
    // out.
    for (int k = 0; k <= HalfSize; ++k)
        X[static_cast<std::size_t>(k)] = (*in)[static_cast<std::size_t>(Reverse(k))];
}

void TFft::InverseReal(const CArray& X, RArray& x)
{
    Require(X.size() >= static_cast<std::size_t>(HalfSize + 1), "InverseReal input shorter than N/2+1");
    Require(X.size() <= static_cast<std::size_t>(FSize), "InverseReal input longer than the transform size");
    Require(x.size() >= static_cast<std::size_t>(FSize),
            "InverseReal output shorter than the transform size");

    // Conjugating first lets the positive-exponent kernel serve: the real part of sum conj(X)
    // e^{+...} equals that of sum X e^{-...}. Entries past N/2 are copied but never read.
    for (std::size_t k = 0; k < X.size(); ++k)
        WorkB[k] = Conj(X[k]);
    const CArray& A = WorkB;

    // First stage of the full Hermitian spectrum, built from A[0 .. N/2] only.
    const int b = HalfSize;
    // Bin N/2 pairs with itself and is taken unconjugated. For i > 0, bin i + N/2 of the full
    // spectrum is conj(A[N/2 - i]).
    WorkA[0] = Add(A[0], A[static_cast<std::size_t>(b)]);
    WorkA[static_cast<std::size_t>(b)] = Sub(A[0], A[static_cast<std::size_t>(b)]);
    for (int i = 1; i < b; ++i)
    {
        const Complex t = Conj(A[static_cast<std::size_t>(b - i)]);
        const Complex& a = A[static_cast<std::size_t>(i)];
        WorkA[static_cast<std::size_t>(i)] = Add(a, t);
        WorkA[static_cast<std::size_t>(i + b)] = Mul(Sub(a, t), Factor(i, b));
    }
    CArray* in = &WorkA;
    CArray* out = &WorkB;
    for (int span = b / 2; span >= 2; span /= 2)
    {
        Stage(*in, *out, span);
        std::swap(in, out);
    }
    // Last stage (half-span 1): only real parts are wanted.
    const Complex& w = Factor(0, 1);
    for (int g = 0; g < HalfSize; ++g)
    {
        const Complex& p = (*in)[static_cast<std::size_t>(2 * g)];
        const Complex& q = (*in)[static_cast<std::size_t>(2 * g + 1)];
        const Complex d = Sub(p, q);
        (*out)[static_cast<std::size_t>(2 * g)] = {p.Re + q.Re, 0.0f};
        (*out)[static_cast<std::size_t>(2 * g + 1)] = {d.Re * w.Re - d.Im * w.Im, 0.0f};
    }
    const float scale = static_cast<float>(1.0 / FSize);
    for (int n = 0; n < FSize; ++n)
        x[static_cast<std::size_t>(n)] = (*out)[static_cast<std::size_t>(Reverse(n))].Re;
    for (int n = 0; n < FSize; ++n)
        x[static_cast<std::size_t>(n)] *= scale;
}

void TFft::MultiplySamples(RArray& x, const RArray& g)
{
    Require(x.size() >= static_cast<std::size_t>(FSize) && g.size() >= static_cast<std::size_t>(FSize),
            "MultiplySamples arrays shorter than the transform size");
    // Only the first N entries change, even when the arrays are longer.
    for (std::size_t i = 0; i < static_cast<std::size_t>(FSize); ++i)
        x[i] *= g[i];
}

void TFft::ScaleSpectrum(CArray& X, const RArray& g)
{
    Require(X.size() >= static_cast<std::size_t>(HalfSize + 1) &&
                g.size() >= static_cast<std::size_t>(HalfSize + 1),
            "ScaleSpectrum arrays shorter than N/2+1");
    for (std::size_t k = 0; k <= static_cast<std::size_t>(HalfSize); ++k)
    {
        X[k].Re *= g[k];
        X[k].Im *= g[k];
    }
}

} // namespace sonvexa
