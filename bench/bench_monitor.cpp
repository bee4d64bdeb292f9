// The complete monitor, as the program runs it, watching many Managers of one stand-in process:
//
//   bench_monitor [--managers 200] [--clients 1000] [--seconds 60]
//
// The Managers are pinned (the searches are off, so nothing leaves the machine) with the shipped
// intervals (2 s for the selected Manager, 15 s for the others), and the first one is selected,
// so that its 1,000 clients are shown at every poll. Once every Manager answers, it measures for
// the given time: the monitor's CPU, its resident memory, and how long the GUI thread was kept
// from its events (a 5 ms timer's lateness). Needs a display (run it under xvfb-run) or the
// offscreen platform. It runs itself again with a HOME and temporary folder of its own.

#include "app/RunMonitor.h"
#include "bench/BenchSupport.h"
#include "ui/AgentsTable.h"
#include "ui/ClientsTable.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QIcon>
#include <QImage>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using bench_support::CpuSeconds;
using bench_support::ReadStatusKb;

namespace {

const char* const kChildMark = "VNT_BENCH_MONITOR_HOME";
constexpr int kProbeMs = 5;
constexpr int kWarmUpLimitMs = 120000;

struct Options
{
    int managers = 200;
    int clients = 1000;
    int seconds = 60;
};

Options Parse(const QStringList& args)
{
    Options options;
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--managers"))
            options.managers = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--clients"))
            options.clients = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--seconds"))
            options.seconds = args[i + 1].toInt();
    }
    return options;
}

// The settings file is placed from HOME when the program starts: run again with a fresh one.
int RunInFreshHome(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir home(QStringLiteral("/tmp/vnt-bench-XXXXXX"));
    if (!home.isValid())
        return 2;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/.config"));
    env.insert(QStringLiteral("TMPDIR"), home.path());
    env.insert(QString::fromLatin1(kChildMark), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), app.arguments().mid(1));
    if (!child.waitForStarted() || !child.waitForFinished(-1))
        return 2;
    return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : 2;
}

bool WriteSettings(const std::vector<unsigned short>& ports)
{
    QSettings file(QDir::homePath() + QStringLiteral("/.config/Talvex-Morrind/Vantrel-II/Монитор защиты"),
                   QSettings::NativeFormat);
    file.setValue(QStringLiteral("Search/UsePassive"), false);
    file.setValue(QStringLiteral("Search/UseActive"), false);
    file.setValue(QStringLiteral("Search/UseDns"), false);
    QStringList pinned;
    for (unsigned short port : ports)
        pinned.append(QStringLiteral("127.0.0.1,%1,Менеджер %1,").arg(port));
    file.setValue(QStringLiteral("Settings/Managers"), pinned);
    file.sync();
    return file.status() == QSettings::NoError;
}

MainWindow* TheMainWindow()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<MainWindow*>(widget))
            return window;
    }
    return nullptr;
}

// How late each tick of a 5 ms timer on the GUI thread comes: the longest time the thread was
// kept from its events.
class StallProbe : public QObject
{
public:
    StallProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(kProbeMs);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 gap = m_clock.nsecsElapsed();
            m_clock.start();
            m_gapsUs.push_back((gap / 1000) - kProbeMs * 1000);
        });
    }
    void Start()
    {
        m_gapsUs.clear();
        m_clock.start();
        m_timer.start();
    }
    void Stop() { m_timer.stop(); }
    double PercentileMs(double fraction) const
    {
        if (m_gapsUs.empty())
            return 0;
        std::vector<qint64> sorted = m_gapsUs;
        std::sort(sorted.begin(), sorted.end());
        const size_t at = std::min(sorted.size() - 1, size_t(fraction * double(sorted.size())));
        return double(std::max<qint64>(0, sorted[at])) / 1000.0;
    }
    size_t Ticks() const { return m_gapsUs.size(); }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    std::vector<qint64> m_gapsUs;
};

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty(kChildMark))
        return RunInFreshHome(argc, argv);

    QApplication app(argc, argv);
    const Options options = Parse(app.arguments());
    QProcess standin;
    const std::vector<unsigned short> ports = bench_support::StartStandin(standin, options.managers, options.clients);
    if (ports.empty() || !WriteSettings(ports)) {
        std::fprintf(stderr, "bench_monitor: the stand-in Manager did not open %d ports\n", options.managers);
        return 2;
    }

    StallProbe probe;
    int result = 1;
    double cpu = 0;
    long rssLoaded = 0;
    long rssPeak = 0;
    qint64 warmUpMs = 0;
    QElapsedTimer clock;
    clock.start();
    QTimer watch;
    // Once every Manager answers: select the first, then measure; then close the window.
    QObject::connect(&watch, &QTimer::timeout, &app, [&] {
        MainWindow* window = TheMainWindow();
        auto* table = window ? window->findChild<AgentsTable*>(QStringLiteral("m_agentsTable")) : nullptr;
        if (!table)
            return;
        // A pinned Manager that answers shows the pinned-online icon.
        static const QImage answering = QIcon(QStringLiteral(":/res/AgentOKM.ico")).pixmap(16, 16).toImage();
        int online = 0;
        for (int row = 0; row < table->rowCount(); ++row)
            online += table->item(row, 0) && table->item(row, 0)->icon().pixmap(16, 16).toImage() == answering;
        if (online < int(ports.size()) && clock.elapsed() < kWarmUpLimitMs)
            return;
        watch.stop();
        warmUpMs = clock.elapsed();
        table->selectRow(0);
        const double cpuStart = CpuSeconds();
        probe.Start();
        QTimer::singleShot(options.seconds * 1000, &app, [&, window, cpuStart] {
            probe.Stop();
            cpu = CpuSeconds() - cpuStart;
            rssLoaded = ReadStatusKb("VmRSS:");
            // The kernel raises the peak lazily: it may still be below what is resident now.
            rssPeak = std::max(rssLoaded, ReadStatusKb("VmHWM:"));
            auto* clients = window->findChild<ClientsTable*>(QStringLiteral("m_clientsTable"));
            result = clients && clients->rowCount() == options.clients ? 0 : 1;
            window->close();
        });
    });
    watch.start(500);
    const int exitCode = RunMonitor(app);
    standin.terminate();
    standin.waitForFinished(5000);

    std::printf("Managers             %zu x %d clients, pinned; first one selected\n", ports.size(), options.clients);
    std::printf("platform             %s\n", qPrintable(QGuiApplication::platformName()));
    std::printf("all listed after     %.1f s\n", double(warmUpMs) / 1000.0);
    std::printf("CPU                  %.2f s in %d s (%.1f %% of one core)\n", cpu, options.seconds,
                100.0 * cpu / options.seconds);
    std::printf("resident             %ld KiB (peak %ld KiB)\n", rssLoaded, rssPeak);
    std::printf("GUI thread stalls    longest %.1f ms, 99.9th %.1f ms, 99th %.1f ms (%zu ticks of %d ms)\n",
                probe.PercentileMs(1.0), probe.PercentileMs(0.999), probe.PercentileMs(0.99), probe.Ticks(), kProbeMs);
    if (result != 0)
        std::fprintf(stderr, "bench_monitor: the selected Manager's clients were not shown\n");
    return exitCode != 0 ? exitCode : result;
}
