#pragma once

#include <QLocalServer>
#include <QObject>
#include <QSharedMemory>
#include <QString>

// Keeps the monitor to one running instance per user. The first instance holds a one-byte
// shared-memory marker and listens on a local server; a later one finds the marker, asks the
// first to raise its main window (a bare connection is the request) and exits. All three
// inter-process objects are named by the key (the application name) with a fixed suffix:
// "_SEMAPHORE" serialises the check of instances that start at the same moment, "_SHARED_MEM"
// is the marker, "_SERVER" the server.
class QSingleInstanceGuard : public QObject
{
public:
    QSingleInstanceGuard(const QString& key, QObject* parent);
    ~QSingleInstanceGuard() override;

    // True in a later instance: another one was already running when this one started.
    bool AlreadyExists() const;
    // Later instance: asks the running one to raise its main window. Waits at most 30 s for
    // the connection; its outcome is not reported.
    void RaiseOtherWindow() const;

private:
    Q_DISABLE_COPY(QSingleInstanceGuard)

    // First instance: a later one has connected. Raises the first main window among the
    // top-level widgets and closes every waiting connection.
    void OnConnectedToServer();

    QString m_serverName;
    QLocalServer m_server;
    QSharedMemory m_sharedMemory;
    bool m_alreadyExists = false;
};
