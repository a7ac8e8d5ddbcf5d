// The process-wide uniform random source in [0, 1), and private generators seeded from it for hot
// loops (the WAV writers' dither).
//
// Threads: RandomUniform on any thread (one lock per draw); a TRandomStream on one thread at a time.
// Failure: nothing here fails.
// Ownership: a TRandomStream owns its generator state; numbers are returned by value.
#pragma once

#include <cstdint>
#include <random>

namespace sonvexa
{

double RandomUniform();

// A private generator for one thread's hot loop, seeded from the process-wide source.
class TRandomStream
{
public:
    TRandomStream();
    explicit TRandomStream(std::uint64_t seed) : Engine(seed) {}
    // Uniform in [0, 1) with 53 random bits.
    double Next() { return static_cast<double>(Engine() >> 11) * (1.0 / 9007199254740992.0); }

private:
    std::mt19937_64 Engine;
};

} // namespace sonvexa
