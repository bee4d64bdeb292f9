#include "app/QSingleInstanceGuard.h"

#include "app/QWidgetUtils.h"

#include <QApplication>
#include <QLocalSocket>
#include <QMainWindow>
#include <QSystemSemaphore>

namespace {

const QString g_semaphoreSuffix = QStringLiteral("_SEMAPHORE");
const QString g_sharedMemorySuffix = QStringLiteral("_SHARED_MEM");
const QString g_serverSuffix = QStringLiteral("_SERVER");
const int g_connectTimeoutMs = 30000;

// Holds the system semaphore for one scope.
class SemaphoreLocker
{
public:
    explicit SemaphoreLocker(QSystemSemaphore& semaphore) : m_semaphore(semaphore) { m_semaphore.acquire(); }
    ~SemaphoreLocker() { m_semaphore.release(1); }

private:
    Q_DISABLE_COPY(SemaphoreLocker)
    QSystemSemaphore& m_semaphore;
};

} // namespace

QSingleInstanceGuard::QSingleInstanceGuard(const QString& key, QObject* parent)
    : QObject(parent), m_serverName(key + g_serverSuffix)
{
    QSystemSemaphore semaphore(key + g_semaphoreSuffix, 1, QSystemSemaphore::Open);
    SemaphoreLocker lock(semaphore);

    // An instance that crashed leaves its segment behind with nobody attached. Attaching and
    // detaching once more destroys such a segment; a running instance stays attached to its own,
    // so that one survives.
    {
        QSharedMemory probe(key + g_sharedMemorySuffix);
        if (probe.attach(QSharedMemory::ReadWrite))
            probe.detach();
    }

    m_sharedMemory.setKey(key + g_sharedMemorySuffix);
    m_alreadyExists = m_sharedMemory.attach(QSharedMemory::ReadWrite);
    if (m_alreadyExists)
        return;

    m_sharedMemory.create(1, QSharedMemory::ReadWrite);
    connect(&m_server, &QLocalServer::newConnection, this, &QSingleInstanceGuard::OnConnectedToServer);
    // Only this user's later instances may ask for the window.
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    // A crashed instance leaves its server name in use, and listening would fail: every later
    // start would then wait in vain to raise this one. Under the semaphore, with no instance
    // attached to the marker, nobody else can be listening there.
    QLocalServer::removeServer(m_serverName);
    m_server.listen(m_serverName);
}

QSingleInstanceGuard::~QSingleInstanceGuard() = default;

bool QSingleInstanceGuard::AlreadyExists() const
{
    return m_alreadyExists;
}

void QSingleInstanceGuard::RaiseOtherWindow() const
{
    QLocalSocket socket;
    socket.connectToServer(m_serverName, QIODevice::ReadWrite);
    socket.waitForConnected(g_connectTimeoutMs);
    socket.disconnectFromServer();
}

void QSingleInstanceGuard::OnConnectedToServer()
{
    // The request carries no data. Connections left with the server would count against its
    // limit of pending connections, past which it stops taking new ones.
    while (QLocalSocket* connection = m_server.nextPendingConnection())
        delete connection; // closes it

    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows) {
        if (qobject_cast<QMainWindow*>(window)) {
            Raise(*window);
            return;
        }
    }
}
