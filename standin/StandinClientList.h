#pragma once

#include "standin/StandinClient.h"

#include <QString>
#include <QVector>

// Reads and writes the client-list file: a JSON array of objects
// {"keyId":uint32, "application":str, "timeout":uint32, "userId":str,
//  "address":"a.b.c.d" (optional), "hostId":str (optional), "local":bool (optional)}.
class StandinClientList
{
public:
    static bool Load(const QString& path, QVector<StandinClient>* clients, QString* error);
    static bool Save(const QString& path, const QVector<StandinClient>& clients, QString* error);

    // Strict dotted IPv4 text: four decimal numbers 0-255. Host byte order.
    static bool ParseAddress(const QString& text, quint32* address);
    static QString AddressText(quint32 address);
};
