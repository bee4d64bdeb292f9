#pragma once

#include <QObject>

namespace test_support {

// Brings a signal that may be emitted on any thread over to the test thread, queued. A
// QSignalSpy on Fired may then count and wait safely: a spy connected straight to a signal that
// worker threads emit would have its list appended to from several threads at once.
class QueuedRelay : public QObject
{
    Q_OBJECT

public:
    template <typename Sender, typename Signal>
    QueuedRelay(const Sender* sender, Signal signal)
    {
        connect(sender, signal, this, &QueuedRelay::Fired, Qt::QueuedConnection);
    }

signals:
    void Fired();
};

} // namespace test_support
