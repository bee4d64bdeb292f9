/*
 * Reads kilobyte figures such as VmHWM and VmRSS from the process's /proc/self/status and resets
 * the peak resident size through /proc/self/clear_refs, so a test can measure the memory one step
 * uses.
 */
#include "tests/support/ResidentMemory.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace test_support {

long StatusKb(const char* key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t keyLength = std::strlen(key);
    while (std::getline(status, line)) {
        // The key matches as a prefix, so it should include its colon; atol skips the spaces after
        // it and stops at the " kB" unit.
        if (line.compare(0, keyLength, key) == 0)
            return std::atol(line.c_str() + keyLength);
    }
    return -1;
}

bool ResetPeakResident()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    // False when the file could not be opened or the write was refused.
    return bool(clear);
}

} // namespace test_support
