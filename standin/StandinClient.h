#pragma once

#include <QString>
#include <QtGlobal>

// One client registered with the stand-in Manager, as the client-list file holds it.
struct StandinClient
{
    quint32 keyId = 0;
    QString application;
    quint32 timeout = 0;
    QString userId;
    // IPv4 address in host byte order (first octet in the most significant byte); 0 = none.
    quint32 address = 0;
    bool hasAddress = false;
    QString hostId;
    bool hasHostId = false;
    bool local = false;
};
