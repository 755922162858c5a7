// One libFuzzer program per entry point; ZELVO_FUZZ_ENTRY names it and ZELVO_FUZZ_MEDIA
// says whether it needs the media libraries.
#include "fuzz_entries.h"

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    zelvo::fuzz::Initialize(argc, argv);
#if ZELVO_FUZZ_MEDIA
    if (!zelvo::fuzz::InitializeMedia())
        std::exit(1);
#endif
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return zelvo::fuzz::ZELVO_FUZZ_ENTRY(data, size);
}
