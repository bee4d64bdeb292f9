/*
 * Wraps a QProcess whose standard output is consumed as trimmed lines. ReadLines moves complete
 * lines into m_lines, and m_taken marks how many of them NextLine has handed out. WaitForLine,
 * WaitForExit and Lines all go through ReadLines first, so every reader sees the same ordered
 * list.
 */
#include "tests/support/LineProcess.h"

#include <QDeadlineTimer>

namespace test_support {

LineProcess::~LineProcess()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // Closing standard input before waiting gives the child the chance to end on its own, and it
    // is killed only after 5 s.
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool LineProcess::Start(const QString& program, const QStringList& args, const QProcessEnvironment& env,
                        int timeoutMs)
{
    // Clearing the lines and the cursor lets one object be started again, with no lines left from
    // the earlier child.
    m_lines.clear();
    m_taken = 0;
    m_process.setProcessEnvironment(env);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(program, args);
    return m_process.waitForStarted(timeoutMs);
}

void LineProcess::ReadLines()
{
    // Only complete lines are taken, and a partial last line stays buffered in QProcess until its
    // newline arrives.
    while (m_process.canReadLine())
        m_lines.append(QString::fromUtf8(m_process.readLine()).trimmed());
}

QString LineProcess::NextLine(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    ReadLines();
    while (m_taken == m_lines.size()) {
        if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
            return {};
        // Waits in slices of 1 to 100 ms, so a child that ends is noticed soon. For example, 250
        // ms left gives a 100 ms wait.
        m_process.waitForReadyRead(static_cast<int>(qBound<qint64>(1, deadline.remainingTime(), 100)));
        ReadLines();
    }
    return m_lines.at(m_taken++);
}

bool LineProcess::WaitForLine(const QString& line, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // Lines that do not match are taken and dropped. An empty result while time remains and
        // the child runs is a blank line, and the loop goes on.
        const QString next = NextLine(static_cast<int>(qMax<qint64>(0, deadline.remainingTime())));
        if (next == line)
            return true;
        if (next.isEmpty() && (deadline.hasExpired() || m_process.state() == QProcess::NotRunning))
            return false;
    }
}

bool LineProcess::WaitForExit(int timeoutMs)
{
    const bool ended = m_process.state() == QProcess::NotRunning || m_process.waitForFinished(timeoutMs);
    // Lines printed just before the exit are collected, so Lines() includes them afterwards.
    ReadLines();
    return ended;
}

QStringList LineProcess::Lines()
{
    ReadLines();
    return m_lines;
}

} // namespace test_support
