// The renderers' inner loops: short direct-form FIR sums and the per-frame mixes of the headphone
// and speaker renderers, over one block of channel buffers.
//
// The far-ear sum of a buffer x for output frame j is
//     FIR(h, x, j) = sum for i = 1 .. taps of h[taps - i] * x[j + i]
// accumulated in 32-bit float from 0.0 with i rising. Every kernel exists in a plain scalar form
// and in vector forms that put one output frame in each lane; each lane keeps the same order of
// operations (and no multiply-add is fused), so every form gives bit-identical results. The vector
// forms are compiled for the processors that have them and chosen at run time, so the program also
// runs where they are missing.
//
// All functions are pure, allocate nothing and are safe on any thread.
#pragma once

namespace sonvexa
{

// Frames of one render block: the unit in which the renderers read, compute and write.
constexpr int RenderBlockFrames = 4096;

// The instruction sets a kernel can run on. Scalar is the reference form of the equations.
enum class TFirIsa
{
    Scalar,
    Sse2,   // 4 lanes; every x86-64 processor
    Avx2,   // 8 lanes
    Avx512, // 16 lanes
};

// True when this processor (and the operating system) can run kernels of `isa`.
bool FirIsaSupported(TFirIsa isa);
// The widest supported form; what the renderers use. Decided once per process.
TFirIsa FastestFirIsa();
const char* FirIsaName(TFirIsa isa);

// FIR(h, x, j) in the scalar reference form. x must hold indices j + 1 .. j + taps.
float FirAt(const float* h, int taps, const float* x, int j);

// Headphone stereo block. Lb and Rb hold history then the current block: the current sample of
// frame j sits at Lb[Offset + j] (Offset = taps + front delay, at least taps). For j < Frames:
//     OutLeft[j]  = FIR(h, Rb, j) + Lb[Offset + j]
//     OutRight[j] = FIR(h, Lb, j) + Rb[Offset + j]
struct THeadphoneStereoArgs
{
    const float* Impulse;
    int Taps;
    const float* Left;
    const float* Right;
    int Offset;
    int Frames;
    float* OutLeft;
    float* OutRight;
};

// Headphone 5.1 block. FL/FR have their current sample at FrontOffset + j, SL/SR at SideOffset + j
// (taps + the delay of each path); Centre (centre + low-frequency) at j, no history. For j < Frames,
// each sum in 32-bit float in the order of the brackets:
//     OutLeft[j]  = FIR(hS, SR, j) + (FIR(hF, FR, j) + ((FL[Pf + j] + SL[Ps + j]) + C[j]))
//     OutRight[j] = FIR(hS, SL, j) + (FIR(hF, FL, j) + ((FR[Pf + j] + SR[Ps + j]) + C[j]))
// Both impulses have Taps taps.
struct THeadphoneSurroundArgs
{
    const float* FrontImpulse;
    const float* SideImpulse;
    int Taps;
    const float* FrontLeft;
    const float* FrontRight;
    const float* SideLeft;
    const float* SideRight;
    const float* Centre;
    int FrontOffset;
    int SideOffset;
    int Frames;
    float* OutLeft;
    float* OutRight;
};

// Speaker fold-down block. FL, FR, SL, SR hold the current block at j (no history); Centre
// (centre + low-frequency) holds history then the block, its current sample at Taps + j. For j < Frames,
// with c = FIR(h, Centre, j):
//     OutLeft[j]  = c + (FL[j] + SL[j])
//     OutRight[j] = c + (FR[j] + SR[j])
struct TSpeakerSurroundArgs
{
    const float* Impulse;
    int Taps;
    const float* FrontLeft;
    const float* FrontRight;
    const float* SideLeft;
    const float* SideRight;
    const float* Centre;
    int Frames;
    float* OutLeft;
    float* OutRight;
};

// Each kernel runs in the given form; `isa` must be supported (an unsupported one falls back to the
// scalar form). Taps must be at least 1.
void HeadphoneStereoKernel(const THeadphoneStereoArgs& a, TFirIsa isa = FastestFirIsa());
void HeadphoneSurroundKernel(const THeadphoneSurroundArgs& a, TFirIsa isa = FastestFirIsa());
void SpeakerSurroundKernel(const TSpeakerSurroundArgs& a, TFirIsa isa = FastestFirIsa());

} // namespace sonvexa
