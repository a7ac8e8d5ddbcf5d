// The program's own Fourier transform: radix-2, decimation in frequency, for real signals, in
// 32-bit floating point. The filter construction uses the inverse with N = 128; the designer's
// test-signal generator uses all four operations with larger N.
//
// Threads: each caller creates its own instance and uses it on one thread; instances share nothing.
// Failure: the constructor throws EFftError (a size that is not a power of two of at least 4, or no
// memory); an operation given arrays that are too small throws std::invalid_argument and touches
// nothing.
// Ownership: an instance owns its twiddles and scratch arrays; results go into the caller's arrays.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace sonvexa
{

struct Complex
{
    float Re;
    float Im;
};

using CArray = std::vector<Complex>;
using RArray = std::vector<float>;

// Construction failures. Messages (kept letter for letter): "size not power of 2" and
// "Could not allocate memory for Cooley FFT".
class EFftError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Conventions the users rely on:
// - ForwardReal: X[k] = sum_n x[n] * e^{+2 pi i k n / N}, unscaled (positive exponent), k = 0 .. N/2.
// - InverseReal: x[n] = (1/N) * Re sum_k Xh[k] * e^{-2 pi i k n / N}, where the half spectrum
//   X[0 .. N/2] is extended Hermitian-symmetrically (Xh[k] = conj(X[N-k]) for k > N/2). The factor
//   1/N is rounded to a 32-bit float once and multiplied into every sample.
// Inverse after forward returns the input up to rounding.
//
// Array sizes are checked: a wrong size throws std::invalid_argument instead of touching memory
// outside the arrays.
class TFft
{
public:
    // n must be a power of two and at least 4, else EFftError "size not power of 2".
    // Allocation failure gives EFftError "Could not allocate memory for Cooley FFT".
    explicit TFft(int n);
    virtual ~TFft();

    // x: at least N samples (x[0 .. N-1] are read). X: at least N/2+1 entries; X[0 .. N/2] written.
    void ForwardReal(const RArray& x, CArray& X);
    // X: N/2+1 .. N entries; only X[0 .. N/2] matter. x: at least N entries; x[0 .. N-1] written.
    void InverseReal(const CArray& X, RArray& x);
    // x[i] *= g[i] for i = 0 .. N-1; both at least N entries.
    void MultiplySamples(RArray& x, const RArray& g);
    // X[k].Re and X[k].Im *= g[k] for k = 0 .. N/2 (the Nyquist bin included); both at least N/2+1.
    void ScaleSpectrum(CArray& X, const RArray& g);

    int Size() const { return FSize; }

    // Twiddles[k] = (cos 2 pi k/N, sin 2 pi k/N), k = 0 .. N/2-1, built from N/4 cosines.
    CArray Twiddles;
    CArray WorkA;              // N entries, scratch of the butterfly stages
    CArray WorkB;              // N entries, second scratch; InverseReal first copies its input here
    std::int32_t Log2Size = 1; // M, N = 2^M
    std::int32_t HalfSize = 0; // N/2

private:
    const Complex& Factor(int j, int halfSpan) const;
    int Reverse(int k) const;
    // One butterfly stage of half-span b: reads `in`, writes `out`.
    void Stage(const CArray& in, CArray& out, int halfSpan) const;

    std::int32_t FSize = 0; // N
};

} // namespace sonvexa
