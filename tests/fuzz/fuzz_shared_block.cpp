// Parses arbitrary bytes as a local-Manager block: no read outside them, no endless walk.
#include "engine/LocalManagerReader.h"
#include "engine/MMF.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const LocalManager manager = LocalManagerReader::Parse(data, size, 5555);
    if (manager.guid.size() != 16)
        std::abort();

    // A small maxSize and a key of another length take the other paths of the walk.
    unsigned char value[4] = {};
    MMF::ReadValueFrom(data, size, L"Other", value, sizeof(value));
    return 0;
}
