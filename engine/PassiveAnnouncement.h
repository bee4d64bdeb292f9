#pragma once

#include <QByteArray>

#include <optional>

// What a Manager with monitoring on announces on the passive-search port, again and again:
// the magic "VNT" and a zero byte, the bytes 00 02, its TCP service port (big-endian) and its
// 16-byte GUID.
struct PassiveAnnouncement
{
    static constexpr int kSize = 24;

    QByteArray guid; // 16 bytes, as sent
    unsigned short port = 0;

    // The announcement held in the size bytes at data (at most kSize were read from the
    // datagram); nothing when they are not exactly one announcement. Never reads past size.
    static std::optional<PassiveAnnouncement> Parse(const char* data, long long size);
};
