// The results must not depend on the processor: a fused multiply-add rounds once where the equations
// round twice, so no contraction anywhere in this file.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#else
#pragma GCC optimize("fp-contract=off")
#endif

#include "convert/FirKernels.h"

namespace sonvexa
{
namespace
{

// GCC vector types: arithmetic on them is lane by lane with the same IEEE rounding as scalar floats.
typedef float V4 __attribute__((vector_size(16)));
// Eight floats fill an AVX2 register and sixteen fill an AVX-512 one; the 4-lane V4 is the SSE2
// width.
typedef float V8 __attribute__((vector_size(32)));
typedef float V16 __attribute__((vector_size(64)));

// Vectors are handled only through references and memory, never passed by value, so the helpers
// have no calling-convention that depends on the instruction set they end up compiled for.
template <typename V> constexpr int Lanes = static_cast<int>(sizeof(V) / sizeof(float));

// Copying through memcpy needs no alignment, so a frame pointer at any float offset can be loaded
// as a vector.
template <typename V> __attribute__((always_inline)) inline void Load(V& out, const float* p)
{
    __builtin_memcpy(&out, p, sizeof(V));
}

template <typename V> __attribute__((always_inline)) inline void Store(float* p, const V& v)
{
    __builtin_memcpy(p, &v, sizeof(V));
}

// Broadcasts one filter coefficient to every lane, so each lane multiplies by the same tap.
template <typename V> __attribute__((always_inline)) inline void Splat(V& out, float v)
{
    for (int k = 0; k < Lanes<V>; ++k)
        out[k] = v;
}

// ---- scalar forms, one frame at a time: the reference the vector forms must match bit for bit ----

inline float FirScalar(const float* h, int taps, const float* x, int j)
{
    // Terms are added from i = 1 up to taps, h[taps - i] against x[j + i], starting from 0.0f:
    // with taps 3 and j 0 the sum is ((0 + h[2]x[1]) + h[1]x[2]) + h[0]x[3]. x must hold taps
    // samples past j. Float addition is not associative, so every kernel must add in this order to
    // match.
    float acc = 0.0f;
    for (int i = 1; i <= taps; ++i)
        acc = acc + h[taps - i] * x[j + i];
    return acc;
}

void StereoScalarFrames(const THeadphoneStereoArgs& a, int from)
{
    for (int j = from; j < a.Frames; ++j)
    {
        // Each ear gets the impulse run over the opposite channel plus its own channel read Offset
        // frames on, so Left and Right need Frames + Taps and Offset + Frames samples.
        a.OutLeft[j] = FirScalar(a.Impulse, a.Taps, a.Right, j) + a.Left[a.Offset + j];
        a.OutRight[j] = FirScalar(a.Impulse, a.Taps, a.Left, j) + a.Right[a.Offset + j];
    }
}

void SurroundScalarFrames(const THeadphoneSurroundArgs& a, int from)
{
    const int pf = a.FrontOffset;
    const int ps = a.SideOffset;
    for (int j = from; j < a.Frames; ++j)
    {
        const float c = a.Centre[j];
        // The parentheses are part of the result: SurroundVector adds in exactly this nesting,
        // with the side sum last, so both forms round the same.
        a.OutLeft[j] = FirScalar(a.SideImpulse, a.Taps, a.SideRight, j) +
                       (FirScalar(a.FrontImpulse, a.Taps, a.FrontRight, j) +
                        ((a.FrontLeft[pf + j] + a.SideLeft[ps + j]) + c));
        a.OutRight[j] = FirScalar(a.SideImpulse, a.Taps, a.SideLeft, j) +
                        (FirScalar(a.FrontImpulse, a.Taps, a.FrontLeft, j) +
                         ((a.FrontRight[pf + j] + a.SideRight[ps + j]) + c));
    }
}

void SpeakerScalarFrames(const TSpeakerSurroundArgs& a, int from)
{
    for (int j = from; j < a.Frames; ++j)
    {
        // The centre is filtered once per frame, and the same value goes to both outputs.
        const float c = FirScalar(a.Impulse, a.Taps, a.Centre, j);
        a.OutLeft[j] = c + (a.FrontLeft[j] + a.SideLeft[j]);
        a.OutRight[j] = c + (a.FrontRight[j] + a.SideRight[j]);
    }
}

// ---- vector forms: lane k of a vector is frame j + k; G groups of lanes run side by side so the
// adds of independent sums overlap. Frames left over at the end take the scalar form. ----

template <typename V, int G>
__attribute__((always_inline)) inline void StereoVector(const THeadphoneStereoArgs& a)
{
    constexpr int W = Lanes<V>;
    const int taps = a.Taps;
    int j = 0;
    // Each pass covers W * G frames: with V8 and G 4 that is 32, so for 100 frames the passes
    // cover 0 to 95 and StereoScalarFrames finishes 96 to 99. With fewer frames than one pass, the
    // scalar form does all of them.
    for (; j + W * G <= a.Frames; j += W * G)
    {
        V fromRight[G]; // far-ear sum over the right channel: goes to the left ear
        V fromLeft[G];
#pragma GCC unroll 16
        for (int g = 0; g < G; ++g)
        {
            // Zeroed lanes match FirScalar's 0.0f start, so the first add rounds the same way.
            fromRight[g] = V{};
            fromLeft[g] = V{};
        }
        // The tap loop sits outside the group loop, so each lane adds its terms in FirScalar's
        // order, i from 1 up. With contraction off, the product and the add round separately as
        // they do there, and the lanes match the scalar form bit for bit.
        for (int i = 1; i <= taps; ++i)
        {
            V hv;
            Splat(hv, a.Impulse[taps - i]);
            const float* r = a.Right + j + i;
            const float* l = a.Left + j + i;
#pragma GCC unroll 16
            for (int g = 0; g < G; ++g)
            {
                V xr, xl;
                Load(xr, r + g * W);
                Load(xl, l + g * W);
                // The right channel's sum feeds the left ear, as in StereoScalarFrames.
                fromRight[g] = fromRight[g] + hv * xr;
                fromLeft[g] = fromLeft[g] + hv * xl;
            }
        }
#pragma GCC unroll 16
        for (int g = 0; g < G; ++g)
        {
            V dl, dr;
            Load(dl, a.Left + a.Offset + j + g * W);
            Load(dr, a.Right + a.Offset + j + g * W);
            // The direct sample is added after the filter sum, in the scalar form's order.
            const V outL = fromRight[g] + dl;
            const V outR = fromLeft[g] + dr;
            Store(a.OutLeft + j + g * W, outL);
            Store(a.OutRight + j + g * W, outR);
        }
    }
    StereoScalarFrames(a, j);
}

template <typename V, int G>
__attribute__((always_inline)) inline void SurroundVector(const THeadphoneSurroundArgs& a)
{
    constexpr int W = Lanes<V>;
    const int taps = a.Taps;
    int j = 0;
    for (; j + W * G <= a.Frames; j += W * G)
    {
        // Four sums per group, times two groups in the callers, keep eight independent
        // accumulators in flight; one x vector is reused for each of the four loads.
        V sideR[G], frontR[G], sideL[G], frontL[G];
#pragma GCC unroll 16
        for (int g = 0; g < G; ++g)
        {
            sideR[g] = V{};
            frontR[g] = V{};
            sideL[g] = V{};
            frontL[g] = V{};
        }
        for (int i = 1; i <= taps; ++i)
        {
            V hf, hs;
            Splat(hf, a.FrontImpulse[taps - i]);
            Splat(hs, a.SideImpulse[taps - i]);
            const float* fl = a.FrontLeft + j + i;
            const float* fr = a.FrontRight + j + i;
            const float* sl = a.SideLeft + j + i;
            const float* sr = a.SideRight + j + i;
#pragma GCC unroll 16
            for (int g = 0; g < G; ++g)
            {
                V x;
                Load(x, sr + g * W);
                sideR[g] = sideR[g] + hs * x;
                Load(x, fr + g * W);
                frontR[g] = frontR[g] + hf * x;
                Load(x, sl + g * W);
                sideL[g] = sideL[g] + hs * x;
                Load(x, fl + g * W);
                frontL[g] = frontL[g] + hf * x;
            }
        }
#pragma GCC unroll 16
        for (int g = 0; g < G; ++g)
        {
            const int k = j + g * W;
            V fl, fr, sl, sr, c;
            Load(fl, a.FrontLeft + a.FrontOffset + k);
            Load(fr, a.FrontRight + a.FrontOffset + k);
            Load(sl, a.SideLeft + a.SideOffset + k);
            Load(sr, a.SideRight + a.SideOffset + k);
            Load(c, a.Centre + k);
            // This is the same nesting as SurroundScalarFrames: front plus side direct, then the
            // centre, then the front sum, then the side sum.
            const V outL = sideR[g] + (frontR[g] + ((fl + sl) + c));
            const V outR = sideL[g] + (frontL[g] + ((fr + sr) + c));
            Store(a.OutLeft + k, outL);
            Store(a.OutRight + k, outR);
        }
    }
    SurroundScalarFrames(a, j);
}

template <typename V, int G>
__attribute__((always_inline)) inline void SpeakerVector(const TSpeakerSurroundArgs& a)
{
    constexpr int W = Lanes<V>;
    const int taps = a.Taps;
    int j = 0;
    for (; j + W * G <= a.Frames; j += W * G)
    {
        // There is one sum per group, so eight groups give the same eight sums in flight as the
        // other kernels.
        V acc[G];
#pragma GCC unroll 16
        for (int g = 0; g < G; ++g)
            acc[g] = V{};
        for (int i = 1; i <= taps; ++i)
        {
            V hv;
            Splat(hv, a.Impulse[taps - i]);
            const float* x = a.Centre + j + i;
#pragma GCC unroll 16
            for (int g = 0; g < G; ++g)
            {
                V v;
                Load(v, x + g * W);
                acc[g] = acc[g] + hv * v;
            }
        }
#pragma GCC unroll 16
        for (int g = 0; g < G; ++g)
        {
            const int k = j + g * W;
            V fl, fr, sl, sr;
            Load(fl, a.FrontLeft + k);
            Load(fr, a.FrontRight + k);
            Load(sl, a.SideLeft + k);
            Load(sr, a.SideRight + k);
            const V outL = acc[g] + (fl + sl);
            const V outR = acc[g] + (fr + sr);
            Store(a.OutLeft + k, outL);
            Store(a.OutRight + k, outR);
        }
    }
    SpeakerScalarFrames(a, j);
}

// One entry per instruction set. Eight to sixteen independent sums in flight cover the latency of
// the vector adds. The 4-lane form is plain portable vector code (SSE2 on x86-64).
void StereoSse2(const THeadphoneStereoArgs& a)
{
    // G is chosen so that sums per group times G comes to eight accumulators: stereo two times
    // four, surround four times two, speaker one times eight.
    StereoVector<V4, 4>(a);
}
void SurroundSse2(const THeadphoneSurroundArgs& a)
{
    SurroundVector<V4, 2>(a);
}
void SpeakerSse2(const TSpeakerSurroundArgs& a)
{
    SpeakerVector<V4, 8>(a);
}

#if defined(__x86_64__) || defined(__i386__)
// Compiled for the wider units whatever the build's target; chosen at run time (FirIsaSupported).
__attribute__((target("avx2"))) void StereoAvx2(const THeadphoneStereoArgs& a)
{
    // The target attribute lets this function and the templates inlined into it use AVX2 or
    // AVX-512 in a build that targets less, so it must be called only where FirIsaSupported says
    // yes.
    StereoVector<V8, 4>(a);
}
__attribute__((target("avx2"))) void SurroundAvx2(const THeadphoneSurroundArgs& a)
{
    SurroundVector<V8, 2>(a);
}
__attribute__((target("avx2"))) void SpeakerAvx2(const TSpeakerSurroundArgs& a)
{
    SpeakerVector<V8, 8>(a);
}
__attribute__((target("avx512f"))) void StereoAvx512(const THeadphoneStereoArgs& a)
{
    StereoVector<V16, 4>(a);
}
__attribute__((target("avx512f"))) void SurroundAvx512(const THeadphoneSurroundArgs& a)
{
    SurroundVector<V16, 2>(a);
}
__attribute__((target("avx512f"))) void SpeakerAvx512(const TSpeakerSurroundArgs& a)
{
    SpeakerVector<V16, 8>(a);
}
#endif

TFirIsa Usable(TFirIsa isa)
{
    // An unsupported choice drops to the scalar form, not the 4-lane one; Sse2 is always
    // supported, so only Avx2 and Avx512 can drop.
    return FirIsaSupported(isa) ? isa : TFirIsa::Scalar;
}

} // namespace

bool FirIsaSupported(TFirIsa isa)
{
    // The processor's answer does not change while the process runs: ask once.
#if defined(__x86_64__) || defined(__i386__)
    static const bool avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2") != 0);
    // Each static is set on the first call; the comma operator runs __builtin_cpu_init before the
    // feature query.
    static const bool avx512 = (__builtin_cpu_init(), __builtin_cpu_supports("avx512f") != 0);
#else
    // Elsewhere the 4-lane form is the portable vector code the compiler maps to its own unit.
    constexpr bool avx2 = false;
    constexpr bool avx512 = false;
#endif
    switch (isa)
    {
    case TFirIsa::Scalar:
    case TFirIsa::Sse2:
        // The 4-lane form is plain vector code, so it and the scalar form run on any processor.
        return true;
    case TFirIsa::Avx2:
        return avx2;
    case TFirIsa::Avx512:
        return avx512;
    }
    // Reached only by a value outside the enum.
    return false;
}

TFirIsa FastestFirIsa()
{
    // Computed once: the widest supported form wins, and the answer is never Scalar, since Sse2 is
    // always supported.
    static const TFirIsa best = FirIsaSupported(TFirIsa::Avx512) ? TFirIsa::Avx512
                                : FirIsaSupported(TFirIsa::Avx2) ? TFirIsa::Avx2
                                                                 : TFirIsa::Sse2;
    return best;
}

const char* FirIsaName(TFirIsa isa)
{
    switch (isa)
    {
    case TFirIsa::Scalar:
        return "scalar";
    case TFirIsa::Sse2:
        return "sse2";
    case TFirIsa::Avx2:
        return "avx2";
    case TFirIsa::Avx512:
        return "avx512";
    }
    // Only a value outside the enum gets here.
    return "?";
}

float FirAt(const float* h, int taps, const float* x, int j)
{
    // Gives one frame's filter sum, the same value every kernel produces for that frame on any
    // instruction set.
    return FirScalar(h, taps, x, j);
}

void HeadphoneStereoKernel(const THeadphoneStereoArgs& a, TFirIsa isa)
{
    // Usable turns a form the processor lacks into Scalar, so on x86 the AVX cases are reached
    // only where FirIsaSupported says yes.
    switch (Usable(isa))
    {
    case TFirIsa::Scalar:
        return StereoScalarFrames(a, 0);
    case TFirIsa::Sse2:
        return StereoSse2(a);
#if defined(__x86_64__) || defined(__i386__)
    case TFirIsa::Avx2:
        return StereoAvx2(a);
    case TFirIsa::Avx512:
        return StereoAvx512(a);
#else
    case TFirIsa::Avx2:
    case TFirIsa::Avx512:
        return StereoSse2(a);
#endif
    }
}

void HeadphoneSurroundKernel(const THeadphoneSurroundArgs& a, TFirIsa isa)
{
    switch (Usable(isa))
    {
    case TFirIsa::Scalar:
        return SurroundScalarFrames(a, 0);
    case TFirIsa::Sse2:
        return SurroundSse2(a);
#if defined(__x86_64__) || defined(__i386__)
    case TFirIsa::Avx2:
        return SurroundAvx2(a);
    case TFirIsa::Avx512:
        return SurroundAvx512(a);
#else
    case TFirIsa::Avx2:
    case TFirIsa::Avx512:
        return SurroundSse2(a);
#endif
    }
}

void SpeakerSurroundKernel(const TSpeakerSurroundArgs& a, TFirIsa isa)
{
    switch (Usable(isa))
    {
    case TFirIsa::Scalar:
        return SpeakerScalarFrames(a, 0);
    case TFirIsa::Sse2:
        return SpeakerSse2(a);
#if defined(__x86_64__) || defined(__i386__)
    case TFirIsa::Avx2:
        return SpeakerAvx2(a);
    case TFirIsa::Avx512:
        return SpeakerAvx512(a);
#else
    case TFirIsa::Avx2:
    case TFirIsa::Avx512:
        return SpeakerSse2(a);
#endif
    }
}

} // namespace sonvexa
