// Load figures of the engine against one stand-in Manager process serving many ports on loopback.
//
//   bench_registry --mode agents   [--managers 500] [--clients 100]  [--seconds 20] [--interval-ms 1000]
//       500 connections polling 500 Managers: resident memory per connection, CPU per poll, threads.
//   bench_registry --mode registry [--managers 500] [--clients 1000] [--seconds 60]
//       the registry with default intervals: steady CPU, resident memory, and the longest time
//       GetAgents and GetClients hold the caller.
//
// Searches are switched off (no broadcast leaves the machine); the Managers are pinned.

#include "bench/BenchSupport.h"
#include "engine/AgentManager.h"
#include "engine/NameInfoGetter.h"
#include "engine/NetAgent.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

using bench_support::CpuSeconds;
using bench_support::ReadStatusKb;
using bench_support::StartStandin;

namespace {

// Runs the event loop for ms milliseconds without spinning.
void RunEvents(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// A value of -1 in clients or seconds means not given; Parse fills it from the mode once every
// argument is read, so the order of --mode and --clients does not matter.
struct Options {
    QString mode = QStringLiteral("agents");
    int managers = 500;
    int clients = -1;
    int seconds = -1;
    int intervalMs = 1000;
};

Options Parse(const QStringList& args)
{
    Options options;
    // Arguments are taken in key/value pairs after the program name. A last key without a value is
    // ignored, and an unknown key is skipped together with its value.
    for (int i = 1; i + 1 < args.size(); i += 2) {
        const QString& key = args[i];
        const QString& value = args[i + 1];
        if (key == QLatin1String("--mode"))
            options.mode = value;
        else if (key == QLatin1String("--managers"))
            options.managers = value.toInt();
        else if (key == QLatin1String("--clients"))
            options.clients = value.toInt();
        else if (key == QLatin1String("--seconds"))
            options.seconds = value.toInt();
        else if (key == QLatin1String("--interval-ms"))
            options.intervalMs = value.toInt();
    }
    // Any mode but "registry" gets the agents defaults: no arguments give 100 clients for 20 s,
    // "--mode registry" alone gives 1000 for 60 s.
    const bool registry = options.mode == QLatin1String("registry");
    if (options.clients < 0)
        options.clients = registry ? 1000 : 100;
    if (options.seconds < 0)
        options.seconds = registry ? 60 : 20;
    return options;
}

int RunAgents(const Options& options, const std::vector<unsigned short>& ports)
{
    // A static setter, so this 10000 ms send and receive limit holds for every connection built
    // below.
    CNetAgent::SetSendRecvTimeout(10000);
    const long rssBefore = ReadStatusKb("VmRSS:");
    const long threadsBefore = ReadStatusKb("Threads:");
    // Atomic because Qt::DirectConnection runs the lambdas on whichever thread emits the signal,
    // not on this one.
    std::atomic<long> polls{0};
    std::vector<std::unique_ptr<CNetAgent>> agents;
    // Only the context object for the two lambda connections per agent; it outlives them because
    // agents.clear() runs before the function returns.
    QObject counter;
    for (unsigned short port : ports) {
        auto agent = std::make_unique<CNetAgent>(QStringLiteral("127.0.0.1"), port);
        QObject::connect(agent.get(), &CNetAgent::ClientRecordListUpdated, &counter, [&polls] { ++polls; },
                         Qt::DirectConnection);
        QObject::connect(agent.get(), &CNetAgent::WentOnline, &counter, [&polls] { ++polls; },
                         Qt::DirectConnection);
        agent->Start(unsigned(options.intervalMs));
        agents.push_back(std::move(agent));
    }
    // Warm-up: every connection has answered once.
    QElapsedTimer clock;
    clock.start();
    // Both signals add to one total, so warm-up ends when the total reaches the port count (500
    // with 500 ports), not when each connection has answered. It gives up after 30 s either way.
    while (polls.load() < long(ports.size()) && clock.elapsed() < 30000)
        RunEvents(50);
    // Taken after warm-up, so the per-connection figure includes what each connection holds after
    // its first answers.
    const long rssLoaded = ReadStatusKb("VmRSS:");
    const long pollsStart = polls.load();
    const double cpuStart = CpuSeconds();
    RunEvents(options.seconds * 1000);
    const double cpu = CpuSeconds() - cpuStart;
    const long pollCount = polls.load() - pollsStart;
    const long threads = ReadStatusKb("Threads:");
    const long peak = ReadStatusKb("VmHWM:");
    agents.clear();

    std::printf("connections          %zu (clients per Manager %d, interval %d ms)\n", ports.size(), options.clients,
                options.intervalMs);
    std::printf("resident before      %ld KiB\n", rssBefore);
    std::printf("resident loaded      %ld KiB (peak %ld KiB)\n", rssLoaded, peak);
    // With 500 ports, 20000 KiB before and 70000 KiB loaded, this prints 100.0 KiB.
    std::printf("resident/connection  %.1f KiB\n", double(rssLoaded - rssBefore) / double(ports.size()));
    std::printf("threads              %ld (before %ld)\n", threads, threadsBefore);
    std::printf("polls in %d s         %ld\n", options.seconds, pollCount);
    std::printf("CPU                  %.2f s (%.1f %% of one core)\n", cpu, 100.0 * cpu / options.seconds);
    // Zero polls print 0 instead of dividing by zero; 0.5 s of CPU over 10000 polls prints 50.0
    // us.
    std::printf("CPU per poll         %.1f us\n", pollCount ? 1e6 * cpu / double(pollCount) : 0.0);
    // Exit status 1 means no signal arrived during the measured window.
    return pollCount > 0 ? 0 : 1;
}

int RunRegistry(const Options& options, const std::vector<unsigned short>& ports)
{
    CMonitoringSettings settings;
    // With all three searches off, the pinned records below are the only way a connection is made.
    settings.EnableActiveSearch(false);
    settings.EnablePassiveSearch(false);
    settings.EnableDnsSearch(false);
    const long rssBefore = ReadStatusKb("VmRSS:");
    // Held in a unique_ptr so that reset runs the destructor, and with it Terminate, before the
    // report is printed.
    auto registry = std::make_unique<CAgentManager>(settings, nullptr);
    registry->Start();
    std::vector<CBoundAgentRecord> pinned;
    for (unsigned short port : ports)
        pinned.emplace_back(QStringLiteral("127.0.0.1"), port, QStringLiteral("Менеджер %1").arg(port));
    // The merge runs as a task on another thread, so the connections appear later; the warm-up
    // loop polls GetAgents until they are there.
    registry->MergeAsync(pinned);
    registry->SelectAgent(QStringLiteral("127.0.0.1"), ports.front());

    // Warm-up: every Manager online.
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        RunEvents(100);
        const auto agents = registry->GetAgents();
        const auto online = std::count_if(agents.begin(), agents.end(), [](const CAgentVisibleInfo& a) {
            return a.IsOnline();
        });
        // Stops when every port's Manager is online, or after 60 s.
        if (size_t(online) == ports.size() || clock.elapsed() > 60000)
            break;
    }
    const double cpuStart = CpuSeconds();
    qint64 longestAgentsNs = 0;
    qint64 longestClientsNs = 0;
    size_t clientsSeen = 0;
    clock.restart();
    QElapsedTimer call;
    // Ten reads a second, as a window refreshing its tables would; timed between event-loop runs.
    while (clock.elapsed() < options.seconds * 1000) {
        RunEvents(100);
        // Restarted just before each call, so only the call is timed, including any wait for the
        // registry's lock while poll threads hold it.
        call.start();
        const auto agents = registry->GetAgents();
        longestAgentsNs = std::max(longestAgentsNs, call.nsecsElapsed());
        if (agents.empty())
            continue;
        call.start();
        // Uses the first Manager in list order; one whose GUID is still all zero yields an empty
        // list.
        const auto clients = registry->GetClients(agents.front().GetGuid());
        longestClientsNs = std::max(longestClientsNs, call.nsecsElapsed());
        // Only the size from the last pass is kept, and it decides the exit status.
        clientsSeen = clients.size();
    }
    const double cpu = CpuSeconds() - cpuStart;
    const long rss = ReadStatusKb("VmRSS:");
    const long peak = ReadStatusKb("VmHWM:");
    const long threads = ReadStatusKb("Threads:");
    // Terminate joins every connection's poll thread here, so teardown is not counted in the
    // figures above.
    registry.reset();

    std::printf("Managers             %zu x %d clients (default intervals: 2 s selected, 15 s others)\n",
                ports.size(), options.clients);
    std::printf("steady CPU           %.2f s in %d s (%.1f %% of one core)\n", cpu, options.seconds,
                100.0 * cpu / options.seconds);
    std::printf("resident             %ld KiB (before %ld KiB, peak %ld KiB)\n", rss, rssBefore, peak);
    std::printf("threads              %ld\n", threads);
    std::printf("longest GetAgents    %.3f ms\n", double(longestAgentsNs) / 1e6);
    std::printf("longest GetClients   %.3f ms (%zu clients copied)\n", double(longestClientsNs) / 1e6, clientsSeen);
    return clientsSeen > 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const Options options = Parse(app.arguments());
    QProcess standin;
    // An empty vector means the ports could not be opened; the program exits with status 2.
    const std::vector<unsigned short> ports = StartStandin(standin, options.managers, options.clients);
    if (ports.empty()) {
        std::fprintf(stderr, "bench_registry: the stand-in Manager did not open %d ports\n", options.managers);
        return 2;
    }
    // Any mode other than "registry" runs the agents measurement.
    const int rc = options.mode == QLatin1String("registry") ? RunRegistry(options, ports) : RunAgents(options, ports);
    // Shut down after both runs have released their connections and before the child process is
    // stopped.
    CNameInfoGetter::Instance()->Shutdown();
    standin.terminate();
    // Waits at most 5 s for the child to end after terminate.
    standin.waitForFinished(5000);
    return rc;
}
