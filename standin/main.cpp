// The stand-in protection Manager: a small program that plays a Manager for the monitor's
// tests and benchmarks. It writes the wire formats with its own encoder, so that the monitor's
// decoders are checked against a second reading; of the monitor it uses only the test whether
// another process holds the local block open.

#include "standin/StandinAnnouncer.h"
#include "standin/StandinClientGenerator.h"
#include "standin/StandinClientList.h"
#include "standin/StandinOptions.h"
#include "standin/StandinRecordEncoder.h"
#include "standin/StandinSearchAnswerer.h"
#include "standin/StandinService.h"
#include "standin/StandinSharedMemory.h"
#include "standin/StandinSignalWatcher.h"

#include <QCoreApplication>
#include <QRandomGenerator>

#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/resource.h>

namespace {

// Hundreds of listeners and their connections need more descriptors than the usual 1024.
void RaiseDescriptorLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

QByteArray RandomGuid()
{
    QByteArray guid(16, '\0');
    while (guid == QByteArray(16, '\0')) {
        for (int i = 0; i < 16; i += 4) {
            const quint32 value = QRandomGenerator::system()->generate();
            for (int b = 0; b < 4; ++b)
                guid[i + b] = static_cast<char>((value >> (8 * b)) & 0xFF);
        }
    }
    return guid;
}

// Builds the payload from the chosen client source; fills clients only when they are
// to be written out.
bool BuildPayload(const StandinOptions& options, StandinRecordEncoder* encoder,
                  QVector<StandinClient>* clients, QString* error)
{
    const bool keep = !options.dumpClientsFile.isEmpty();
    if (!options.clientsFile.isEmpty()) {
        QVector<StandinClient> loaded;
        if (!StandinClientList::Load(options.clientsFile, &loaded, error))
            return false;
        for (const StandinClient& client : loaded)
            encoder->Append(client);
        if (keep)
            *clients = loaded;
        return true;
    }
    StandinClientGenerator generator(options.seed);
    const auto add = [&]() {
        const StandinClient client = generator.Next();
        encoder->Append(client);
        if (keep)
            clients->append(client);
    };
    if (options.payloadBytes >= 0) {
        encoder->Reserve(options.payloadBytes + 4096);
        while (encoder->Payload().size() < options.payloadBytes)
            add();
    } else {
        for (int i = 0; i < options.generate; ++i)
            add();
    }
    return true;
}

void PrintLine(const QByteArray& line)
{
    std::fputs(line.constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int Fail(const QString& message, int code)
{
    std::fprintf(stderr, "standin-manager: %s\n", qPrintable(message));
    return code;
}

} // namespace

int main(int argc, char** argv)
{
    // A peer that closes early must not end the program.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);

    StandinOptions options;
    QString text;
    switch (options.Parse(app.arguments(), &text)) {
    case StandinOptions::Outcome::Help:
        std::fputs(qPrintable(text), stdout);
        return 0;
    case StandinOptions::Outcome::Error:
        return Fail(text + QStringLiteral(" (see --help)"), 2);
    case StandinOptions::Outcome::Run:
        break;
    }

    StandinSignalWatcher signalWatcher;
    QString error;
    if (!signalWatcher.Install(&error))
        return Fail(QStringLiteral("cannot watch signals: %1").arg(error), 1);
    QObject::connect(&signalWatcher, &StandinSignalWatcher::Terminated, &app, &QCoreApplication::quit);
    RaiseDescriptorLimit();

    StandinRecordEncoder encoder;
    QVector<StandinClient> clients;
    if (!BuildPayload(options, &encoder, &clients, &error))
        return Fail(error, 2);
    if (!options.dumpClientsFile.isEmpty() && !StandinClientList::Save(options.dumpClientsFile, clients, &error))
        return Fail(error, 1);

    const QByteArray guid = options.guid.isEmpty() ? RandomGuid() : options.guid;
    StandinService service(encoder.Payload(), encoder.RecordCount(), guid, options.faults);
    if (!service.Listen(options.listenAddress, options.listenPort, options.ports, &error))
        return Fail(error, 1);
    const QVector<quint16> ports = service.Ports();

    std::unique_ptr<StandinSharedMemory> sharedMemory;
    if (options.sharedMemory) {
        sharedMemory = std::make_unique<StandinSharedMemory>();
        if (!sharedMemory->Publish(service.GuidOf(0), ports.first(), &error))
            return Fail(error, 1);
    }
    std::unique_ptr<StandinSearchAnswerer> answerer;
    if (options.answerSearch) {
        answerer = std::make_unique<StandinSearchAnswerer>(ports);
        if (!answerer->Bind(options.answerSearchPort, &error))
            return Fail(error, 1);
    }
    std::unique_ptr<StandinAnnouncer> announcer;
    if (options.announce) {
        QVector<QByteArray> datagrams;
        for (int i = 0; i < ports.size(); ++i)
            datagrams.append(StandinRecordEncoder::Announcement(ports.at(i), service.GuidOf(i)));
        announcer = std::make_unique<StandinAnnouncer>(options.listenAddress, options.announceAddress,
                                                       options.announcePort, options.announceIntervalMs, datagrams);
        if (!announcer->Start(&error))
            return Fail(error, 1);
    }

    if (answerer && options.answerSearchPort == 0)
        PrintLine("ANSWERING " + QByteArray::number(answerer->Port()));
    PrintLine("GUID " + service.GuidOf(0).toHex());
    for (quint16 port : ports)
        PrintLine("LISTENING " + QByteArray::number(port));

    app.exec();
    // The block goes first: a monitor must not find it pointing at a closed port.
    sharedMemory.reset();
    return 0;
}
