#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace test_support {

// A child program of a test that reports on its standard output, one line per event. The test
// waits for the lines it expects, each wait bounded. Its standard error goes to the test's own,
// so that sanitizer reports of the child are seen. A child still running at destruction has its
// standard input closed, which the test's own helper programs take as the request to end
// cleanly, and is killed when it does not end within 5 s.
class LineProcess
{
public:
    LineProcess() = default;
    ~LineProcess();
    LineProcess(const LineProcess&) = delete;
    LineProcess& operator=(const LineProcess&) = delete;

    // False when the program does not start within timeoutMs.
    bool Start(const QString& program, const QStringList& args, const QProcessEnvironment& env,
               int timeoutMs = 10000);
    // The lines are taken in order. NextLine takes the next one, waiting for it when the child
    // has not printed it yet; an empty string when the child ends or timeoutMs passes first.
    QString NextLine(int timeoutMs = 10000);
    // Takes lines until one equals line (trimmed). False when the child ends or timeoutMs
    // passes first.
    bool WaitForLine(const QString& line, int timeoutMs = 10000);
    // Waits for the child to end; false when it is still running after timeoutMs.
    bool WaitForExit(int timeoutMs = 10000);
    // Every line printed so far, trimmed.
    QStringList Lines();

    QProcess& Process() { return m_process; }

private:
    void ReadLines();

    QProcess m_process;
    QStringList m_lines;
    int m_taken = 0; // lines taken by NextLine and WaitForLine
};

} // namespace test_support
