// The headphone and speaker renderers: vector kernels against the scalar form bit for bit, impulse
// responses through the whole block loop, output length, progress, Break, the stereo pass-through,
// and the job's renderer operations on crafted float WAVs.
#include "convert/ConversionJob.h"
#include "convert/FirKernels.h"
#include "convert/Render.h"
#include "convert/Spool.h"
#include "platform/Paths.h"
#include "support/JobFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>

namespace sonvexa
{
namespace
{
using namespace sonvexa::test;

// Gives a repeatable buffer of uniform values in [-1, 1): the same seed always yields the same
// sequence, so a scalar run and a vector run given the same seeds read identical inputs. The
// special values go in only when count exceeds 8, so a 3-tap filter stays purely random.
std::vector<float> RandomFloats(std::size_t count, unsigned seed)
{
    std::mt19937 engine(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(count);
    for (float& x : v)
        x = dist(engine);
    // A few values whose rounding is easy to get wrong when the order of operations changes.
    if (count > 8)
    {
        v[1] = -0.0f;
        v[3] = 1e-40f; // subnormal
        v[5] = 3.0e5f;
        v[7] = -1.0e-7f;
    }
    return v;
}

// Compares raw bits instead of using ==, so -0.0 against 0.0 counts as a difference. The empty
// check keeps memcmp from receiving the data pointer of an empty vector, which may be null.
bool SameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

// ---- the vector kernels give exactly the scalar form's bits --------------------------------------

enum class TKernel
{
    HeadphoneStereo,
    HeadphoneSurround,
    SpeakerSurround,
};

// One kernel, instruction set and buffer shape. Name becomes the gtest parameter name, so each
// combination must give a distinct name.
struct TKernelCase
{
    std::string Name;
    TKernel Kernel;
    TFirIsa Isa;
    int Taps;
    int FrontDelay;
    int SideDelay;
    int Frames;
};

// Builds the full cross product: 3 kernels × 3 instruction sets × 5 shapes = 45 cases. The scalar
// form is not a case of its own, because every case compares against it.
std::vector<TKernelCase> KernelCases()
{
    struct TShape
    {
        const char* Name;
        int Taps, FrontDelay, SideDelay, Frames;
    };
    // Block44k uses the 7 and 26 sample delays that the default filters produce at 44100 Hz.
    // DelayLongerThanBlock pushes the delays past a whole block. The odd frame counts 1001 and 13
    // leave a remainder that does not fill out a wide vector.
    const TShape shapes[] = {
        {"Block44k", 65, 7, 26, RenderBlockFrames},
        {"NoDelay", 65, 0, 0, RenderBlockFrames},
        {"DelayLongerThanBlock", 65, 5000, 9000, RenderBlockFrames},
        {"ShortFilterOddFrames", 3, 1, 2, 1001},
        {"FewerFramesThanLanes", 65, 7, 26, 13},
    };
    const std::pair<const char*, TKernel> kernels[] = {{"HeadphoneStereo", TKernel::HeadphoneStereo},
                                                       {"HeadphoneSurround", TKernel::HeadphoneSurround},
                                                       {"SpeakerSurround", TKernel::SpeakerSurround}};
    std::vector<TKernelCase> cases;
    for (const auto& kernel : kernels)
        for (TFirIsa isa : {TFirIsa::Sse2, TFirIsa::Avx2, TFirIsa::Avx512})
            for (const TShape& s : shapes)
                cases.push_back({std::string(kernel.first) + "_" + FirIsaName(isa) + "_" + s.Name,
                                 kernel.second, isa, s.Taps, s.FrontDelay, s.SideDelay, s.Frames});
    return cases;
}

class KernelBits : public ::testing::TestWithParam<TKernelCase>
{
};

// Runs one kernel in form `isa` on inputs made from `seed`; returns left then right output.
std::vector<float> RunKernel(const TKernelCase& c, TFirIsa isa)
{
    // Each front input holds Taps + FrontDelay + Frames samples, each side input Taps + SideDelay
    // + Frames, and the centre Taps + Frames. For Block44k the front buffers are 65 + 7 + 4096
    // floats long.
    const int pf = c.Taps + c.FrontDelay;
    const int ps = c.Taps + c.SideDelay;
    // Every buffer gets its own seed, so a kernel that swaps channels or filters gives different
    // bits from the scalar form.
    const auto hf = RandomFloats(static_cast<std::size_t>(c.Taps), 11);
    const auto hs = RandomFloats(static_cast<std::size_t>(c.Taps), 12);
    const auto fl = RandomFloats(static_cast<std::size_t>(pf + c.Frames), 13);
    const auto fr = RandomFloats(static_cast<std::size_t>(pf + c.Frames), 14);
    const auto sl = RandomFloats(static_cast<std::size_t>(ps + c.Frames), 15);
    const auto sr = RandomFloats(static_cast<std::size_t>(ps + c.Frames), 16);
    const auto centre = RandomFloats(static_cast<std::size_t>(c.Taps + c.Frames), 17);
    // Output is laid out as a left block followed by a right block, not interleaved. The 99.0f
    // sentinel shows any frame the kernel never wrote.
    std::vector<float> out(2 * static_cast<std::size_t>(c.Frames), 99.0f);
    float* outLeft = out.data();
    float* outRight = out.data() + c.Frames;
    switch (c.Kernel)
    {
    case TKernel::HeadphoneStereo:
        HeadphoneStereoKernel({hf.data(), c.Taps, fl.data(), fr.data(), pf, c.Frames, outLeft, outRight},
                              isa);
        break;
    case TKernel::HeadphoneSurround:
        HeadphoneSurroundKernel({hf.data(), hs.data(), c.Taps, fl.data(), fr.data(), sl.data(), sr.data(),
                                 centre.data(), pf, ps, c.Frames, outLeft, outRight},
                                isa);
        break;
    // The speaker kernel takes only the front filter and the centre input, with no delays or side
    // filter.
    case TKernel::SpeakerSurround:
        SpeakerSurroundKernel({hf.data(), c.Taps, fl.data(), fr.data(), sl.data(), sr.data(), centre.data(),
                               c.Frames, outLeft, outRight},
                              isa);
        break;
    }
    return out;
}

TEST_P(KernelBits, VectorFormMatchesScalarFormBitForBit)
{
    const TKernelCase& c = GetParam();
    // A case whose instruction set the processor lacks is skipped, not failed, so the suite runs
    // on any machine.
    if (!FirIsaSupported(c.Isa))
        GTEST_SKIP() << FirIsaName(c.Isa) << " is not available on this processor";
    const auto scalar = RunKernel(c, TFirIsa::Scalar);
    const auto vector = RunKernel(c, c.Isa);
    ASSERT_TRUE(SameBits(scalar, vector));
    // The comparison means something only if every frame was written.
    for (float x : scalar)
        ASSERT_NE(x, 99.0f);
}

// The lambda reuses each case's built Name, which gives every instantiated test a readable name.
INSTANTIATE_TEST_SUITE_P(Kernels, KernelBits, ::testing::ValuesIn(KernelCases()),
                         [](const ::testing::TestParamInfo<TKernelCase>& p) { return p.param.Name; });

TEST(FirKernel, SumRunsOverTheTapsInReverseAgainstTheFollowingSamples)
{
    // FIR(h, x, j) = h[L-1] * x[j+1] + ... + h[0] * x[j+L]: a unit sample at x[3] meets h[0] for
    // j = 0, h[1] for j = 1 and h[2] for j = 2; x[j] itself never takes part.
    const std::vector<float> h = {0.5f, 0.25f, 0.125f};
    const std::vector<float> x = {9.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f};
    // Exact equality holds because only one product is non-zero in each sum, and the taps are
    // powers of two.
    EXPECT_EQ(FirAt(h.data(), 3, x.data(), 0), 0.5f);
    EXPECT_EQ(FirAt(h.data(), 3, x.data(), 1), 0.25f);
    EXPECT_EQ(FirAt(h.data(), 3, x.data(), 2), 0.125f);
}

// ---- the block loop over files ---------------------------------------------------------------

struct TLoopRun
{
    std::vector<float> Out; // interleaved stereo
    // Progress lines that the loop sent through the hooks, in order.
    std::vector<std::string> Lines;
    // Stereo frames produced, derived from Out, which holds two floats per frame.
    std::int64_t Written = 0;
};

// Streams `input` (interleaved frames of the renderer's channels) through the block loop, file to
// file. `breakAfter` blocks are let through before Break is reported (-1: never).
TLoopRun RunLoop(TBlockRenderer& renderer, const std::vector<float>& input, std::int64_t frameCount,
                 int breakAfter = -1)
{
    // The input goes through a real scratch file, so RenderFrames reads from a file stream just as
    // a job does.
    TScratchDir dir;
    WriteBytes(dir.File("in.raw"),
               std::vector<std::uint8_t>(reinterpret_cast<const std::uint8_t*>(input.data()),
                                         reinterpret_cast<const std::uint8_t*>(input.data()) +
                                             input.size() * sizeof(float)));
    TLoopRun run;
    int tested = 0;
    // The Break hook counts its queries. With breakAfter 2, the first two answer false and the
    // third answers true. With -1 the && short-circuits, so the counter never moves and Break
    // never fires.
    TStageHooks hooks{[&] { return breakAfter >= 0 && tested++ >= breakAfter; },
                      [&](const std::string& line) { run.Lines.push_back(line); }};
    TFileStream in = TFileStream::OpenRead(dir.File("in.raw"));
    TFrameSource source;
    source.Channels = renderer.Channels();
    source.Read = [&in](float* out, std::size_t bytes) { return in.Read(out, bytes); };
    // b is the index of the last block holding input, for example 9999 / 4096 = 2 for 10000
    // frames. An empty input gives -1 / 4096, which truncates to 0.
    const std::int64_t b = (frameCount - 1) / RenderBlockFrames; // truncates towards zero
    // The second argument is ignored. Percent depends only on the block index k and b, so with b =
    // 2 the expected lines run 0%, 50%, 100%, 150%.
    source.Percent = [b](std::int64_t k, std::int64_t) { return ProgressPercent(k, b); };
    std::int64_t framesIn = 0;
    RenderFrames(
        source, &renderer, [&run](const float* x, std::size_t n) { run.Out.insert(run.Out.end(), x, x + n); },
        hooks, framesIn);
    run.Written = static_cast<std::int64_t>(run.Out.size() / 2);
    return run;
}

// The default parameter set's filters at 44100 Hz, as the job builds them.
struct TFilters
{
    RArray Front, Side, Speaker;
    int FrontDelay = 0, SideDelay = 0;
    // Builds each filter by turning a curve at 44100 Hz into an impulse response and each delay
    // into samples, the same way the job builds them. The Impulse test asserts the delays come out
    // as 7 and 26.
    TFilters()
    {
        const THrtfSet hrtf = DefaultHRTF();
        RArray curve;
        hrtf.FrontCurve(curve, 44100);
        CurveToImpulse(curve, Front);
        hrtf.SideCurve(curve, 44100);
        CurveToImpulse(curve, Side);
        hrtf.SpeakerCurve(curve, 44100);
        CurveToImpulse(curve, Speaker);
        FrontDelay = DelayToSamples(44100, hrtf.DelayFront);
        SideDelay = DelayToSamples(44100, hrtf.DelayBack);
    }
};

enum class TMode
{
    HeadphoneStereo,
    HeadphoneSurround,
    Speaker,
};

// What one ear receives from an impulse: nothing, the impulse itself, or a filter's taps after a delay.
enum class TPath
{
    None,
    Direct,
    Front,
    Side,
    Speaker,
};

struct TImpulseCase
{
    const char* Name;
    TMode Mode;
    std::vector<std::pair<int, float>> Impulses; // channel and value, all at the same frame
    TPath Left, Right;
};

class Impulse : public ::testing::TestWithParam<TImpulseCase>
{
protected:
    // A function-local static, built once on first use and shared by every Impulse case, so the
    // filters are computed a single time.
    static const TFilters& Filters()
    {
        static const TFilters filters;
        return filters;
    }
};

// The impulse sits just before a block boundary, so the far-ear paths cross into the next block.
constexpr int ImpulseFrame = 4090;
// 10000 frames are enough to cover every path, and the output length is 4 blocks because 10000 /
// 4096 = 2, plus 2.
constexpr int ImpulseInputFrames = 10000;

TEST_P(Impulse, ReachesEachEarAsDescribed)
{
    const TImpulseCase& c = GetParam();
    const TFilters& f = Filters();
    // The expected tap positions below assume these delays, so the test stops at once if the
    // defaults change.
    ASSERT_EQ(f.FrontDelay, 7);
    ASSERT_EQ(f.SideDelay, 26);
    std::unique_ptr<TBlockRenderer> renderer;
    switch (c.Mode)
    {
    case TMode::HeadphoneStereo:
        renderer = std::make_unique<THeadphoneStereoRenderer>(f.Front, f.FrontDelay);
        break;
    case TMode::HeadphoneSurround:
        renderer = std::make_unique<THeadphoneSurroundRenderer>(f.Front, f.Side, f.FrontDelay, f.SideDelay);
        break;
    case TMode::Speaker:
        renderer = std::make_unique<TSpeakerSurroundRenderer>(f.Speaker);
        break;
    }
    const int channels = renderer->Channels();
    // The input is interleaved and silent except for the impulses, all of which sit at
    // ImpulseFrame on their own channels.
    std::vector<float> input(static_cast<std::size_t>(ImpulseInputFrames * channels), 0.0f);
    for (const auto& [channel, value] : c.Impulses)
        input[static_cast<std::size_t>(ImpulseFrame * channels + channel)] = value;

    const TLoopRun run = RunLoop(*renderer, input, ImpulseInputFrames);
    const std::size_t outFrames = 4 * RenderBlockFrames;
    // The output holds two floats per frame: 2 × 16384 = 32768.
    ASSERT_EQ(run.Out.size(), 2 * outFrames);

    // Builds the ideal signal for one ear. Direct puts 1.0 at the impulse's own frame, and a
    // filter path copies its taps starting at the impulse frame plus the delay. The renderer's
    // output must match this exactly, sample by sample.
    auto expected = [&](TPath path)
    {
        std::vector<float> ear(outFrames, 0.0f);
        auto place = [&](const RArray& taps, int delay)
        {
            for (std::size_t k = 0; k < taps.size(); ++k)
                ear[ImpulseFrame + static_cast<std::size_t>(delay) + k] = taps[k];
        };
        switch (path)
        {
        case TPath::None:
            break;
        case TPath::Direct:
            ear[ImpulseFrame] = 1.0f;
            break;
        case TPath::Front:
            place(f.Front, f.FrontDelay);
            break;
        case TPath::Side:
            place(f.Side, f.SideDelay);
            break;
        case TPath::Speaker:
            place(f.Speaker, 0);
            break;
        }
        return ear;
    };
    const auto wantLeft = expected(c.Left);
    const auto wantRight = expected(c.Right);
    for (std::size_t n = 0; n < outFrames; ++n)
    {
        ASSERT_EQ(run.Out[2 * n], wantLeft[n]) << "left, frame " << n;
        ASSERT_EQ(run.Out[2 * n + 1], wantRight[n]) << "right, frame " << n;
    }
}

// In the table, headphone front and surround channels reach their own ear directly and the far ear
// through the front or side filter, while the headphone centre and low-frequency channels reach
// both ears directly. Speaker fronts and surrounds reach only their own side, and the speaker
// centre and low-frequency channels reach both sides through the speaker filter. The half-and-half
// case expects the full taps, because 0.5 + 0.5 add to one.
INSTANTIATE_TEST_SUITE_P(
    Renderers, Impulse,
    ::testing::Values(
        TImpulseCase{"StereoLeft", TMode::HeadphoneStereo, {{0, 1.0f}}, TPath::Direct, TPath::Front},
        TImpulseCase{"StereoRight", TMode::HeadphoneStereo, {{1, 1.0f}}, TPath::Front, TPath::Direct},
        TImpulseCase{"SurroundFrontLeft", TMode::HeadphoneSurround, {{0, 1.0f}}, TPath::Direct, TPath::Front},
        TImpulseCase{
            "SurroundFrontRight", TMode::HeadphoneSurround, {{1, 1.0f}}, TPath::Front, TPath::Direct},
        TImpulseCase{"SurroundCentre", TMode::HeadphoneSurround, {{2, 1.0f}}, TPath::Direct, TPath::Direct},
        TImpulseCase{
            "SurroundLowFrequency", TMode::HeadphoneSurround, {{3, 1.0f}}, TPath::Direct, TPath::Direct},
        TImpulseCase{
            "SurroundLeftSurround", TMode::HeadphoneSurround, {{4, 1.0f}}, TPath::Direct, TPath::Side},
        TImpulseCase{
            "SurroundRightSurround", TMode::HeadphoneSurround, {{5, 1.0f}}, TPath::Side, TPath::Direct},
        TImpulseCase{"SpeakerFrontLeft", TMode::Speaker, {{0, 1.0f}}, TPath::Direct, TPath::None},
        TImpulseCase{"SpeakerFrontRight", TMode::Speaker, {{1, 1.0f}}, TPath::None, TPath::Direct},
        TImpulseCase{"SpeakerCentre", TMode::Speaker, {{2, 1.0f}}, TPath::Speaker, TPath::Speaker},
        TImpulseCase{"SpeakerLowFrequency", TMode::Speaker, {{3, 1.0f}}, TPath::Speaker, TPath::Speaker},
        TImpulseCase{"SpeakerHalfCentreHalfLowFrequency",
                     TMode::Speaker,
                     {{2, 0.5f}, {3, 0.5f}},
                     TPath::Speaker,
                     TPath::Speaker},
        TImpulseCase{"SpeakerLeftSurround", TMode::Speaker, {{4, 1.0f}}, TPath::Direct, TPath::None},
        TImpulseCase{"SpeakerRightSurround", TMode::Speaker, {{5, 1.0f}}, TPath::None, TPath::Direct}),
    [](const ::testing::TestParamInfo<TImpulseCase>& p) { return std::string(p.param.Name); });

// The sum of an FIR's taps is its gain at 0 Hz, so this checks that the curve's 0 Hz value of
// 1/1.85 (about 0.5405) survives CurveToImpulse. The sum is taken in double so that the rounding
// stays well inside the 1e-4 tolerance.
TEST(SpeakerFilter, TapsSumToTheCurveAtZeroHertz)
{
    const TFilters f;
    ASSERT_EQ(f.Speaker.size(), 65u);
    double sum = 0.0;
    for (float tap : f.Speaker)
        sum += static_cast<double>(tap);
    EXPECT_NEAR(sum, 1.0 / 1.85, 1e-4);
}

// ---- output length, silence, progress ------------------------------------------------------

struct TLengthCase
{
    const char* Name;
    std::int64_t InputFrames;
    std::vector<std::string> Lines;
};

class OutputLength : public ::testing::TestWithParam<TLengthCase>
{
};

// Each renderer must write whole blocks: input / 4096 + 2 of them. That gives 2 blocks for 0 to
// 4095 frames, 3 for 4096, and 4 for 10000. Silent input must come out as exact zeros.
TEST_P(OutputLength, IsWholeBlocksPlusTwoAndSilenceStaysSilence)
{
    const TLengthCase& c = GetParam();
    const TFilters f;
    struct TNamedRenderer
    {
        const char* Name;
        std::unique_ptr<TBlockRenderer> Renderer;
    };
    TNamedRenderer renderers[] = {
        {"headphone stereo", std::make_unique<THeadphoneStereoRenderer>(f.Front, f.FrontDelay)},
        {"headphone 5.1",
         std::make_unique<THeadphoneSurroundRenderer>(f.Front, f.Side, f.FrontDelay, f.SideDelay)},
        {"speaker 5.1", std::make_unique<TSpeakerSurroundRenderer>(f.Speaker)}};
    for (TNamedRenderer& r : renderers)
    {
        // Marks a failure with the renderer it came from, since all three run inside one test.
        SCOPED_TRACE(r.Name);
        const std::vector<float> input(static_cast<std::size_t>(c.InputFrames * r.Renderer->Channels()),
                                       0.0f);
        const TLoopRun run = RunLoop(*r.Renderer, input, c.InputFrames);
        const std::int64_t frames = RenderBlockFrames * (c.InputFrames / RenderBlockFrames + 2);
        EXPECT_EQ(run.Written, frames);
        ASSERT_EQ(run.Out.size(), static_cast<std::size_t>(2 * frames));
        for (float x : run.Out)
            ASSERT_EQ(x, 0.0f);
        // Expected lines follow from b. For 4097 frames b = 1 and the lines are 0%, 100%, 200%.
        // For 12288 frames b = 2 and there are five lines.
        EXPECT_EQ(run.Lines, c.Lines);
    }
}

INSTANTIATE_TEST_SUITE_P(
    BlockLoop, OutputLength,
    ::testing::Values(TLengthCase{"Empty", 0, {"0%", "100%"}}, TLengthCase{"OneFrame", 1, {"0%", "100%"}},
                      TLengthCase{"OneShortOfABlock", 4095, {"0%", "100%"}},
                      TLengthCase{"ExactlyOneBlock", 4096, {"0%", "100%"}},
                      TLengthCase{"OneMoreThanABlock", 4097, {"0%", "100%", "200%"}},
                      TLengthCase{"TenThousand", 10000, {"0%", "50%", "100%", "150%"}},
                      TLengthCase{"ExactlyThreeBlocks", 12288, {"0%", "50%", "100%", "150%", "200%"}}),
    [](const ::testing::TestParamInfo<TLengthCase>& p) { return std::string(p.param.Name); });

TEST(BlockLoop, BreakStopsAtTheStartOfTheNextBlockAndKeepsWhatWasWritten)
{
    const TFilters f;
    THeadphoneStereoRenderer renderer(f.Front, f.FrontDelay);
    const auto input = RandomFloats(2 * 20000, 3);
    // For 20000 frames b = 19999 / 4096 = 4, so the second block reports 25%. Break answers true
    // on its third query, which leaves exactly two blocks of output.
    const TLoopRun run = RunLoop(renderer, input, 20000, 2);
    EXPECT_EQ(run.Written, 2 * RenderBlockFrames);
    EXPECT_EQ(run.Out.size(), 4u * RenderBlockFrames);
    EXPECT_EQ(run.Lines, (std::vector<std::string>{"0%", "25%"}));
}

TEST(BlockLoop, RendersTheSameWhateverTheVectorUnit)
{
    // The renderers take the fastest kernel; the scalar one must give the very same file.
    const TFilters f;
    const auto input = RandomFloats(6 * 9000, 4);
    THeadphoneSurroundRenderer fast(f.Front, f.Side, f.FrontDelay, f.SideDelay);
    // The fifth argument forces the scalar kernel. The other renderer takes whatever the processor
    // offers fastest, and both must produce the same bits over 9000 six-channel frames.
    THeadphoneSurroundRenderer scalar(f.Front, f.Side, f.FrontDelay, f.SideDelay, TFirIsa::Scalar);
    EXPECT_TRUE(SameBits(RunLoop(fast, input, 9000).Out, RunLoop(scalar, input, 9000).Out));
}

TEST(BlockLoop, SurroundFiltersOfDifferentLengthsAreRefused)
{
    const RArray front(65, 0.0f), side(33, 0.0f);
    // Both surround filters must have the same length, and a 65-tap front filter with a 33-tap
    // side filter is refused in the constructor.
    EXPECT_THROW(THeadphoneSurroundRenderer(front, side, 7, 26), std::invalid_argument);
}

// ---- the speaker job's stereo pass-through -----------------------------------------------------

struct TCopyCase
{
    const char* Name;
    std::int64_t DataFrames;
    std::vector<std::string> Lines;
};

class StereoCopy : public ::testing::TestWithParam<TCopyCase>
{
};

// Stereo that no renderer touches (speaker jobs) goes through the same block loop unchanged.
TEST_P(StereoCopy, CopiesWholeFramesUnchanged)
{
    // A null renderer makes RenderFrames copy stereo frames as they are. Unlike a rendered output,
    // the copy is not padded with extra blocks, so out must equal the input exactly.
    const TCopyCase& c = GetParam();
    auto input = RandomFloats(static_cast<std::size_t>(2 * c.DataFrames), 5);
    std::vector<std::uint8_t> bytes(input.size() * sizeof(float));
    // Skipping the memcpy for an empty vector keeps a possibly null data pointer away from memcpy.
    if (!bytes.empty())
        std::memcpy(bytes.data(), input.data(), bytes.size());
    bytes.push_back(0x7f); // a stray byte after the last whole frame is never copied
    std::size_t at = 0;
    TFrameSource source;
    source.Read = [&](float* out, std::size_t want)
    {
        // Serves the byte buffer in pieces of at most `want` bytes and returns 0 once it is used
        // up. The trailing 0x7f arrives in the last read but never completes an 8-byte stereo
        // frame.
        const std::size_t got = std::min(want, bytes.size() - at);
        std::memcpy(out, bytes.data() + at, got);
        at += got;
        return got;
    };
    // HalfABlock gives b = 2047 / 4096 = 0, and TwoPieces gives b = 4999 / 4096 = 1. Empty gives
    // -1 / 4096 = 0, and that case expects only the 0% line.
    const std::int64_t b = (c.DataFrames - 1) / RenderBlockFrames;
    source.Percent = [b](std::int64_t k, std::int64_t) { return ProgressPercent(k, b); };
    std::vector<std::string> lines;
    std::vector<float> out;
    std::int64_t framesIn = 0;
    EXPECT_TRUE(RenderFrames(
        source, nullptr, [&out](const float* x, std::size_t n) { out.insert(out.end(), x, x + n); },
        {{}, [&](const std::string& l) { lines.push_back(l); }}, framesIn));
    EXPECT_EQ(framesIn, c.DataFrames);
    EXPECT_TRUE(SameBits(out, input));
    EXPECT_EQ(lines, c.Lines);
}

INSTANTIATE_TEST_SUITE_P(SpeakerJob, StereoCopy,
                         ::testing::Values(TCopyCase{"HalfABlock", 2048, {"0%"}},
                                           TCopyCase{"ExactlyOneBlock", 4096, {"0%", "100%"}},
                                           TCopyCase{"TwoPieces", 5000, {"0%", "100%"}},
                                           TCopyCase{"Empty", 0, {"0%"}}),
                         [](const ::testing::TestParamInfo<TCopyCase>& p)
                         { return std::string(p.param.Name); });

// ---- the job's renderer operations -------------------------------------------------------------

enum class TJobKind
{
    Headphone,
    Speaker,
};

struct TJobCase
{
    const char* Name;
    TJobKind Kind;
    int Channels;
    const char* Caption;
};

class JobRenderer : public ::testing::TestWithParam<TJobCase>
{
protected:
    // The job's mode follows the case's kind, and the tags give it the case's channel count at
    // 44100 Hz.
    std::unique_ptr<TConversionJob> MakeJob()
    {
        const std::string source = Dir.File("source.dts");
        const EConvertMode mode =
            GetParam().Kind == TJobKind::Speaker ? EConvertMode::Speaker : EConvertMode::Headphone;
        return std::make_unique<TConversionJob>(
            Host, mode, source, "",
            StageSettings(HRTF, false, false, TagsFor(GetParam().Channels, 0, 44100), "standard"));
    }
    // A float WAV of `frames` frames at 44100 Hz with one impulse on channel 0 at frame 100, behind
    // a JUNK chunk so the samples start at an unusual offset.
    std::string MakeInput(int frames)
    {
        const int channels = GetParam().Channels;
        std::vector<float> samples(static_cast<std::size_t>(frames * channels), 0.0f);
        // The impulse sits on channel 0 at frame 100, well inside the first block, so both ears
        // can be checked around it.
        samples[static_cast<std::size_t>(100 * channels)] = 1.0f;
        const std::string path = Dir.File("decoded.wav");
        TWavBuilder()
            .Chunk("JUNK", std::vector<std::uint8_t>(27, 0))
            .Fmt(static_cast<std::uint16_t>(channels), 44100, 32)
            .Fact(static_cast<std::uint32_t>(frames))
            .Data(samples)
            .Write(path);
        return path;
    }
    // The decoded float WAV `in` through the job's renderer into a spool in `spoolFolder`; the
    // floats that arrived there.
    std::vector<float> Render(TConversionJob& job, const std::string& in, const std::string& spoolFolder)
    {
        // FloatWavToSpool fills the spool. Rewind then lets every float it holds (Count of them)
        // be read back, and the read must return the full count.
        TFloatSpool spool(spoolFolder);
        TPeakScan peak;
        job.FloatWavToSpool(in, spool, peak);
        std::vector<float> out(static_cast<std::size_t>(spool.Count()));
        spool.Rewind();
        EXPECT_EQ(spool.Read(out.data(), out.size()), out.size());
        return out;
    }
    // The most recent log the host recorded, which is the one the job posts to.
    std::shared_ptr<TRecordingLog> Log() const { return Host.Logs().back(); }

    TTestHost Host{2};
    THrtfSet HRTF = DefaultHRTF();
    TScratchDir Dir;
};

TEST_P(JobRenderer, RendersTheFloatWavIntoTheSpoolAndReportsProgress)
{
    auto job = MakeJob();
    const std::string in = MakeInput(2048);
    ASSERT_TRUE(job->ReadWavHeader(in));
    // Lines posted while reading the header are counted here so that they can be dropped before
    // checking what rendering posted.
    const std::size_t linesBefore = Log()->Texts(WM_ADDLINE).size();
    const auto out = Render(*job, in, Dir.Folder());
    EXPECT_EQ(job->ErrorCode(), 0);

    // Only speaker stereo passes through unchanged: 2048 frames give 4096 floats. The other cases
    // render 2048 / 4096 + 2 = 2 blocks, which is 16384 floats.
    const bool copy = GetParam().Kind == TJobKind::Speaker && GetParam().Channels == 2;
    ASSERT_EQ(out.size(), copy ? 2u * 2048 : 2u * 2 * RenderBlockFrames);
    // The impulse on the first channel arrives in the left ear at its own frame.
    EXPECT_EQ(out[2 * 100], 1.0f);
    EXPECT_EQ(out[2 * 99], 0.0f);
    if (GetParam().Kind == TJobKind::Headphone)
    {
        // The far ear hears it through the front filter, after the front delay.
        EXPECT_EQ(job->Facts().FrontDelaySamples, 7);
        float farEar = 0.0f;
        // The far ear must stay silent up to frame 107 (the impulse frame 100 plus the delay of 7)
        // and then show some non-zero value within the 65 taps of the front filter.
        for (int n = 0; n < 100 + 7; ++n)
            ASSERT_EQ(out[2 * static_cast<std::size_t>(n) + 1], 0.0f) << n;
        for (int n = 100 + 7; n < 100 + 7 + 65; ++n)
            farEar = std::max(farEar, std::fabs(out[2 * static_cast<std::size_t>(n) + 1]));
        EXPECT_GT(farEar, 0.0f);
        if (GetParam().Channels == 6)
        {
            EXPECT_EQ(job->Facts().SideDelaySamples, 26);
        }
    }
    else
        EXPECT_EQ(out[2 * 100 + 1], 0.0f); // no far-ear path on loudspeakers

    const auto captions = Log()->Texts(WM_CAPTION);
    ASSERT_FALSE(captions.empty());
    // The last caption is the case's prefix followed by the source file's name.
    EXPECT_EQ(captions.back(), GetParam().Caption + job->Facts().SourceName);
    auto lines = Log()->Texts(WM_ADDLINE);
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(linesBefore));
    ASSERT_GE(lines.size(), 2u);
    // rfind with position 0 tests only for a prefix. The length check then fixes the time to an
    // HH:MM:SS form.
    EXPECT_EQ(lines[0].rfind("StartTime=", 0), 0u);
    EXPECT_EQ(lines[0].size(), std::string("StartTime=00:00:00").size());
    EXPECT_EQ(lines[1], "0%");
}

TEST_P(JobRenderer, BreakBeforeTheFirstBlockLeavesAnEmptySpoolAndStopsTheJob)
{
    auto job = MakeJob();
    const std::string in = MakeInput(9000);
    ASSERT_TRUE(job->ReadWavHeader(in));
    // Break is pressed before rendering starts, so no block is written. The job ends as stopped
    // and removes its decoded input.
    Log()->PressBreak();
    EXPECT_TRUE(Render(*job, in, Dir.Folder()).empty());
    EXPECT_EQ(job->ErrorCode(), ErrStopped);
    EXPECT_FALSE(FileExists(in)) << "the decoded file is the job's own and goes";
}

TEST_P(JobRenderer, DoesNothingOnceTheJobHasFailed)
{
    auto job = MakeJob();
    const std::string in = MakeInput(100 + 1);
    ASSERT_TRUE(job->ReadWavHeader(in));
    // The job is put into a failed state first. Rendering then posts nothing, and it keeps both
    // the error code and the input file.
    ASSERT_EQ(FailByWaiting(*job, Host, Dir.File("never.wav")), ErrWaitGaveUp);
    const std::size_t posted = Log()->Messages().size();
    EXPECT_TRUE(Render(*job, in, Dir.Folder()).empty());
    EXPECT_EQ(Log()->Messages().size(), posted);
    EXPECT_EQ(job->ErrorCode(), ErrWaitGaveUp);
    EXPECT_TRUE(FileExists(in));
}

TEST_P(JobRenderer, AMissingInputGivesUpWithCodeOneAndRendersNothing)
{
    auto job = MakeJob();
    const std::string in = MakeInput(200);
    ASSERT_TRUE(job->ReadWavHeader(in));
    // Earlier pauses are cleared so that only those recorded while trying to open the missing file
    // are counted.
    Host.ClearPauses();
    EXPECT_TRUE(Render(*job, Dir.File("gone.wav"), Dir.Folder()).empty());
    EXPECT_EQ(job->ErrorCode(), ErrOpenGaveUp);
    EXPECT_EQ(Host.Pauses().size(), 2u); // one recorded pause per attempt, none slept
}

TEST_P(JobRenderer, ASpoolFileThatCannotBeMadeIsAFileError)
{
    auto job = MakeJob();
    const std::string in = MakeInput(9000);
    ASSERT_TRUE(job->ReadWavHeader(in));
    // The bound is put back afterwards so that later tests do not run with a memory bound of 0.
    // EXPECT_THROW does not abort the test, so the reset still runs when it fails.
    SetStreamMemoryBound(0); // every rendered float must go to the spool's file
    EXPECT_THROW(Render(*job, in, Dir.File("no/such/folder/")), EFileError); // Execute: code 23
    SetStreamMemoryBound(std::int64_t(256) << 20);
}

// Two channel counts for each mode. Each case names the caption prefix that its job must post.
INSTANTIATE_TEST_SUITE_P(Jobs, JobRenderer,
                         ::testing::Values(TJobCase{"HeadphoneStereo", TJobKind::Headphone, 2,
                                                    "Convert stereo audiofile to Headphone audiofile "},
                                           TJobCase{"HeadphoneSurround", TJobKind::Headphone, 6,
                                                    "Convert surround audiofile to Headphone audiofile "},
                                           TJobCase{"SpeakerStereo", TJobKind::Speaker, 2,
                                                    "Convert stereo audiofile to Speaker audiofile "},
                                           TJobCase{"SpeakerSurround", TJobKind::Speaker, 6,
                                                    "Convert 5.1 audiofile to Speaker audiofile "}),
                         [](const ::testing::TestParamInfo<TJobCase>& p)
                         { return std::string(p.param.Name); });

} // namespace
} // namespace sonvexa
