/*
 * Gathers figures of the running process from /proc and getrusage, and launches the
 * standin-manager program found beside the executable. It learns that program's listening ports by
 * reading its standard output line by line.
 */
#include "bench/BenchSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <sys/resource.h>

namespace bench_support {

long ReadStatusKb(const char* key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray wanted(key);
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(wanted))
            return line.mid(wanted.size()).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Seconds and microseconds are summed apart: 1 s 600000 us user and 500000 us system give 1 +
    // 1.1 = 2.1.
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::vector<unsigned short> StartStandin(QProcess& process, int managers, int clients)
{
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/../standin/standin-manager");
    process.start(program, {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--ports"),
                            QString::number(managers), QStringLiteral("--generate"), QString::number(clients)});
    std::vector<unsigned short> ports;
    QElapsedTimer clock;
    clock.start();
    QByteArray pending;
    while (int(ports.size()) < managers && clock.elapsed() < 30000) {
        if (!process.waitForReadyRead(1000) && process.state() != QProcess::Running)
            break;
        pending += process.readAllStandardOutput();
        int newline;
        // Output can arrive in pieces, so an incomplete line stays in pending until its newline
        // comes.
        while ((newline = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(newline).trimmed();
            pending.remove(0, newline + 1);
            if (line.startsWith("LISTENING "))
                ports.push_back(static_cast<unsigned short>(line.mid(10).toUInt()));
        }
    }
    // A partial set of ports is dropped, so an empty result is the only failure signal.
    if (int(ports.size()) != managers)
        ports.clear();
    return ports;
}

} // namespace bench_support
