/*
 * Pins down the JSON form of signaling messages and the names that enum values have on the wire.
 * Messages are built or parsed, then compared as exact text or field by field. Decoding forgives
 * an unknown type and a payload that is not an object, but throws on a wrong type in a string
 * field. The enum tests show three ways to treat an unknown name: alert kinds give nothing,
 * recording errors keep the text as their own words, and the qualities, sinks and display modes
 * fall back to a default.
 */
#include "core/errors.h"
#include "models/alert_kind.h"
#include "models/baby_display_mode.h"
#include "models/recording_error.h"
#include "models/recording_quality.h"
#include "models/recording_sink.h"
#include "models/signaling_message.h"
#include "models/video_quality.h"

#include "notifier.h"

#include <gtest/gtest.h>

using namespace orvanta;

TEST(SignalingMessageTest, EncodesKeysInOrderAndOnlyWhenSet) {
    SignalingMessage m;
    m.type = PeerSignalType::ice;
    m.fromRole = QStringLiteral("baby");
    m.fromPeerId = QStringLiteral("abc0123xyz");
    // The room id is written even when empty, while the unset toPeerId, payload and text are left
    // out. Comparing the dumped text fixes the order of the keys as well.
    EXPECT_EQ(m.toJson().dump(), R"({"type":"ice","roomId":"","fromRole":"baby","fromPeerId":"abc0123xyz"})");

    m.roomId = QStringLiteral("012345");
    m.toPeerId = QStringLiteral("zzz9999zzz");
    // These keys are not in sorted order ("sdpMLineIndex" would sort before "sdpMid"), so the
    // expected text holds only if the JSON type keeps the order of insertion.
    m.payload = Json{{"candidate", "c"}, {"sdpMid", "0"}, {"sdpMLineIndex", 0}};
    m.text = QStringLiteral("t");
    EXPECT_EQ(m.toJson().dump(),
              R"({"type":"ice","roomId":"012345","fromRole":"baby","fromPeerId":"abc0123xyz",)"
              R"("toPeerId":"zzz9999zzz","payload":{"candidate":"c","sdpMid":"0","sdpMLineIndex":0},"text":"t"})");

    const auto back = SignalingMessage::fromJson(m.toJson());
    EXPECT_EQ(back.toJson(), m.toJson());
}

TEST(SignalingMessageTest, DecodingTable) {
    struct Case {
        const char* json;
        PeerSignalType type;
        const char* roomId;
        bool hasPayload;
    };
    // The type must match exactly and be a string, otherwise it is unknown. A null or absent room
    // id reads as empty. Only an object counts as a payload: a list or a string is dropped, but an
    // empty object is kept.
    const Case cases[] = {
        {R"({"type":"offer","roomId":"123456","payload":{"sdp":"x"}})", PeerSignalType::offer, "123456", true},
        {R"({"type":"Offer"})", PeerSignalType::unknown, "", false},
        {R"({"type":2})", PeerSignalType::unknown, "", false},
        {R"({})", PeerSignalType::unknown, "", false},
        {R"({"type":"recordingParentLocal","roomId":null})", PeerSignalType::recordingParentLocal, "", false},
        {R"({"type":"hangup","payload":[1,2]})", PeerSignalType::hangup, "", false},
        {R"({"type":"cryAlert","payload":"active"})", PeerSignalType::cryAlert, "", false},
        {R"({"type":"unknown","payload":{}})", PeerSignalType::unknown, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto m = SignalingMessage::fromJson(Json::parse(c.json));
        EXPECT_EQ(m.type, c.type);
        EXPECT_EQ(m.roomId, QString::fromLatin1(c.roomId));
        EXPECT_EQ(m.payload.has_value(), c.hasPayload);
    }
    // A list payload reads every key as absent.
    const auto listPayload = SignalingMessage::fromJson(Json::parse(R"({"type":"torch","payload":[true]})"));
    // The readers can be called on a message without a payload: they answer false and null and do
    // not throw.
    EXPECT_FALSE(listPayload.payloadIsTrue("active"));
    EXPECT_TRUE(listPayload.payloadValue("active").is_null());
}

TEST(SignalingMessageTest, WrongTypesInStringFieldsFailDecoding) {
    // Stricter than the type field, where a number merely means unknown: a room id sent as the
    // number 123456 rejects the whole message. So does a top level that is not an object.
    for (const char* json : {R"({"type":"ice","roomId":123456})", R"({"type":"ice","fromRole":1})",
                             R"({"type":"ice","fromPeerId":{}})", R"({"type":"ice","toPeerId":[]})",
                             R"({"type":"ice","text":false})", R"([1])"}) {
        SCOPED_TRACE(json);
        // The error has to be an AppError, not an exception of the JSON library.
        EXPECT_THROW(SignalingMessage::fromJson(Json::parse(json)), AppError);
    }
}

TEST(SignalingMessageTest, TolerantPayloadReaders) {
    struct BoolCase {
        Json value;
        bool expected;
    };
    // True is the boolean itself, a number equal to 1, or the text "true" or "1" after trimming
    // and ignoring case. Everything else is false, including 2, "yes" and a list that holds true.
    const BoolCase bools[] = {{true, true},       {1, true},       {1.0, true},       {"TRUE ", true},
                              {" 1", true},       {false, false},  {0, false},        {"yes", false},
                              {nullptr, false},   {"", false},     {2, false},        {Json::array({true}), false}};
    for (const auto& c : bools) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(_payloadBool(c.value), c.expected);
    }
    struct IntCase {
        Json value;
        std::optional<qint64> expected;
    };
    // Fractions are cut toward zero, so -7.9 gives -7 and not -8. Text is trimmed and must be a
    // plain integer: " 15 " gives 15 and "1e3" gives nothing. A boolean is not taken as a number,
    // although the reader above takes 1 as true.
    const IntCase ints[] = {{42, 42},          {-3, -3},          {7.9, 7},           {-7.9, -7},
                            {" 15 ", 15},      {"1e3", std::nullopt}, {"x", std::nullopt}, {nullptr, std::nullopt},
                            {true, std::nullopt}, {"", std::nullopt}};
    for (const auto& c : ints) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(_payloadInt(c.value), c.expected);
    }
}

// The alert kinds' wire names are fixed: cameras and viewers of other builds, the push service
// and the station's lines use them. A name the table does not hold exactly is no kind at all.
TEST(PayloadEnumsTest, AlertKindNamesRoundTripAndUnknownNamesAreNone) {
    const std::pair<AlertKind, const char*> wire[] = {
        {AlertKind::sound, "sound"}, {AlertKind::motion, "motion"}, {AlertKind::offline, "offline"}};
    // A kind added to the name table without a row here fails at this line.
    ASSERT_EQ(std::size(wire), kAlertKindNames.size());
    for (const auto& [kind, name] : wire) {
        SCOPED_TRACE(name);
        EXPECT_EQ(alertKindName(kind), QLatin1String(name));
        EXPECT_EQ(alertKindFromName(QLatin1String(name)), kind);
    }
    // Near misses count as unknown: alert names are neither trimmed nor matched without regard to
    // case, unlike the recording sinks below, which are trimmed.
    for (const char* name : {"smoke", "Sound", " motion", "motion ", "", "cry"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(alertKindFromName(QLatin1String(name)), std::nullopt);
    }
    // The server keeps its own list of what a camera may report; it must be the app's names of
    // the kinds a camera detects (not the viewer's own "offline").
    std::vector<AlertKind> reported;
    for (const auto reason : server::kAlertReasons) {
        // The length is passed along with the pointer, so the conversion does not depend on a
        // terminating zero.
        const auto kind = alertKindFromName(QString::fromUtf8(reason.data(), qsizetype(reason.size())));
        // Stops the test when the server lists a reason the app has no kind for, since the next
        // line dereferences the result.
        ASSERT_TRUE(kind) << reason;
        reported.push_back(*kind);
    }
    // Compares the order too: sound, then motion.
    EXPECT_EQ(reported, (std::vector<AlertKind>{AlertKind::sound, AlertKind::motion}));
    EXPECT_FALSE(server::isAlertReason("offline"));
    EXPECT_FALSE(server::isAlertReason("Sound"));
}

// A recording error travels as its code or, for a failure, in its own words; a failure whose
// words are a code is that code, as a receiver cannot tell them apart.
TEST(PayloadEnumsTest, RecordingErrorsTravelAsTheirCodesOrTheirWords) {
    const std::pair<RecordingErrorKind, const char*> codes[] = {
        {RecordingErrorKind::busy, "recording_busy"},
        {RecordingErrorKind::stopFailed, "recording_stop_failed"},
        {RecordingErrorKind::babyNotConnected, "baby_not_connected"}};
    // Makes a new error code fail here until it gets a row of its own.
    ASSERT_EQ(std::size(codes), kRecordingErrorCodes.size());
    for (const auto& [kind, code] : codes) {
        SCOPED_TRACE(code);
        EXPECT_EQ(RecordingError::of(kind).wireText(), QLatin1String(code));
        EXPECT_EQ(RecordingError::fromWire(QLatin1String(code)), RecordingError::of(kind));
    }
    // Texts that are no code: one differs only in case, one merely looks like a code, and one is
    // empty. Each becomes a general failure whose detail is the text unchanged, so it goes out
    // again exactly as it came in.
    for (const char* words : {"Writing the file failed: No space left on device", "Recording_busy", "disk_full", ""}) {
        SCOPED_TRACE(words);
        const auto error = RecordingError::fromWire(QString::fromUtf8(words));
        EXPECT_EQ(error.kind, RecordingErrorKind::failed);
        EXPECT_EQ(error.detail, QString::fromUtf8(words));
        EXPECT_EQ(error.wireText(), QString::fromUtf8(words));
    }
    // Sent as a failure in its own words, this text is the same as the busy code, so fromWire() on
    // the other side gives busy.
    EXPECT_EQ(RecordingError::failure(QStringLiteral("recording_busy")).wireText(), QStringLiteral("recording_busy"));
    // A message's error that says nothing is no error.
    EXPECT_EQ(carriedRecordingError(std::nullopt), std::nullopt);
    // Empty text means no error here, whereas fromWire() turns the same empty text into a failure
    // without detail.
    EXPECT_EQ(carriedRecordingError(QString()), std::nullopt);
    EXPECT_EQ(carriedRecordingError(QStringLiteral("baby_not_connected")),
              RecordingError::of(RecordingErrorKind::babyNotConnected));
}

TEST(PayloadEnumsTest, NamesAndDefaults) {
    EXPECT_EQ(videoQualityFromName(QStringLiteral("low")), VideoQuality::low);
    // An unknown video quality falls back to high, but an unknown recording quality, below, falls
    // back to medium.
    EXPECT_EQ(videoQualityFromName(QStringLiteral("Low")), VideoQuality::high);
    EXPECT_EQ(videoQualityFromName(QString()), VideoQuality::high);
    EXPECT_EQ(recordingQualityFromName(QStringLiteral("high")), RecordingQuality::high);
    EXPECT_EQ(recordingQualityFromName(QStringLiteral("ultra")), RecordingQuality::medium);
    // Sink names are trimmed but keep their case: " parentLocal " is accepted, while "parentlocal"
    // falls back to the baby's side.
    EXPECT_EQ(recordingSinkFromName(QStringLiteral(" parentLocal ")), RecordingSink::parentLocal);
    EXPECT_EQ(recordingSinkFromName(QString()), RecordingSink::baby);
    EXPECT_EQ(recordingSinkFromName(QStringLiteral("parentlocal")), RecordingSink::baby);
    // This name and the next two are further spellings of the same sink, so dropping one would
    // send such a recording to the baby's side instead.
    EXPECT_EQ(recordingSinkFromName(QStringLiteral(" thisComputer ")), RecordingSink::parentLocal);
    EXPECT_EQ(recordingSinkFromName(QStringLiteral("local")), RecordingSink::parentLocal);
    EXPECT_EQ(recordingSinkFromName(QStringLiteral("parent_local")), RecordingSink::parentLocal);
    EXPECT_EQ(recordingSinkFromName(QStringLiteral("baby ")), RecordingSink::baby);
    EXPECT_EQ(babyDisplayModeFromName(QStringLiteral("nightLight")), BabyDisplayMode::nightLight);
    // Only the full name counts; the beginning of "nightLight" gives the normal mode.
    EXPECT_EQ(babyDisplayModeFromName(QStringLiteral("night")), BabyDisplayMode::normal);
    // Goes through the type values 0 to 15 by number and checks that each name reads back as the
    // same type. A type numbered 16 or higher is covered only once this bound is raised.
    for (int i = 0; i < 16; ++i) {
        const auto t = static_cast<PeerSignalType>(i);
        EXPECT_EQ(peerSignalTypeFromName(peerSignalTypeName(t)), t);
    }
}
