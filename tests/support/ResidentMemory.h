#pragma once

// The resident memory of this process, as Linux reports it in /proc/self.
namespace test_support {

// kB from a line of /proc/self/status ("VmHWM:", "VmRSS:"), -1 when it is missing.
long StatusKb(const char* key);

// Lowers the peak resident size (VmHWM) to the current one; false when the kernel refuses.
bool ResetPeakResident();

} // namespace test_support
