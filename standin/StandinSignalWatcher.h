#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM and SIGINT into the signal Terminated in the event loop, so that the
// program ends through its destructors and removes what it published. One per process.
class StandinSignalWatcher : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(StandinSignalWatcher)

public:
    explicit StandinSignalWatcher(QObject* parent = nullptr);
    ~StandinSignalWatcher() override;

    bool Install(QString* error);

signals:
    void Terminated();

private slots:
    void OnNotified();

private:
    QSocketNotifier* m_notifier = nullptr;
};
