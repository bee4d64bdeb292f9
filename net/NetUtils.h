#pragma once

#include <string>
#include <sys/socket.h>
#include <vector>

// Network helpers. Every IPv4 address that crosses this namespace is in network byte order,
// exactly as it stands in sockaddr_in::sin_addr; ports are in host byte order.
namespace net_utils {

// This computer's IPv4 interface addresses (at most 50), the loopback address included.
std::vector<sockaddr_storage> GetLocalAddresses();
std::wstring IpAddressToString(unsigned int address);
// Broadcasts data to 255.255.255.255:port from each local address; 0 or an errno value.
int SendDatagram(const std::vector<char>& data, unsigned short port);
// True when the first four bytes are "VNT" and a zero byte.
bool CheckPacketSignature(const char* data);
unsigned int GetIp(const sockaddr_storage& address);
bool IsLocalIp(unsigned int address);

} // namespace net_utils
