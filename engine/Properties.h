#pragma once

#include <filesystem>
#include <string>
#include <vector>

// The protection Manager's own service settings. Member names are those of the keys of the
// Manager's property files.

// One monitoring network: an IPv4 address with a prefix length.
struct NetworkAddress
{
    NetworkAddress(unsigned int address, unsigned int prefix);

    // "a.b.c.d" or "a.b.c.d/prefix". Text that does not give four octets below 255 and a prefix
    // of at most 32 reads as address 0 with prefix 32; an octet written as 255 counts as missing.
    static NetworkAddress FromString(const std::string& text);
    // Dotted address, followed by "/prefix" unless the prefix is 32.
    std::string ToString() const;

    bool operator==(const NetworkAddress& other) const;
    bool operator!=(const NetworkAddress& other) const { return !(*this == other); }

    // Whether the given address (network byte order) lies in this network. Prefix 0 takes every
    // address; a prefix above 32 compares whole addresses, as 32 does.
    bool SubnetworksAreEqual(unsigned int otherAddress) const;

    unsigned int address; // network byte order, as in in_addr::s_addr
    unsigned int prefix;  // bits, 0 to 32; 32 is a single host
};

struct ServiceProperties
{
    ServiceProperties();

    bool Enabled;
    unsigned short TcpPort;
    unsigned short BroadcastPort;
};

struct MonitorProperties
{
    MonitorProperties();

    bool Enabled;
    unsigned short SearchPort;
    unsigned int DatagramSendInterval;
    bool UseMonitoringAddrs;
    std::vector<NetworkAddress> MonitoringAddrs;
};

struct LogProperties
{
    LogProperties();

    std::filesystem::path Path;
    unsigned int Lifetime;
};

class CServiceProperties
{
public:
    CServiceProperties();

    // Compares the two switches and the ports of each part that is enabled; the datagram
    // interval, the monitoring networks and the log settings make no difference.
    bool operator==(const CServiceProperties& other) const;
    bool operator!=(const CServiceProperties& other) const { return !(*this == other); }

    ServiceProperties service;
    MonitorProperties monitor;
    LogProperties log;
};
