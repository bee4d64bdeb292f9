#pragma once

#include <QTcpServer>

// The TCP server that receives the Managers' answers to the active search. Each accepted
// connection is handed on as a bare descriptor: whoever receives AgentConnected owns it and
// must close it.
class ActiveSearchListener : public QTcpServer
{
    Q_OBJECT
    Q_DISABLE_COPY(ActiveSearchListener)

public:
    explicit ActiveSearchListener(QObject* parent);

signals:
    // The accepted descriptor, the peer's IPv4 address and TCP port (host byte order).
    void AgentConnected(qlonglong socketDescriptor, uint address, ushort port);

protected:
    void incomingConnection(qintptr socketDescriptor) override;
};
