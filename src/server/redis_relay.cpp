/*
 * Serves the relay's requests with the rooms, queues and limits kept in Redis. The calling thread
 * parses a request and posts a job; a pool of workers, each with a blocking connection of its own,
 * runs the matching script and answers through the callback. A poll that finds its queue empty is
 * parked in a local map and occupies no worker. A subscriber thread listens for mail notices and
 * has parked polls read again, while expire(), which must be called regularly, ends those past
 * their hold time and starts sweeps. close() answers the parked polls at once, and the destructor
 * stops and joins the threads.
 */
#include "redis_relay.h"

#include "redis_scripts.h"
#include "relay_request.h"
#include "server_log.h"

#include <hiredis/hiredis.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace orvanta::server {
namespace {

using Clock = std::chrono::steady_clock;
// The channel the subscriber thread listens on. A notice's payload is the id of the peer that has
// mail, so a publisher must use this same name and payload.
constexpr const char* kMailChannel = "orv:mail";
// Peers a sweep removes at most; the next sweep, a moment later, goes on.
constexpr const char* kMaxRemovedPerSweep = "1000";

std::string millis(std::chrono::milliseconds ms) { return std::to_string(ms.count()); }

// The one answer for a Redis failure of whatever kind: the client gets no detail, which goes to
// the log instead.
Reply storeUnavailable() {
    return errorReply(503, "store_unavailable", "The server cannot reach its shared store; try again");
}

// The outcome of one read of a peer's queue. Left at its defaults it means that the peer has not
// joined, so `next` and `messages` count only when `joined` is true.
struct Collected {
    bool joined = false;
    std::uint64_t next = 0;
    std::vector<std::string> messages;
};

// Builds the body by hand because the messages are JSON text already: they are joined with commas
// as they are, not encoded again. Two messages {"a":1} and {"b":2} with next 9 give
// {"ok":true,"messages":[{"a":1},{"b":2}],"since":9}.
Reply pollReply(const Collected& got) {
    if (!got.joined) return notJoinedReply();
    std::string body = "{\"ok\":true,\"messages\":[";
    for (std::size_t i = 0; i < got.messages.size(); ++i) {
        if (i) body += ',';
        body += got.messages[i];
    }
    body += "],\"since\":" + std::to_string(got.next) + "}";
    return Reply{200, std::move(body), 0};
}

// Hands the client its own cursor back, so its next poll goes on from the same place.
Reply emptyPoll(std::uint64_t since) { return pollReply(Collected{true, since, {}}); }

}  // namespace

// State shared by the workers, the subscriber thread and the callers of RedisRelay. Each group of
// members has its own mutex. The threads hold a plain pointer to this object, so they must be
// joined before it is destroyed.
struct RedisRelay::Impl {
    using Job = std::function<void(RedisConnection*)>;  // null: Redis cannot be reached

    // A poll waiting here for its peer's next message.
    struct Held {
        // Whoever moves this out does so under `heldMutex` and removes or replaces the entry in
        // the same step; that is what keeps a poll from being answered twice.
        HeldReply reply;
        std::string roomId;
        std::uint64_t since = 0;
        // expire() ends the poll once this has passed, unless a read is in progress.
        Clock::time_point deadline;
        std::uint64_t id = 0;     // tells this poll from a later one of the same peer
        bool collecting = false;  // a worker is reading the queue for it
        bool woken = false;       // mail came while it was reading
    };

    Impl(RelayLimits l, RedisAddress a, Notifier& n, std::chrono::milliseconds t)
        : limits(l), address(std::move(a)), notifier(n), timeout(t) {}

    RelayLimits limits;
    RedisAddress address;
    Notifier& notifier;
    std::chrono::milliseconds timeout;

    // Guards `jobs`. `stopping` is atomic because other threads read it without this mutex, yet it
    // is set under it so that no waiting worker misses the change.
    std::mutex jobsMutex;
    std::condition_variable jobsReady;
    std::deque<Job> jobs;
    std::atomic<bool> stopping{false};
    std::vector<std::thread> workers;

    // Guards `subscriberConnection`, which points at a local variable of subscriberLoop() and is
    // set only while that connection exists.
    std::mutex subscriberMutex;
    std::condition_variable subscriberRetry;
    RedisConnection* subscriberConnection = nullptr;
    std::thread subscriber;

    // Guards `held`, `nextHeldId` and `closed`. It is held for work on the map alone: Redis reads,
    // posting and the reply callbacks all come after it is released, so a slow read or a callback
    // that calls back in cannot block on it.
    mutable std::mutex heldMutex;
    // By peer id, which limits a peer to one parked poll on this server.
    std::unordered_map<std::string, Held> held;
    std::uint64_t nextHeldId = 0;
    bool closed = false;

    // Used by expire() alone and without a lock, so expire() must not run on two threads at once.
    Clock::time_point lastSweep = Clock::now();
    // True from the moment a sweep is posted until its job has run, so that sweeps do not pile up
    // behind a slow Redis.
    std::atomic<bool> sweeping{false};

    std::mutex notifyMutex;  // alerts leave one at a time, as the notifier expects
    std::map<std::string, std::uint64_t> alertsReceived;

    // --- the worker pool ---

    void post(Job job) {
        {
            std::lock_guard lock(jobsMutex);
            jobs.push_back(std::move(job));
        }
        jobsReady.notify_one();
    }

    // One worker's life. The connection is opened on the first job and replaced after a failure,
    // so each job that finds none tries to connect again and recovery needs no other step.
    void workerLoop() {
        std::unique_ptr<RedisConnection> connection;
        for (;;) {
            Job job;
            {
                std::unique_lock lock(jobsMutex);
                jobsReady.wait(lock, [&] { return stopping.load() || !jobs.empty(); });
                // Stopping goes before waiting jobs: those still in the queue are not run.
                if (stopping) return;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            if (!connection || connection->broken()) {
                // Dropped before the new one is tried: if connecting throws, the job then gets
                // null and not the broken connection.
                connection.reset();
                try {
                    connection = std::make_unique<RedisConnection>(address, timeout);
                } catch (const RedisError& error) {
                    logLineLimited(LogLevel::warning, "redis", error.what());
                }
            }
            job(connection.get());
        }
    }

    // Runs `work` on a worker and answers with its reply; a Redis failure answers 503.
    void submit(std::function<Reply(RedisConnection&)> work, HeldReply later) {
        // The job runs after the caller has returned, so `work` must own what it uses. `later` is
        // called on the worker's thread, exactly once on each path through here.
        post([work = std::move(work), later = std::move(later)](RedisConnection* connection) {
            if (!connection) return later(storeUnavailable());
            Reply reply;
            try {
                reply = work(*connection);
            } catch (const RedisError& error) {
                logLineLimited(LogLevel::warning, "redis", error.what());
                reply = storeUnavailable();
            }
            later(std::move(reply));
        });
    }

    // Puts the three queue limits before a script's own arguments. All scripts here are run with
    // this list, so a script finds the limits at positions 1 to 3 and its own arguments from 4 on;
    // for join, the peer id is the fourth. Changing the order here means changing the scripts too.
    std::vector<std::string> args(std::initializer_list<std::string> own) const {
        std::vector<std::string> all{std::to_string(limits.maxQueuedPerPeer),
                                     std::to_string(limits.maxQueuedBytesPerPeer),
                                     std::to_string(limits.maxQueuedBytesTotal)};
        all.insert(all.end(), own);
        return all;
    }

    // --- stations ---

    Reply join(RedisConnection& redis, const StationFields& station, const std::string& clientKey) {
        // The limits travel with the call and are judged inside the script, which Redis runs as
        // one step. Servers sharing this Redis therefore cannot both take the last free place in a
        // room.
        auto reply = redis.eval(redis_scripts::join,
                                args({station.peerId, station.role, station.roomId, std::to_string(limits.maxRooms),
                                      std::to_string(limits.maxPeersPerRoom), std::to_string(limits.joinBurst),
                                      millis(limits.joinInterval), clientKey}));
        switch (replyInteger(replyElement(*reply, 0))) {
            case 0:
                logLine(LogLevel::debug, "peer " + maskPeer(station.peerId) + " (" + station.role +
                                             ") joined room " + maskRoom(station.roomId));
                return okReply();
            case 1:
                logLineLimited(LogLevel::info, "join-rate", "join rate limit hit by " + clientKey);
                // With code 1 the second element is the wait in seconds until the next join can
                // succeed.
                return rateLimited(std::chrono::seconds(replyInteger(replyElement(*reply, 1))), "joins");
            case 2:
                logLineLimited(LogLevel::warning, "rooms",
                               "room limit reached (" + std::to_string(limits.maxRooms) + ")");
                return roomLimitReply();
            default: return roomFullReply(limits);
        }
    }

    // Works in two steps: a look-up of the sender's room and role, which the stamp needs, then the
    // script that queues the message. The sender may leave between them, so the script reports
    // "not joined" again as code 1.
    Reply send(RedisConnection& redis, const StationFields& from, const Json& message,
               const std::optional<std::string>& toPeerId) {
        auto member = redis.command({"HMGET", "orv:peer:" + from.peerId, "room", "role"});
        if (replyElements(*member) != 2 || replyString(replyElement(*member, 0)) != from.roomId) {
            return notJoinedReply();
        }
        const std::string role = replyString(replyElement(*member, 1));
        const std::string encoded = stampedMessage(message, from.roomId, role, from.peerId, toPeerId);
        // The limit applies to the message as stamped, since that is the text that gets queued.
        if (encoded.size() > limits.maxMessageBytes) return messageTooLargeReply(limits);
        // An absent recipient is passed as an empty string, because script arguments cannot be
        // null.
        auto reply = redis.eval(redis_scripts::send, args({from.peerId, from.roomId, toPeerId.value_or(""), encoded}));
        switch (replyInteger(replyElement(*reply, 0))) {
            case 1: return notJoinedReply();
            case 2: return unknownPeerReply();
            case 3:
                // Code 3 brings a single outcome in the second element: 0 delivered, 1 the queue
                // is full, anything else the server as a whole is busy.
                switch (replyInteger(replyElement(*reply, 1))) {
                    case 0: return okReply(Json{{"delivered", 1}});
                    case 1: return queueFullReply();
                    default: return serverBusyReply();
                }
            default: {
                // Here the second element is the number of deliveries and the third a list of the
                // peers passed over. "skipped" is put into the reply only when that list is not
                // empty.
                Json extra{{"delivered", replyInteger(replyElement(*reply, 1))}};
                const redisReply& skipped = replyElement(*reply, 2);
                if (replyElements(skipped) > 0) {
                    extra["skipped"] = Json::array();
                    for (std::size_t i = 0; i < replyElements(skipped); ++i) {
                        extra["skipped"].push_back(replyString(replyElement(skipped, i)));
                    }
                }
                return okReply(extra);
            }
        }
    }

    // The script's first element is the next cursor, or negative when the peer is not in the room;
    // the messages follow. A reply of 7, "a", "b" gives next 7 and two messages, and a reply of 7
    // alone means an empty queue.
    Collected collect(RedisConnection& redis, const std::string& peerId, const std::string& roomId,
                      std::uint64_t since) {
        auto reply = redis.eval(redis_scripts::poll, args({peerId, roomId, std::to_string(since),
                                                            std::to_string(limits.maxMessagesPerPoll)}));
        Collected got;
        const long long first = replyInteger(replyElement(*reply, 0));
        if (first < 0) return got;
        got.joined = true;
        got.next = static_cast<std::uint64_t>(first);
        for (std::size_t i = 1; i < replyElements(*reply); ++i) got.messages.push_back(replyString(replyElement(*reply, i)));
        return got;
    }

    // Answers at once, or parks the poll when the client asked to wait. After close() a waiting
    // poll is treated as one that does not wait, so nothing is parked that no one would end.
    void poll(PollFields poll, HeldReply later) {
        post([this, poll = std::move(poll), later = std::move(later)](RedisConnection* redis) mutable {
            if (!redis) return later(storeUnavailable());
            std::uint64_t id = 0;
            HeldReply previous;
            std::uint64_t previousSince = 0;
            {
                std::lock_guard lock(heldMutex);
                if (poll.wait && !closed) {
                    // One outstanding poll per peer: an earlier one (a client that gave up on it)
                    // ends empty.
                    Held& entry = held[poll.peerId];
                    // For a peer without a parked poll, the look-up has just created an empty
                    // entry, so `previous` stays empty and is not called.
                    previous = std::move(entry.reply);
                    previousSince = entry.since;
                    // Counting starts at 1, which leaves 0 to mean that this poll was not parked.
                    id = ++nextHeldId;
                    // Parked with `collecting` already true, as this worker reads the queue next.
                    // A notice from now on sets `woken` instead of posting a second read.
                    entry = Held{std::move(later), poll.roomId, poll.since, Clock::now() + limits.pollHold, id, true,
                                 false};
                }
            }
            if (previous) previous(emptyPoll(previousSince));
            if (id == 0) {
                Reply reply;
                try {
                    reply = pollReply(collect(*redis, poll.peerId, poll.roomId, poll.since));
                } catch (const RedisError& error) {
                    logLineLimited(LogLevel::warning, "redis", error.what());
                    reply = storeUnavailable();
                }
                return later(std::move(reply));
            }
            runHeld(*redis, poll.peerId, id, true);
        });
    }

    // Reads the queue for a held poll and answers it when there is something to give; otherwise
    // leaves it held (mail or the end of the hold time ends it). Registered before the first
    // read, so mail that arrives during a read is never missed: it marks the poll as woken and
    // the queue is read again.
    void runHeld(RedisConnection& redis, const std::string& peerId, std::uint64_t id, bool first) {
        for (;;) {
            std::string roomId;
            std::uint64_t since = 0;
            {
                std::lock_guard lock(heldMutex);
                auto it = held.find(peerId);
                // The poll may have been answered, or replaced by a later one of the same peer,
                // while this job waited. The id shows it, and the newer poll is left to its own
                // worker.
                if (it == held.end() || it->second.id != id) return;
                roomId = it->second.roomId;
                since = it->second.since;
            }
            Collected got;
            std::optional<Reply> failure;
            try {
                got = collect(redis, peerId, roomId, since);
            } catch (const RedisError& error) {
                logLineLimited(LogLevel::warning, "redis", error.what());
                failure = storeUnavailable();
            }
            HeldReply reply;
            {
                std::lock_guard lock(heldMutex);
                auto it = held.find(peerId);
                // Checked again because the lock was released during the read, when close() or a
                // newer poll may have taken the entry.
                if (it == held.end() || it->second.id != id) return;
                Held& entry = it->second;
                // A failure on the poll's first run is answered with 503, so that the client
                // learns of it; on a wake-up the poll goes back to waiting.
                if (failure && !first) {
                    // A wake-up that failed: the hold time ends the poll as usual.
                    entry.collecting = false;
                    return;
                }
                if (!failure && got.joined && got.messages.empty()) {
                    // Mail came during the read and may have missed it: read once more. For
                    // example, the read sees an empty queue, a message is queued, the notice sets
                    // `woken`, and the second pass finds the message. Parking here instead would
                    // leave it lying until the next notice or poll.
                    if (entry.woken) {
                        entry.woken = false;
                        continue;
                    }
                    entry.collecting = false;
                    return;
                }
                // Reached with messages, with a peer that has not joined, or with a failed first
                // run. Taking the reply and erasing the entry under one lock makes this worker the
                // only one to answer.
                reply = std::move(entry.reply);
                held.erase(it);
            }
            return reply(failure ? *failure : pollReply(got));
        }
    }

    // Called for each notice. Redis sends a notice to all subscribers, so a peer with no poll
    // parked here is normal and is passed over.
    void wake(const std::string& peerId) {
        std::uint64_t id = 0;
        {
            std::lock_guard lock(heldMutex);
            auto it = held.find(peerId);
            if (it == held.end()) return;
            if (it->second.collecting) {
                it->second.woken = true;
                return;
            }
            // Set before the job is posted, so that a burst of notices queues one read: the second
            // notice finds `collecting` true and only sets `woken`.
            it->second.collecting = true;
            id = it->second.id;
        }
        post([this, peerId, id](RedisConnection* redis) {
            if (redis) return runHeld(*redis, peerId, id, false);
            std::lock_guard lock(heldMutex);
            auto it = held.find(peerId);
            // Without a connection the poll goes back to waiting. If `collecting` stayed true,
            // later notices would post no read and expire() would pass the poll over.
            if (it != held.end() && it->second.id == id) it->second.collecting = false;
        });
    }

    void wakeAll() {
        // The ids are copied first because wake() locks `heldMutex` itself, and that mutex cannot
        // be locked twice by one thread.
        std::vector<std::string> peers;
        {
            std::lock_guard lock(heldMutex);
            for (const auto& [peerId, entry] : held) peers.push_back(peerId);
        }
        for (const auto& peerId : peers) wake(peerId);
    }

    // --- notices ---

    void subscriberLoop() {
        // Set after a failure, so that the first successful subscription neither logs "resumed"
        // nor wakes anybody.
        bool reconnecting = false;
        while (!stopping) {
            try {
                RedisConnection connection(address, timeout);
                connection.waitForever();
                {
                    std::lock_guard lock(subscriberMutex);
                    // Checked under the mutex that the destructor takes after setting `stopping`.
                    // Either this sees the flag, or the destructor sees the connection and
                    // interrupts its read; otherwise the thread could block in read() for good and
                    // never be joined.
                    if (stopping) return;
                    subscriberConnection = &connection;
                }
                try {
                    connection.send({"SUBSCRIBE", kMailChannel});
                    // Takes Redis's confirmation of the subscription. From here on notices arrive,
                    // which is why the parked polls are woken after it and not before.
                    connection.read();
                    if (reconnecting) {
                        logLine(LogLevel::info, "notices from Redis at " + address.describe() + " resumed");
                        // Mail that came while the channel was down woke nobody.
                        wakeAll();
                    }
                    reconnecting = false;
                    for (;;) {
                        auto notice = connection.read();
                        // A published notice has three parts: the word "message", the channel and
                        // the payload, here the peer id. Other pushes are ignored.
                        if (notice->type == REDIS_REPLY_ARRAY && notice->elements == 3 &&
                            replyString(*notice->element[0]) == "message") {
                            wake(replyString(*notice->element[2]));
                        }
                    }
                } catch (...) {
                    // The loop above ends only by an exception. The pointer is cleared before the
                    // connection goes out of scope, so the destructor cannot interrupt one that is
                    // gone.
                    std::lock_guard lock(subscriberMutex);
                    subscriberConnection = nullptr;
                    throw;
                }
            } catch (const RedisError& error) {
                // The destructor's interrupt also ends up here as a RedisError; it is no fault and
                // is not logged.
                if (stopping) return;
                reconnecting = true;
                logLineLimited(LogLevel::warning, "redis-notices", std::string("Redis notices: ") + error.what());
            }
            std::unique_lock lock(subscriberMutex);
            // Pauses half a second between attempts, or less when the destructor wakes it.
            subscriberRetry.wait_for(lock, std::chrono::milliseconds(500), [&] { return stopping.load(); });
        }
    }

    // --- sweeps ---

    void sweep() {
        std::vector<std::string> heldPeers;
        {
            std::lock_guard lock(heldMutex);
            for (const auto& [peerId, entry] : held) heldPeers.push_back(peerId);
        }
        post([this, heldPeers = std::move(heldPeers)](RedisConnection* redis) {
            if (redis) {
                try {
                    // Peers holding a poll here are in contact, however long they wait.
                    std::vector<std::string> all =
                        args({millis(limits.peerTimeout), kMaxRemovedPerSweep,
                              millis(std::chrono::duration_cast<std::chrono::milliseconds>(limits.armedIdleTtl))});
                    all.insert(all.end(), heldPeers.begin(), heldPeers.end());
                    const auto removed = replyInteger(*redis->eval(redis_scripts::sweep, all));
                    if (removed > 0) logLine(LogLevel::debug, std::to_string(removed) + " peer(s) stopped polling");
                } catch (const RedisError& error) {
                    logLineLimited(LogLevel::warning, "redis", error.what());
                }
            }
            // Cleared also when Redis could not be reached, or no sweep would ever start again.
            sweeping = false;
        });
    }

    // --- armed rooms and alerts ---

    std::optional<Reply> chargePush(RedisConnection& redis, const std::string& clientKey) {
        auto wait = replyInteger(*redis.eval(
            redis_scripts::take, args({"orv:limit:push:" + clientKey, std::to_string(limits.pushBurst),
                                       millis(limits.pushInterval)})));
        if (wait <= 0) return std::nullopt;
        logLineLimited(LogLevel::info, "push-rate", "push rate limit hit by " + clientKey);
        return rateLimited(std::chrono::seconds(wait), "armed-state requests");
    }

    std::string idle() const {
        return millis(std::chrono::duration_cast<std::chrono::milliseconds>(limits.armedIdleTtl));
    }

    Reply setArmed(RedisConnection& redis, const SetArmedFields& fields) {
        auto stored = replyInteger(*redis.eval(
            redis_scripts::setArmed,
            args({fields.roomId, fields.armed ? "1" : "0", fields.device ? fields.device->token : "",
                  fields.device ? fields.device->platform : "", std::to_string(limits.maxArmedRooms),
                  std::to_string(limits.maxDevicesPerRoom), idle()})));
        if (stored == 0) {
            logLineLimited(LogLevel::warning, "armed", "armed room limit reached");
            return armedRoomsFullReply();
        }
        return okReply(Json{{"armed", fields.armed}});
    }

    Reply motionAlert(RedisConnection& redis, const AlertFields& alert) {
        auto reply = redis.eval(redis_scripts::armed, args({alert.roomId, idle(), "1"}));
        std::vector<PushDevice> devices;
        // Element 0 is the armed flag; tokens and platforms follow in pairs. Five elements give
        // two devices, at 1 and 3, and the flag alone gives none.
        for (std::size_t i = 1; i + 1 < replyElements(*reply); i += 2) {
            devices.push_back(PushDevice{replyString(replyElement(*reply, i)), replyString(replyElement(*reply, i + 1))});
        }
        // Several workers may bring alerts at once. The lock also guards `alertsReceived`, and it
        // is held during notify(), so a slow notifier keeps other alerts, and their workers,
        // waiting.
        std::lock_guard lock(notifyMutex);
        // The reason is one of kAlertReasons, so it goes into the line as it is.
        logLine(LogLevel::debug, "motion_alert room " + maskRoom(alert.roomId) + " reason " + alert.reason + " (" +
                                     std::to_string(++alertsReceived[alert.reason]) + " received), " +
                                     std::to_string(devices.size()) + " device(s) to alert");
        if (!devices.empty()) notifier.notify(MotionAlert{alert.roomId, alert.reason, alert.label, devices});
        // The number of devices handed to the notifier, not of those reached: notify() reports
        // nothing back.
        return okReply(Json{{"notified", devices.size()}});
    }
};

RedisRelay::RedisRelay(RelayLimits limits, RedisAddress address, Notifier& notifier, std::size_t connections,
                       std::chrono::milliseconds commandTimeout)
    : _impl(std::make_unique<Impl>(limits, std::move(address), notifier, commandTimeout)) {
    // A server that cannot reach its store does not start: it would refuse every station.
    RedisConnection probe(_impl->address, commandTimeout);
    // command() returns a Redis error reply instead of throwing, so the type has to be looked at
    // here. Throwing at this point is simple, as no thread has been started yet.
    auto pong = probe.command({"PING"});
    if (pong->type == REDIS_REPLY_ERROR) {
        throw RedisError("Redis at " + _impl->address.describe() + " refused PING: " + std::string(pong->str, pong->len));
    }
    // At least one worker, even for 0 connections; otherwise posted jobs would never run.
    for (std::size_t i = 0; i < std::max<std::size_t>(connections, 1); ++i) {
        _impl->workers.emplace_back([impl = _impl.get()] { impl->workerLoop(); });
    }
    _impl->subscriber = std::thread([impl = _impl.get()] { impl->subscriberLoop(); });
    logLine(LogLevel::info, "sharing rooms and state through Redis at " + _impl->address.describe());
}

RedisRelay::~RedisRelay() {
    {
        // The lock is needed although the flag is atomic: a worker could otherwise test it, see
        // false, and go to sleep just after the notification below.
        std::lock_guard lock(_impl->jobsMutex);
        _impl->stopping = true;
    }
    _impl->jobsReady.notify_all();
    {
        // Comes after `stopping` is set, to match the check in subscriberLoop().
        std::lock_guard lock(_impl->subscriberMutex);
        if (_impl->subscriberConnection) _impl->subscriberConnection->interrupt();
    }
    _impl->subscriberRetry.notify_all();
    for (auto& worker : _impl->workers) worker.join();
    _impl->subscriber.join();
}

// Parses on the caller's thread and leaves the Redis work to a worker. A returned reply is the
// final answer and `later` is not called, as for a malformed request or an unknown action; an
// empty result means that `later` gets the answer, possibly on another thread.
std::optional<Reply> RedisRelay::handle(std::string_view body, const std::string& clientKey, HeldReply later) {
    Impl& impl = *_impl;
    try {
        const Json request = readRequestBody(body, impl.limits);
        const std::string& action = readAction(request);
        if (action == "poll") {
            impl.poll(readPoll(request), std::move(later));
        } else if (action == "send") {
            const SendFields fields = readSend(request);
            // The message is copied into the job, because `request` ends with this call while the
            // job may run later.
            impl.submit([&impl, station = static_cast<StationFields>(fields), message = *fields.message,
                         to = fields.toPeerId](RedisConnection& redis) { return impl.send(redis, station, message, to); },
                        std::move(later));
        } else if (action == "join") {
            impl.submit([&impl, station = readStation(request), clientKey](RedisConnection& redis) {
                return impl.join(redis, station, clientKey);
            }, std::move(later));
        } else if (action == "hangup") {
            // The script's result is not looked at: a hangup that gets through to Redis is
            // answered with ok whatever it found.
            impl.submit([&impl, station = readHangup(request)](RedisConnection& redis) {
                redis.eval(redis_scripts::leave, impl.args({station.peerId, station.roomId}));
                return okReply();
            }, std::move(later));
        } else if (action == "get_armed") {
            impl.submit([&impl, roomId = requireRoomId(request), clientKey](RedisConnection& redis) {
                if (auto limited = impl.chargePush(redis, clientKey)) return *limited;
                auto reply = redis.eval(redis_scripts::armed, impl.args({roomId, impl.idle(), "0"}));
                return okReply(Json{{"armed", replyInteger(replyElement(*reply, 0)) == 1}});
            }, std::move(later));
        } else if (action == "set_armed") {
            impl.submit([&impl, fields = readSetArmed(request, impl.limits), clientKey](RedisConnection& redis) {
                if (auto limited = impl.chargePush(redis, clientKey)) return *limited;
                return impl.setArmed(redis, fields);
            }, std::move(later));
        } else if (action == "motion_alert") {
            impl.submit([&impl, alert = readAlert(request), clientKey](RedisConnection& redis) {
                if (auto limited = impl.chargePush(redis, clientKey)) return *limited;
                return impl.motionAlert(redis, alert);
            }, std::move(later));
        } else {
            return unknownActionReply();
        }
        return std::nullopt;
    } catch (const RequestError& error) {
        return error.reply();
    }
}

void RedisRelay::expire() {
    Impl& impl = *_impl;
    const auto now = Clock::now();
    std::vector<std::pair<HeldReply, std::uint64_t>> due;
    {
        std::lock_guard lock(impl.heldMutex);
        for (auto it = impl.held.begin(); it != impl.held.end();) {
            // A poll being read is left to its worker, which answers it or clears `collecting`; in
            // the second case a later call ends it. A poll can therefore last a little beyond its
            // deadline.
            if (!it->second.collecting && it->second.deadline <= now) {
                due.emplace_back(std::move(it->second.reply), it->second.since);
                it = impl.held.erase(it);
            } else {
                ++it;
            }
        }
    }
    // The callbacks run after the lock is released, since they are outside code and may take time
    // or come back in.
    for (auto& [reply, since] : due) reply(emptyPoll(since));
    // A twentieth of the peer time-out, kept between 10 ms and 1 s: 10 s gives 500 ms, 60 s would
    // give 3 s and is cut to 1 s, and 100 ms would give 5 ms and is raised to 10 ms.
    const auto sweepInterval = std::clamp<Clock::duration>(impl.limits.peerTimeout / 20, std::chrono::milliseconds(10),
                                                           std::chrono::seconds(1));
    // The exchange comes last, so the flag is claimed only when a sweep is due; if one is still
    // under way, this one waits for a later call.
    if (now - impl.lastSweep >= sweepInterval && !impl.sweeping.exchange(true)) {
        impl.lastSweep = now;
        impl.sweep();
    }
}

void RedisRelay::close() {
    std::vector<std::pair<HeldReply, std::uint64_t>> all;
    {
        std::lock_guard lock(_impl->heldMutex);
        // Set in the same locked step that empties the map, so a poll arriving at this moment is
        // either answered below or not parked at all.
        _impl->closed = true;
        for (auto& [peerId, entry] : _impl->held) all.emplace_back(std::move(entry.reply), entry.since);
        _impl->held.clear();
    }
    for (auto& [reply, since] : all) reply(emptyPoll(since));
}

// Blocks the caller for up to the command time-out. `heldPolls` counts this server's own polls,
// the other figures what is in the shared store; when Redis fails or is late, those keep their
// defaults.
RelayStats RedisRelay::stats() const {
    Impl& impl = *_impl;
    RelayStats stats;
    {
        std::lock_guard lock(impl.heldMutex);
        stats.rooms.heldPolls = impl.held.size();
    }
    // Shared because the job may run after this call has given up waiting, and because
    // std::function needs a target that can be copied, which a promise cannot.
    auto promise = std::make_shared<std::promise<std::vector<long long>>>();
    auto shared = promise->get_future();
    impl.post([&impl, promise](RedisConnection* redis) {
        try {
            if (!redis) throw RedisError("Redis cannot be reached");
            auto reply = redis->eval(redis_scripts::stats, impl.args({}));
            std::vector<long long> values;
            for (std::size_t i = 0; i < replyElements(*reply); ++i) values.push_back(replyInteger(replyElement(*reply, i)));
            promise->set_value(std::move(values));
        } catch (...) {
            // Passes the failure to the waiting caller, where get() throws it again and it is
            // logged.
            promise->set_exception(std::current_exception());
        }
    });
    if (shared.wait_for(impl.timeout) != std::future_status::ready) return stats;
    try {
        const auto values = shared.get();
        // The figures are read by position, so a reply of another length is not used at all.
        if (values.size() == 5) {
            stats.rooms.rooms = static_cast<std::size_t>(values[0]);
            stats.rooms.peers = static_cast<std::size_t>(values[1]);
            stats.rooms.queuedMessages = static_cast<std::size_t>(values[2]);
            stats.rooms.queuedBytes = static_cast<std::size_t>(values[3]);
            stats.armedRooms = static_cast<std::size_t>(values[4]);
        }
    } catch (const std::exception& error) {
        logLineLimited(LogLevel::warning, "redis", error.what());
    }
    return stats;
}

const RelayLimits& RedisRelay::limits() const { return _impl->limits; }

}  // namespace orvanta::server
