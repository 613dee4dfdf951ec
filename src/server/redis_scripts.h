#pragma once

#include "redis_connection.h"

namespace orvanta::server::redis_scripts {

// The Lua scripts that change the shared signaling state. Each runs atomically inside Redis, so
// instances racing on one room never see half a join or half a departure, and times come from
// Redis' own clock, the one clock every instance shares.
//
// Every script takes the same three leading arguments (the queue limits: messages per peer, bytes
// per peer, bytes in all), then its own, listed with each script.
//
// Keys (all under "orv:"):
//   orv:peer:<peer>   hash: room, role, bytes (queued), given (highest sequence number handed out)
//   orv:q:<peer>      list: "<seq> <message JSON>", oldest first
//   orv:room:<room>   hash: peer -> role
//   orv:rooms         set of rooms with members
//   orv:seen          sorted set: peer -> last contact (ms on Redis' clock)
//   orv:seq           the one message counter, so a cursor means the same on every instance
//   orv:bytes, orv:msgs  totals of queued bytes and messages
//   orv:armed         sorted set: room -> last use (ms); orv:armed:<room> hash: token -> "<seen> <platform>"
//   orv:limit:<kind>:<client>  the time (ms) at which a client's allowance is full again
// Channel "orv:mail" carries the id of a peer that has new messages.

// join: peer, role, room, max rooms, max peers per room, join burst, join interval (ms), client.
// Returns {0} joined, {1, retry seconds} rate limited, {2} room limit, {3} room full.
extern const RedisScript join;
// send: from, room, to ("" for the room), message. Returns {1} sender not in the room,
// {2} recipient not in the room, {3, code} sent to one (0 queued, 1 queue full, 2 store full),
// {4, delivered, {skipped peers}} sent to the room.
extern const RedisScript send;
// poll: peer, room, since, max messages. Acknowledges what was handed out up to `since`, counts
// as contact, and returns {-1} when the peer is not in the room, else {next cursor, messages...}.
extern const RedisScript poll;
// leave: peer, room. The others get hangup.
extern const RedisScript leave;
// sweep: peer time-out (ms), most peers to remove, armed idle time (ms), peers holding a poll
// here... Removes peers silent for longer than the time-out (the others get hangup) and forgets
// idle armed rooms; first counts the held peers as in contact. Returns the number removed.
extern const RedisScript sweep;
// take: limiter key, burst, interval (ms). Returns 0 when allowed, else the seconds to wait.
extern const RedisScript take;
// set_armed: room, armed ("1"/"0"), device token ("" none), platform, max armed rooms,
// max devices per room, idle time (ms). Returns 1 stored, 0 the armed-room limit is reached.
extern const RedisScript setArmed;
// armed: room, idle time (ms), "1" to return the devices. Returns {armed (0/1), token, platform,
// token, platform...}; asking counts as use of an armed room.
extern const RedisScript armed;
// stats: no arguments of its own. Returns {rooms, peers, queued messages, queued bytes, armed rooms}.
extern const RedisScript stats;

}  // namespace orvanta::server::redis_scripts
