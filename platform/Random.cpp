/*
 * One mutex-guarded 64-bit Mersenne Twister, seeded once from std::random_device, serves
 * RandomUniform and seeds each default TRandomStream.
 */
#include "platform/Random.h"

#include <mutex>

namespace sonvexa
{
namespace
{
std::mutex randomLock;
std::mt19937_64& ProcessEngine()
{
    static std::mt19937_64 engine{std::random_device{}()};
    return engine;
}
} // namespace

double RandomUniform()
{
    std::lock_guard<std::mutex> lock(randomLock);
    // Top 53 bits scaled by 2^-53, so the result never reaches 1.0.
    return static_cast<double>(ProcessEngine()() >> 11) * (1.0 / 9007199254740992.0);
}

TRandomStream::TRandomStream()
{
    std::lock_guard<std::mutex> lock(randomLock);
    Engine.seed(ProcessEngine()());
}

} // namespace sonvexa
