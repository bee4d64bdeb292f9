#pragma once

#include "standin/StandinFaults.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QStringList>

// The stand-in's command line.
class StandinOptions
{
public:
    enum class Outcome { Run, Help, Error };

    // Reads the arguments (the program name first). On Help, text holds the usage; on Error,
    // the message.
    Outcome Parse(const QStringList& arguments, QString* text);

    QHostAddress listenAddress{QHostAddress::LocalHost};
    quint16 listenPort = 0;
    int ports = 1;
    QByteArray guid;            // 16 bytes; empty = draw a random non-zero one
    QString clientsFile;
    int generate = -1;          // -1: not given
    qint64 payloadBytes = -1;   // -1: not given
    quint32 seed = 1;
    QString dumpClientsFile;
    bool announce = false;
    QHostAddress announceAddress;
    quint16 announcePort = 0;
    int announceIntervalMs = 1000;
    bool answerSearch = false;
    quint16 answerSearchPort = 0;
    StandinFaults faults;
    bool sharedMemory = false;

    static constexpr int kDefaultClients = 10;
};
