/*
 * Assembles the Lua programs that keep the shared rooms, queues and armed rooms, each from a
 * common prelude and its own body. The prelude reads ARGV[1] to ARGV[3], so a body's arguments
 * start at ARGV[4]. join writes the peer hash whose room field send, poll and leave compare before
 * acting, and sweep removes peers whose time in orv:seen is too old. enqueue raises the byte and
 * message totals; poll and removePeer lower them again, so a new path that drops queue entries
 * must do the same.
 */
#include "redis_scripts.h"

namespace orvanta::server::redis_scripts {
namespace {

// Shared by every script: the limits, Redis' clock, and the helpers that queue a message and
// remove a peer. Peer ids, room ids and roles are checked by the server before they get here
// (0-9 a-z, digits, "baby"/"parent"), so notices are written without escaping.
constexpr const char* kPrelude = R"lua(
local maxQueued = tonumber(ARGV[1])
local maxPeerBytes = tonumber(ARGV[2])
local maxTotalBytes = tonumber(ARGV[3])
local clock = redis.call('TIME')
local now = tonumber(clock[1]) * 1000 + math.floor(tonumber(clock[2]) / 1000)

local function notice(kind, room, role, from, to, payload)
  local s = '{"type":"' .. kind .. '","roomId":"' .. room .. '","fromRole":"' .. role ..
            '","fromPeerId":"' .. from .. '"'
  if to ~= '' then s = s .. ',"toPeerId":"' .. to .. '"' end
  if payload then s = s .. ',"payload":' .. payload end
  return s .. '}'
end

-- 0 queued, 1 the peer's queue is full, 2 the store is full
local function enqueue(peer, json)
  local pk = 'orv:peer:' .. peer
  local q = 'orv:q:' .. peer
  local bytes = tonumber(redis.call('HGET', pk, 'bytes') or '0')
  if redis.call('LLEN', q) >= maxQueued or bytes + #json > maxPeerBytes then return 1 end
  if tonumber(redis.call('GET', 'orv:bytes') or '0') + #json > maxTotalBytes then return 2 end
  local seq = redis.call('INCR', 'orv:seq')
  redis.call('RPUSH', q, seq .. ' ' .. json)
  redis.call('HINCRBY', pk, 'bytes', #json)
  redis.call('INCRBY', 'orv:bytes', #json)
  redis.call('INCR', 'orv:msgs')
  redis.call('PUBLISH', 'orv:mail', peer)
  return 0
end

local function removePeer(id)
  local pk = 'orv:peer:' .. id
  local info = redis.call('HMGET', pk, 'room', 'role', 'bytes')
  redis.call('ZREM', 'orv:seen', id)
  if not info[1] then return 0 end
  local room, role = info[1], info[2]
  local q = 'orv:q:' .. id
  redis.call('DECRBY', 'orv:bytes', tonumber(info[3] or '0'))
  redis.call('DECRBY', 'orv:msgs', redis.call('LLEN', q))
  redis.call('DEL', pk, q)
  local rk = 'orv:room:' .. room
  redis.call('HDEL', rk, id)
  if redis.call('EXISTS', rk) == 0 then
    redis.call('SREM', 'orv:rooms', room)
    return 1
  end
  local hangup = notice('hangup', room, role, id, '')
  for _, member in ipairs(redis.call('HKEYS', rk)) do enqueue(member, hangup) end
  return 1
end

-- The generic cell rate algorithm: a burst, then one more per interval. 0 or the seconds to wait.
local function takeOne(key, burst, interval)
  if interval <= 0 then return 0 end
  local due = tonumber(redis.call('GET', key) or '0')
  if due < now then due = now end
  local allowance = interval * (math.max(burst, 1) - 1)
  if due - now > allowance then return math.ceil((due - now - allowance) / 1000) end
  redis.call('SET', key, due + interval, 'PX', due + interval - now)
  return 0
end
)lua";

// The prelude has to come first, because a Lua local is visible only to the code after it in the
// same chunk.
std::string withPrelude(const char* body) { return std::string(kPrelude) + body; }

}  // namespace

// A peer already in the room keeps its queue and skips the limits; a viewer is paired again each
// time, a camera only when its role changed. Otherwise every check comes before removePeer, so a
// refused join leaves the peer in its former room, though a guess that passed the limiter stays
// charged. After the move the hash starts with bytes and given at 0, matching the queue that
// removePeer deleted. pairWith queues one ready notice for each side, naming the other as sender.
const RedisScript join(withPrelude(R"lua(
local peer, role, room = ARGV[4], ARGV[5], ARGV[6]
local maxRooms, maxPeers = tonumber(ARGV[7]), tonumber(ARGV[8])
local burst, interval, client = tonumber(ARGV[9]), tonumber(ARGV[10]), ARGV[11]
local pk = 'orv:peer:' .. peer
local rk = 'orv:room:' .. room
local current = redis.call('HMGET', pk, 'room', 'role')

local function hasOther(wanted)
  local all = redis.call('HGETALL', rk)
  for i = 1, #all, 2 do
    if all[i] ~= peer and all[i + 1] == wanted then return true end
  end
  return false
end

local function pairWith()
  local other = role == 'parent' and 'baby' or 'parent'
  local all = redis.call('HGETALL', rk)
  for i = 1, #all, 2 do
    if all[i] ~= peer and all[i + 1] == other then
      local camera = role == 'baby' and peer or all[i]
      local viewer = role == 'baby' and all[i] or peer
      enqueue(camera, notice('ready', room, 'parent', viewer, camera, '{"parentPeerId":"' .. viewer .. '"}'))
      enqueue(viewer, notice('ready', room, 'baby', camera, viewer, '{"babyPeerId":"' .. camera .. '"}'))
    end
  end
end

if current[1] == room then
  local roleChanged = current[2] ~= role
  redis.call('HSET', pk, 'role', role)
  redis.call('HSET', rk, peer, role)
  redis.call('ZADD', 'orv:seen', now, peer)
  if role == 'parent' or roleChanged then pairWith() end
  return {0}
end

-- Only a guess costs: a viewer entering a room no camera holds, or a camera entering a room
-- another camera holds.
local guess
if role == 'baby' then guess = hasOther('baby') else guess = not hasOther('baby') end
if guess then
  local wait = takeOne('orv:limit:join:' .. client, burst, interval)
  if wait > 0 then return {1, wait} end
end

local exists = redis.call('EXISTS', rk) == 1
if not exists and redis.call('SCARD', 'orv:rooms') >= maxRooms then return {2} end
if exists and redis.call('HLEN', rk) >= maxPeers then return {3} end
if current[1] then removePeer(peer) end
redis.call('HSET', pk, 'room', room, 'role', role, 'bytes', 0, 'given', 0)
redis.call('HSET', rk, peer, role)
redis.call('SADD', 'orv:rooms', room)
redis.call('ZADD', 'orv:seen', now, peer)
pairWith()
return {0}
)lua"));

// Membership is read from the peer hashes, and a missing hash gives false, which never equals a
// room. When sending to the room, a full queue does not stop the loop: that member goes into the
// skipped list and the rest still get the message.
const RedisScript send(withPrelude(R"lua(
local from, room, to, json = ARGV[4], ARGV[5], ARGV[6], ARGV[7]
if redis.call('HGET', 'orv:peer:' .. from, 'room') ~= room then return {1} end
if to ~= '' then
  if redis.call('HGET', 'orv:peer:' .. to, 'room') ~= room then return {2} end
  return {3, enqueue(to, json)}
end
local delivered, skipped = 0, {}
for _, member in ipairs(redis.call('HKEYS', 'orv:room:' .. room)) do
  if member ~= from then
    if enqueue(member, json) == 0 then delivered = delivered + 1 else table.insert(skipped, member) end
  end
end
return {4, delivered, skipped}
)lua"));

// Messages stay queued until a later poll acknowledges them, so a lost reply is sent again. With
// since 50 but given 12, only entries up to 12 are dropped. Numbers come from one counter for all
// peers, so gaps within a queue are normal. For the entry "12 {...}" the space is at position 3,
// and the length minus 3 is the JSON size that enqueue counted. With nothing queued, the caller's
// own cursor comes back unchanged.
const RedisScript poll(withPrelude(R"lua(
local peer, room, since, most = ARGV[4], ARGV[5], tonumber(ARGV[6]), tonumber(ARGV[7])
local pk = 'orv:peer:' .. peer
local info = redis.call('HMGET', pk, 'room', 'given')
if info[1] ~= room then return {-1} end
redis.call('ZADD', 'orv:seen', now, peer)
-- Only what was handed out can be acknowledged, so a cursor from an older run loses nothing.
local given = tonumber(info[2] or '0')
local acked = math.min(since, given)
local q = 'orv:q:' .. peer
local freedBytes, freed = 0, 0
while true do
  local head = redis.call('LINDEX', q, 0)
  if not head then break end
  local space = string.find(head, ' ', 1, true)
  if tonumber(string.sub(head, 1, space - 1)) > acked then break end
  redis.call('LPOP', q)
  freedBytes = freedBytes + #head - space
  freed = freed + 1
end
if freed > 0 then
  redis.call('HINCRBY', pk, 'bytes', -freedBytes)
  redis.call('DECRBY', 'orv:bytes', freedBytes)
  redis.call('DECRBY', 'orv:msgs', freed)
end
local out = {since}
local last = 0
for _, entry in ipairs(redis.call('LRANGE', q, 0, most - 1)) do
  local space = string.find(entry, ' ', 1, true)
  last = tonumber(string.sub(entry, 1, space - 1))
  table.insert(out, string.sub(entry, space + 1))
end
if #out > 1 then
  out[1] = last
  if last > given then redis.call('HSET', pk, 'given', last) end
end
return out
)lua"));

// The room check makes a late leave for a former room do nothing to the peer's present one.
const RedisScript leave(withPrelude(R"lua(
local peer, room = ARGV[4], ARGV[5]
if redis.call('HGET', 'orv:peer:' .. peer, 'room') == room then removePeer(peer) end
return 0
)lua"));

// Held peers must be refreshed before the range is read, or they would be removed while waiting.
// XX updates only peers still listed, so a held poll cannot bring back a removed one. Only the
// sorted set is trimmed for armed rooms; their device hashes run out through their own PEXPIRE.
const RedisScript sweep(withPrelude(R"lua(
local timeout, most, armedIdle = tonumber(ARGV[4]), tonumber(ARGV[5]), tonumber(ARGV[6])
for i = 7, #ARGV do redis.call('ZADD', 'orv:seen', 'XX', now, ARGV[i]) end
local gone = redis.call('ZRANGEBYSCORE', 'orv:seen', '-inf', now - timeout, 'LIMIT', 0, most)
for _, id in ipairs(gone) do removePeer(id) end
redis.call('ZREMRANGEBYSCORE', 'orv:armed', '-inf', now - armedIdle)
return #gone
)lua"));

// With burst 30 and interval 5000 the allowance is 145000 ms: thirty calls at one instant pass,
// and the next finds due 150000 ms ahead and gets 5 seconds. The key expires at its due time, so a
// missing key means a full allowance.
const RedisScript take(withPrelude(R"lua(
return takeOne(ARGV[4], tonumber(ARGV[5]), tonumber(ARGV[6]))
)lua"));

// An entry past its idle time counts as not armed, and its hash is deleted so that old devices do
// not return. Idle rooms are purged before the count, and a room still armed is renewed even at
// the limit. With 8 devices allowed and 8 stored, a new token replaces the one with the smallest
// time, while a known token only gets a new time.
const RedisScript setArmed(withPrelude(R"lua(
local room, armed, token, platform = ARGV[4], ARGV[5], ARGV[6], ARGV[7]
local maxRooms, maxDevices, idle = tonumber(ARGV[8]), tonumber(ARGV[9]), tonumber(ARGV[10])
local ak = 'orv:armed:' .. room
if armed == '0' then
  redis.call('ZREM', 'orv:armed', room)
  redis.call('DEL', ak)
  return 1
end
local touched = redis.call('ZSCORE', 'orv:armed', room)
if touched and tonumber(touched) <= now - idle then
  redis.call('DEL', ak)
  touched = false
end
if not touched then
  redis.call('ZREMRANGEBYSCORE', 'orv:armed', '-inf', now - idle)
  if redis.call('ZCARD', 'orv:armed') >= maxRooms then return 0 end
end
redis.call('ZADD', 'orv:armed', now, room)
if token ~= '' then
  if redis.call('HEXISTS', ak, token) == 0 and redis.call('HLEN', ak) >= math.max(maxDevices, 1) then
    -- The device heard from longest ago makes room.
    local all = redis.call('HGETALL', ak)
    local oldest, oldestSeen = nil, nil
    for i = 1, #all, 2 do
      local seen = tonumber(string.sub(all[i + 1], 1, string.find(all[i + 1], ' ', 1, true) - 1))
      if not oldestSeen or seen < oldestSeen then oldest, oldestSeen = all[i], seen end
    end
    redis.call('HDEL', ak, oldest)
  end
  redis.call('HSET', ak, token, now .. ' ' .. platform)
end
redis.call('PEXPIRE', ak, idle)
return 1
)lua"));

// Use renews the sorted set entry and the device hash together, so neither outlives the other. The
// devices' own times stay as they are, so asking does not affect which one setArmed evicts.
const RedisScript armed(withPrelude(R"lua(
local room, idle, wantDevices = ARGV[4], tonumber(ARGV[5]), ARGV[6] == '1'
local touched = redis.call('ZSCORE', 'orv:armed', room)
if not touched or tonumber(touched) <= now - idle then return {0} end
local ak = 'orv:armed:' .. room
redis.call('ZADD', 'orv:armed', now, room)
redis.call('PEXPIRE', ak, idle)
local out = {1}
if wantDevices then
  local all = redis.call('HGETALL', ak)
  for i = 1, #all, 2 do
    table.insert(out, all[i])
    table.insert(out, string.sub(all[i + 1], string.find(all[i + 1], ' ', 1, true) + 1))
  end
end
return out
)lua"));

// The totals are missing until something is queued, hence the '0' defaults. Silent peers and idle
// armed rooms count until they are removed.
const RedisScript stats(withPrelude(R"lua(
return {redis.call('SCARD', 'orv:rooms'), redis.call('ZCARD', 'orv:seen'),
        tonumber(redis.call('GET', 'orv:msgs') or '0'), tonumber(redis.call('GET', 'orv:bytes') or '0'),
        redis.call('ZCARD', 'orv:armed')}
)lua"));

}  // namespace orvanta::server::redis_scripts
