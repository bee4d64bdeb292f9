#pragma once

#include "standin/StandinClient.h"

#include <QtGlobal>

// Makes a varied, reproducible sequence of clients: Cyrillic and Latin user, application
// and computer names, clients with an IPv4 address and clients known only by a computer
// name, a few local ones, an application name of exactly 40 letters and user names with
// characters outside the Basic Multilingual Plane. The same seed gives the same sequence.
class StandinClientGenerator
{
public:
    explicit StandinClientGenerator(quint32 seed);

    StandinClient Next();

private:
    quint32 Draw();
    quint32 Below(quint32 bound) { return Draw() % bound; }

    quint64 m_state;
    quint32 m_index = 0;
};
