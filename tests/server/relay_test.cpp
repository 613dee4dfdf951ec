// The relay core: rooms, pairing notices, delivery order and cursors, held polls, departures and
// time-outs, room binding — all with a manual clock, without sockets.
#include "relay_fixture.h"

using namespace std::chrono_literals;

namespace orvanta::server::test {
namespace {

using Types = std::vector<std::string>;

// The outer roomId is a fixed value that recipients do not see: the relay puts the sender's own
// room in its place, as SenderIdentityComesFromTheServer checks. The payload is passed on.
Json offer(const std::string& sdp) {
    return Json{{"type", "offer"}, {"roomId", "123456"}, {"payload", {{"sdp", sdp}, {"type", "offer"}}}};
}

// Each drain acknowledges what it reads, so every later check sees only the notices caused by the
// join just before it.
TEST_F(RelayTest, ViewerJoiningPairsWithTheCameraEveryTime) {
    join(kCamera, "baby");
    join(kViewer, "parent");

    Json camera = drain(kCamera, "baby");
    ASSERT_EQ(camera.size(), 1u);
    // Comparing the whole object also fails on any additional key, so this pins the complete form
    // of a pairing notice, not only its type.
    EXPECT_EQ(camera[0], (Json{{"type", "ready"}, {"roomId", kRoom}, {"fromRole", "parent"},
                               {"fromPeerId", kViewer}, {"toPeerId", kCamera},
                               {"payload", {{"parentPeerId", kViewer}}}}));
    Json viewer = drain(kViewer, "parent");
    ASSERT_EQ(viewer.size(), 1u);
    EXPECT_EQ(viewer[0]["payload"], (Json{{"babyPeerId", kCamera}}));
    EXPECT_EQ(viewer[0]["fromPeerId"], kCamera);
    EXPECT_EQ(viewer[0]["fromRole"], "baby");

    // Joining again (a viewer recovering its link) pairs again.
    join(kViewer, "parent");
    EXPECT_EQ(typesOf(drain(kCamera, "baby")), Types{"ready"});
    EXPECT_EQ(typesOf(drain(kViewer, "parent")), Types{"ready"});

    // A camera joining again has nothing new to announce.
    join(kCamera, "baby");
    // Both queues were emptied after the viewer's second join, so a notice found here could only
    // come from the camera's re-join.
    EXPECT_TRUE(drain(kCamera, "baby").empty());
    EXPECT_TRUE(drain(kViewer, "parent").empty());
}

// The reverse order of arrival: one camera join has to produce a notice for each waiting viewer,
// and one per viewer for the camera itself.
TEST_F(RelayTest, CameraJoiningAfterItsViewersPairsWithEachOfThem) {
    join(kViewer, "parent");
    join(kViewer2, "parent");
    EXPECT_TRUE(drain(kViewer, "parent").empty());  // no camera yet, and viewers do not pair

    join(kCamera, "baby");
    Json camera = drain(kCamera, "baby");
    ASSERT_EQ(camera.size(), 2u);
    // The camera's notices follow the order in which the viewers joined, so the indexes here
    // depend on the two joins above.
    EXPECT_EQ(camera[0]["payload"]["parentPeerId"], kViewer);
    EXPECT_EQ(camera[1]["payload"]["parentPeerId"], kViewer2);
    EXPECT_EQ(drain(kViewer, "parent")[0]["payload"]["babyPeerId"], kCamera);
    EXPECT_EQ(drain(kViewer2, "parent")[0]["payload"]["babyPeerId"], kCamera);
}

TEST_F(RelayTest, MessagesReachTheirPeerOrTheRoomInOrder) {
    join(kCamera, "baby");
    join(kViewer, "parent");
    join(kViewer2, "parent");
    // The joins have queued ready notices for all three stations; they are read away here so that
    // the lists below hold only what is sent next.
    drain(kCamera, "baby");
    drain(kViewer, "parent");
    drain(kViewer2, "parent");

    EXPECT_EQ(send(kCamera, "baby", offer("one"), kViewer).status, 200u);
    // No recipient is passed, which makes this a broadcast to the room. It is sent between two
    // direct offers to show whether the two kinds keep their common order.
    EXPECT_EQ(send(kCamera, "baby", Json{{"type", "cryAlert"}, {"payload", {{"active", true}}}}).status,
              200u);
    EXPECT_EQ(send(kCamera, "baby", offer("two"), kViewer).status, 200u);

    Json first = drain(kViewer, "parent");
    EXPECT_EQ(typesOf(first), (Types{"offer", "cryAlert", "offer"}));
    EXPECT_EQ(first[0]["payload"]["sdp"], "one");
    EXPECT_EQ(first[0]["toPeerId"], kViewer);
    // A missing toPeerId is how a recipient can tell a broadcast from a message addressed to it,
    // such as the offer before it.
    EXPECT_FALSE(first[1].contains("toPeerId"));
    EXPECT_EQ(first[2]["payload"]["sdp"], "two");
    // The other viewer gets the room's message only; the sender does not hear itself.
    EXPECT_EQ(typesOf(drain(kViewer2, "parent")), Types{"cryAlert"});
    EXPECT_TRUE(drain(kCamera, "baby").empty());
}

TEST_F(RelayTest, SenderIdentityComesFromTheServer) {
    join(kCamera, "baby");
    join(kViewer, "parent");
    join(kViewer2, "parent");
    drain(kCamera, "baby");
    drain(kViewer, "parent");

    // A viewer posing as the camera, naming another room and adding keys of its own.
    Json forged{{"type", "offer"}, {"roomId", kOtherRoom}, {"fromRole", "baby"},
                {"fromPeerId", kCamera}, {"payload", {{"sdp", "x"}}}, {"text", "hi"},
                {"extra", "dropped"}};
    // The request itself names the true room, role and peer; only the message inside it lies. It
    // is therefore accepted, and the false fields are overwritten instead of causing a refusal.
    ASSERT_EQ(send(kViewer2, "parent", forged, kViewer).status, 200u);
    Json got = drain(kViewer, "parent");
    ASSERT_EQ(got.size(), 1u);
    // Room, role and sender come from the joined station, the recipient from the request. Payload
    // and text pass through, while the unknown key "extra" is gone.
    EXPECT_EQ(got[0], (Json{{"type", "offer"}, {"roomId", kRoom}, {"fromRole", "parent"},
                            {"fromPeerId", kViewer2}, {"toPeerId", kViewer},
                            {"payload", {{"sdp", "x"}}}, {"text", "hi"}}));
}

TEST_F(RelayTest, RecipientNamedOnlyInTheMessageIsNotBroadcast) {
    join(kCamera, "baby");
    join(kViewer, "parent");
    join(kViewer2, "parent");
    drain(kViewer, "parent");
    drain(kViewer2, "parent");

    // The send helper gets no recipient, so toPeerId stands inside the message and not beside it
    // in the request. Treating that as a broadcast would show one viewer's offer to the other.
    Json message = offer("for one");
    message["toPeerId"] = kViewer;
    ASSERT_EQ(send(kCamera, "baby", message).status, 200u);
    EXPECT_EQ(typesOf(drain(kViewer, "parent")), Types{"offer"});
    EXPECT_TRUE(drain(kViewer2, "parent").empty());
}

// The camera is alone when it broadcasts. A viewer joining afterwards finds its own pairing notice
// and no earlier room message.
TEST_F(RelayTest, BroadcastsReachOnlyStationsPresentWhenSent) {
    join(kCamera, "baby");
    send(kCamera, "baby", Json{{"type", "recording"}, {"payload", {{"active", false}}}});
    join(kViewer, "parent");
    EXPECT_EQ(typesOf(drain(kViewer, "parent")), Types{"ready"});
}

TEST_F(RelayTest, CursorAcknowledgesOnlyWhatWasGiven) {
    join(kCamera, "baby");
    join(kViewer, "parent");
    send(kCamera, "baby", offer("a"), kViewer);

    // Uses poll and not drain, because drain would send the new cursor back at once and the
    // unacknowledged state tested here would be lost.
    Json first = poll(kViewer, "parent", 0);
    ASSERT_EQ(typesOf(first["messages"]), (Types{"ready", "offer"}));
    const auto cursor = first["since"].get<std::uint64_t>();

    // A reply that never arrived: polling with the old cursor gives the same messages again.
    EXPECT_EQ(poll(kViewer, "parent", 0)["messages"], first["messages"]);
    // The new cursor acknowledges them.
    Json second = poll(kViewer, "parent", cursor);
    EXPECT_TRUE(second["messages"].empty());
    // With nothing new to give, the reply returns the cursor it was asked with, so a station can
    // store whatever value comes back.
    EXPECT_EQ(second["since"], cursor);

    send(kCamera, "baby", offer("b"), kViewer);
    Json third = poll(kViewer, "parent", cursor);
    ASSERT_EQ(third["messages"].size(), 1u);
    EXPECT_EQ(third["messages"][0]["payload"]["sdp"], "b");
    EXPECT_GT(third["since"].get<std::uint64_t>(), cursor);
}

TEST_F(RelayTest, CursorFromBeforeARestartLosesNothing) {
    join(kCamera, "baby");
    join(kViewer, "parent");
    for (int i = 0; i < 5; ++i) send(kCamera, "baby", offer("old"), kViewer);
    const auto oldCursor = poll(kViewer, "parent", 0)["since"].get<std::uint64_t>();
    // One ready and five offers push the cursor up. The guard keeps the case meaningful: after the
    // restart the viewer gets a single notice, and the old cursor has to lie ahead of it.
    ASSERT_GT(oldCursor, 2u);

    restart();
    // The next request builds a new relay that knows no stations, so the viewer is told to join
    // again before its cursor matters.
    EXPECT_EQ(poll(kViewer, "parent", oldCursor).value("error", ""), "not_joined");
    join(kCamera, "baby");
    join(kViewer, "parent");
    // The station still polls with its old, larger cursor; its new messages must arrive.
    Json after = poll(kViewer, "parent", oldCursor);
    EXPECT_EQ(typesOf(after["messages"]), Types{"ready"});
    EXPECT_TRUE(poll(kViewer, "parent", after["since"].get<std::uint64_t>())["messages"].empty());
}

TEST_F(RelayTest, LongPollIsReleasedByAMessage) {
    join(kCamera, "baby");
    join(kViewer, "parent");
    // The ready notice must be behind the cursor: with a message still unread the poll would be
    // answered at once, and holdPoll reports that as a failure.
    const auto cursor = poll(kViewer, "parent", 0)["since"].get<std::uint64_t>();
    auto held = holdPoll(kViewer, "parent", cursor);
    EXPECT_EQ(relay().stats().rooms.heldPolls, 1u);
    EXPECT_FALSE(held->reply);

    send(kCamera, "baby", offer("now"), kViewer);
    ASSERT_TRUE(held->reply);
    // Counts the callback's runs, since a held poll answered twice would otherwise look the same
    // as one answered once.
    EXPECT_EQ(held->answers, 1);
    Json got = held->json();
    EXPECT_EQ(typesOf(got["messages"]), Types{"offer"});
    EXPECT_EQ(relay().stats().rooms.heldPolls, 0u);
}

TEST_F(RelayTest, LongPollEndsEmptyAfterTheHoldTime) {
    // Set before the first join, because the relay is created on first use and is given the limits
    // at that moment.
    limits.pollHold = 20s;
    join(kViewer, "parent");
    // The viewer is alone, so nothing is queued. The hold ends at 19 + 1 = 20 s, and the arbitrary
    // cursor 7 comes back unchanged in the empty reply.
    auto held = holdPoll(kViewer, "parent", 7);
    advance(19s);
    EXPECT_FALSE(held->reply);
    advance(1s);
    ASSERT_TRUE(held->reply);
    EXPECT_EQ(held->json(), (Json{{"ok", true}, {"messages", Json::array()}, {"since", 7}}));
}

// A station has at most one held poll. The earlier one is answered empty, not left open, so the
// count stays at 1.
TEST_F(RelayTest, NewPollEndsTheEarlierHeldOne) {
    join(kViewer, "parent");
    auto first = holdPoll(kViewer, "parent");
    auto second = holdPoll(kViewer, "parent");
    ASSERT_TRUE(first->reply);
    EXPECT_TRUE(first->json()["messages"].empty());
    EXPECT_FALSE(second->reply);
    EXPECT_EQ(relay().stats().rooms.heldPolls, 1u);
}

TEST_F(RelayTest, ClosingAnswersHeldPollsAndHoldsNoMore) {
    join(kViewer, "parent");
    auto held = holdPoll(kViewer, "parent");
    relay().close();
    ASSERT_TRUE(held->reply);
    EXPECT_EQ(held->reply->status, 200u);
    Json body = station("poll", kRoom, "parent", kViewer);
    body["wait"] = 1;
    // Calls the relay directly because holdPoll would report an immediate answer as a failure, and
    // here an immediate answer is what is expected.
    EXPECT_TRUE(relay().handle(body.dump(), "x", [](Reply) {}).has_value());
}

TEST_F(RelayTest, LeavingTellsTheOthersOnce) {
    join(kCamera, "baby");
    join(kViewer, "parent");
    drain(kCamera, "baby");
    drain(kViewer, "parent");
    auto viewerPoll = holdPoll(kViewer, "parent", 1000);

    EXPECT_EQ(callJson(station("hangup", kRoom, "parent", kViewer))["ok"], true);
    EXPECT_TRUE(viewerPoll->reply);  // its own held poll ends
    Json camera = drain(kCamera, "baby");
    ASSERT_EQ(camera.size(), 1u);
    // A hang-up goes to the room as a whole: unlike a ready notice it carries neither toPeerId nor
    // payload.
    EXPECT_EQ(camera[0], (Json{{"type", "hangup"}, {"roomId", kRoom}, {"fromRole", "parent"},
                               {"fromPeerId", kViewer}}));

    // Stations send their hang-up twice; the second changes nothing.
    EXPECT_EQ(call(station("hangup", kRoom, "parent", kViewer)).status, 200u);
    EXPECT_TRUE(drain(kCamera, "baby").empty());
    EXPECT_EQ(poll(kViewer, "parent")["error"], "not_joined");
}

TEST_F(RelayTest, StationThatStopsPollingIsHungUp) {
    limits.pollHold = 20s;
    limits.peerTimeout = 45s;
    join(kCamera, "baby");
    join(kViewer, "parent");
    drain(kViewer, "parent");
    // The last time the camera is heard from; its 45 s of allowed silence start here, as the clock
    // moves only in advance().
    const auto cursor = poll(kCamera, "baby", 0)["since"].get<std::uint64_t>();

    // The viewer keeps polling; the camera crashes after its last poll.
    for (int i = 0; i < 3; ++i) {
        // Each round is a full 20 s hold, so the viewer is heard from at 20, 40 and 60 s and stays
        // within its 45 s. The camera passes that limit during the third round.
        auto held = holdPoll(kViewer, "parent", 1000000);
        advance(20s);
        ASSERT_TRUE(held->reply);
    }
    // 60 s of silence from the camera: the viewer is told it is gone, and stays.
    Json viewer = drain(kViewer, "parent");
    // Even if the third held poll already carried the hang-up, no later cursor has acknowledged
    // it, so reading from 0 still finds it exactly once.
    EXPECT_EQ(typesOf(viewer), Types{"hangup"});
    EXPECT_EQ(viewer[0]["fromPeerId"], kCamera);
    EXPECT_EQ(poll(kCamera, "baby", cursor)["error"], "not_joined");
    EXPECT_EQ(relay().stats().rooms.peers, 1u);
}

TEST_F(RelayTest, HeldPollKeepsAStationAlive) {
    limits.pollHold = 20s;
    limits.peerTimeout = 5s;  // shorter than the hold
    join(kCamera, "baby");
    join(kViewer, "parent");
    drain(kViewer, "parent");
    // Advancing 15 s passes the 5 s time-out but not the 20 s hold, so the hold time cannot be
    // what answers this poll.
    auto held = holdPoll(kViewer, "parent", 1000);
    advance(15s);
    // The silent camera is gone; the viewer's poll is answered with its hang-up.
    ASSERT_TRUE(held->reply);
    EXPECT_EQ(typesOf(held->json()["messages"]), Types{"hangup"});
    // Answering the poll counts as hearing from the viewer: it is still in a moment later.
    advance(1s);
    EXPECT_EQ(relay().stats().rooms.peers, 1u);
    EXPECT_EQ(poll(kViewer, "parent", 1000)["ok"], true);
}

TEST_F(RelayTest, PeerIdIsBoundToItsRoom) {
    join(kCamera, "baby", kRoom);
    join(kViewer, "parent", kRoom);
    join(kViewer2, "parent", kOtherRoom);
    send(kCamera, "baby", offer("secret"), kViewer);

    // Reading another room, or reaching into it, is refused.
    EXPECT_EQ(poll(kViewer2, "parent", 0, kRoom)["error"], "not_joined");
    EXPECT_EQ(poll(kViewer, "parent", 0, kOtherRoom)["error"], "not_joined");
    // The recipient exists, but in another room. The sender gets the same kind of answer as for an
    // id nobody uses, and nothing crosses over.
    Reply intoOther = send(kCamera, "baby", offer("x"), kViewer2, kRoom);
    EXPECT_EQ(intoOther.status, 404u);
    EXPECT_EQ(Json::parse(intoOther.body)["error"], "unknown_peer");
    // Here the sender itself names a room it is not in, which is a conflict (409) and not an
    // unknown recipient (404).
    Reply asOther = send(kViewer2, "parent", offer("x"), kCamera, kRoom);
    EXPECT_EQ(asOther.status, 409u);

    EXPECT_TRUE(drain(kViewer2, "parent", kOtherRoom).empty());
    Json viewer = drain(kViewer, "parent", kRoom);
    // The refused requests took nothing from the viewer's queue: its notice and the offer are both
    // still there.
    EXPECT_EQ(typesOf(viewer), (Types{"ready", "offer"}));
}

TEST_F(RelayTest, JoiningAnotherRoomLeavesTheFirst) {
    join(kCamera, "baby", kRoom);
    join(kViewer, "parent", kRoom);
    drain(kCamera, "baby");
    join(kViewer, "parent", kOtherRoom);
    // To the camera a viewer that moves to another room looks the same as one that hangs up, so it
    // needs no separate case.
    EXPECT_EQ(typesOf(drain(kCamera, "baby")), Types{"hangup"});
    EXPECT_EQ(poll(kViewer, "parent", 0, kRoom)["error"], "not_joined");
    EXPECT_EQ(poll(kViewer, "parent", 0, kOtherRoom)["ok"], true);
}

TEST_F(RelayTest, ServerOnlyTypesCannotBeSent) {
    join(kCamera, "baby");
    join(kViewer, "parent");
    drain(kCamera, "baby");
    for (const char* type : {"ready", "hangup", "error"}) {
        // Sent without a recipient, so if accepted it would reach the camera. The payload imitates
        // a pairing notice and names a viewer that never joined.
        Reply reply = send(kViewer, "parent", Json{{"type", type}, {"payload", {{"parentPeerId", kViewer2}}}});
        EXPECT_EQ(reply.status, 400u) << type;
        EXPECT_EQ(Json::parse(reply.body)["error"], "reserved_type") << type;
    }
    // Checks that the refusal comes before queueing: an error status alone would not show that the
    // camera was spared the message.
    EXPECT_TRUE(drain(kCamera, "baby").empty());
}

}  // namespace
}  // namespace orvanta::server::test
