#pragma once

#include <boost/asio/ip/address.hpp>

#include <string>

namespace orvanta::server {

// The key under which per-address limits count a client: an IPv4 address as is (also when it
// arrives IPv4-mapped), an IPv6 address by its /64 prefix, since one subscriber usually holds a
// whole /64 and could otherwise take a fresh address per request.
std::string addressKey(const boost::asio::ip::address& address);

}  // namespace orvanta::server
