#pragma once

#include <vector>

class QProcess;

// What the load benchmarks share: figures of this process and the stand-in Manager they watch.
namespace bench_support {

// A field of /proc/self/status in KiB ("VmRSS:", "VmHWM:") or a count ("Threads:"); -1 if missing.
long ReadStatusKb(const char* key);
// User and system CPU time of this process so far, in seconds.
double CpuSeconds();
// Starts the stand-in Manager beside the benchmarks with one listener on 127.0.0.1 per Manager,
// each with `clients` generated clients; the ports, or none when it did not come up in 30 s.
std::vector<unsigned short> StartStandin(QProcess& process, int managers, int clients);

} // namespace bench_support
