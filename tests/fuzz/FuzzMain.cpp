// libFuzzer's entry for one target, chosen when the program is built (SONVEXA_FUZZ_ENTRY).
#include "FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return sonvexa::fuzz::SONVEXA_FUZZ_ENTRY(data, size);
}
