#pragma once

#include "engine/ActiveSearchListener.h"
#include "engine/LocalManagerReader.h"
#include "engine/MonitoringSettings.h"

#include <QByteArray>
#include <QDnsLookup>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUdpSocket>

#include <future>
#include <string>

// Finds protection Managers by active, passive, DNS and local search and reports every one
// found with a signal, in every cycle it answers. Lives on the GUI thread: every member
// function and slot runs there, except SearchLocal.
class CSearcher : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(CSearcher)

public:
    // localBlockName: the wide name of the local-Manager block; another than the Manager's own
    // only in tests.
    explicit CSearcher(QObject* parent = nullptr, std::wstring localBlockName = LocalManagerReader::kBlockName);
    ~CSearcher() override;

    // Opens the listener and runs the first cycle; SystemError when it cannot listen. Once the
    // listener is open, a further call only runs a cycle.
    void Begin();
    // Runs a cycle now; the interval counts again from its end.
    void Pulse();
    // Taken whole by the next cycle.
    void SetSettings(const CMonitoringSettings& newSettings);
    // Stops all searching and waits for the broadcast and local-search tasks. Never throws.
    void Terminate();

    // Runs on the local-search task's thread: reads the block a Manager on this computer
    // publishes and emits FoundLocalManager. Waits at most lockTimeoutMs (the send/receive
    // time-out) for the block's interprocess lock.
    void SearchLocal(int lockTimeoutMs);

signals:
    // Addresses are IPv4, ports TCP; both in host byte order.
    // The descriptor is an accepted connection; the receiver owns it from now on.
    void FoundManagerByActive(qlonglong socketDescriptor, uint address, ushort port);
    void FoundManagerByPassive(QByteArray guid, uint addr, ushort port);
    // Emitted on the local-search task's thread.
    void FoundLocalManager(QByteArray guid, ushort port);
    void FoundManagerByDns(QString target, ushort port);
    void SystemError(uint error);
    void UdpPortUnavailableError();

private slots:
    void Search();
    void OnUdpDatagramReceived();
    void OnDnsFinished();

private:
    void UpdateUdpListenSocket(bool enabled, unsigned short port);
    void StopUdpListen();
    void SearchDns();

    CMonitoringSettings settings;
    QTimer timer;
    ActiveSearchListener listener;
    QUdpSocket udpSocket;
    QDnsLookup dnsLookup;
    bool dnsInProgress = false;
    std::future<void> activeFuture;
    std::future<void> localFuture;
    // Read by the local-search task; never changes after construction.
    const std::wstring localBlockName;
};
