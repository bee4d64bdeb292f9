#include "app/HelpViewer.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <csignal>
#include <sys/types.h>

namespace {

const QString g_viewerProgram = QStringLiteral("assistant");
const QString g_collectionFile = QStringLiteral("Vantrel-II.qhc");
const int g_waitMs = 30000;
const int g_endNoticeMs = 1000;

// The help viewer. It lives until the program's static objects are destroyed, after main has
// returned; a viewer still open then is asked to end, so that none outlives the monitor.
// The process object keeps working there without the application object: the end is awaited by
// polling the process directly, not through an event loop.
class Assistant : public QProcess
{
public:
    Assistant() = default;
    ~Assistant() override
    {
        if (state() == QProcess::Running) {
            terminate();
            waitForFinished(g_waitMs);
        }
    }

private:
    Q_DISABLE_COPY(Assistant)
};

// The collection lies in the folder above the program's folder.
QString CollectionPath()
{
    return QCoreApplication::applicationDirPath() + QDir::separator() + QStringLiteral("..") + QDir::separator()
           + g_collectionFile;
}

// The remote-control line that opens a page of our documentation. Its namespace is the one the
// collection registers (resources/help).
QByteArray SetSourceCommand(const QString& page)
{
    return QByteArrayLiteral("SetSource qthelp://") + QByteArrayLiteral(VNT_HELP_NAMESPACE) + QByteArrayLiteral("/doc/")
           + page.toLocal8Bit() + '\n';
}

} // namespace

bool ShowVantrelHelp(const QString& page)
{
    const QString collection = CollectionPath();
    static Assistant assistant;
    // A viewer the user closed may not be known as ended yet (the event loop has not run since):
    // look now, and when its process is already gone give Qt a moment to read its end, so that
    // the page goes to a new viewer rather than to a dead one.
    if (assistant.state() == QProcess::Running && !assistant.waitForFinished(0)
        && ::kill(static_cast<pid_t>(assistant.processId()), 0) != 0)
        assistant.waitForFinished(g_endNoticeMs);
    if (assistant.state() != QProcess::Running) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // /usr/bin/assistant chooses among the installed Qt versions by this.
        environment.insert(QStringLiteral("QT_SELECT"), QStringLiteral("5"));
        assistant.setProcessEnvironment(environment);
        const QStringList arguments{QStringLiteral("-collectionFile"), collection,
                                    QStringLiteral("-enableRemoteControl")};
        assistant.start(g_viewerProgram, arguments, QIODevice::ReadWrite);
        if (!assistant.waitForStarted(g_waitMs))
            return false;
    }
    assistant.write(SetSourceCommand(page));
    return true;
}
