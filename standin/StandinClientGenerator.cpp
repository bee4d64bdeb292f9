#include "standin/StandinClientGenerator.h"

#include <QStringList>

namespace {

const char* const kUsers[] = {
    "ivanov",          "petrov.a",         "j.smith",         "admin",
    "m.mueller",       "operator-02",      "SVC_BACKUP",      "o'brien",
    "Иванов Иван",     "Петрова А.С.",     "бухгалтер",       "Сидоров",
    "Ёлкина Жанна",    "Кузнецов-Щербаков", "ОПЕРАТОР_3",     "Łukasz Żółw",
    "Тестер \xF0\x9F\x98\x80", "user\xF0\x9D\x94\x98", "",      "Анна-Мария O'Neil",
};

const char* const kApplications[] = {
    "Бухгалтерия 8.3",
    "Склад и логистика",
    "AutoCAD 2021",
    "КОМПАС-3D",
    "ArchiCAD",
    "Зарплата и кадры",
    "Report Designer",
    "Смета.ru",
    "CAD Viewer (x64)",
    // Exactly 40 letters: the longest name that fits the application field.
    "Проектирование инженерных сетей зданий 2",
    "Учёт",
    "X",
};

const char* const kHosts[] = {
    "WS-12", "БУХ-01", "ws-design-07", "СКЛАД-ПК3", "laptop.example.lan", "ПК Директора",
};

const quint32 kTimeouts[] = {30, 60, 120, 300, 600, 900, 1800, 3600, 86400};

template <typename T, size_t N>
constexpr quint32 Count(const T (&)[N])
{
    return static_cast<quint32>(N);
}

} // namespace

StandinClientGenerator::StandinClientGenerator(quint32 seed)
    // Any seed, zero included, gives a non-zero xorshift state.
    : m_state((static_cast<quint64>(seed) << 1) ^ 0x9E3779B97F4A7C15ULL)
{
}

quint32 StandinClientGenerator::Draw()
{
    // xorshift64*: fixed arithmetic, so a seed means the same clients on every platform.
    m_state ^= m_state >> 12;
    m_state ^= m_state << 25;
    m_state ^= m_state >> 27;
    return static_cast<quint32>((m_state * 0x2545F4914F6CDD1DULL) >> 32);
}

StandinClient StandinClientGenerator::Next()
{
    StandinClient client;
    const quint32 index = m_index++;
    client.keyId = Draw() | 1u;
    client.application = QString::fromUtf8(kApplications[Below(Count(kApplications))]);
    client.timeout = kTimeouts[Below(Count(kTimeouts))];
    client.userId = QString::fromUtf8(kUsers[Below(Count(kUsers))]);
    // Every fourth user name carries a number, so long lists do not repeat too often.
    if (!client.userId.isEmpty() && index % 4 == 3)
        client.userId += QString::number(index);

    const quint32 kind = Below(8);
    if (kind == 0) {
        // A client on the Manager's own computer.
        client.local = true;
        client.hasAddress = true;
        client.address = 0x7F000001u;
    } else if (kind <= 4) {
        client.hasAddress = true;
        client.address = (kind % 2 == 0)
            ? (0xC0A80000u | (Below(254) << 8) | (1 + Below(254)))     // 192.168.x.y
            : (0x0A000000u | (Below(256) << 16) | (Below(256) << 8) | (1 + Below(254)));
    } else {
        client.hasHostId = true;
        client.hostId = QString::fromUtf8(kHosts[Below(Count(kHosts))]);
        if (kind == 7)
            client.hostId += QStringLiteral("-%1").arg(index);
    }
    return client;
}
