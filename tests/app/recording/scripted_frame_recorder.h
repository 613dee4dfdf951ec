#pragma once

// A stand-in for the desktop host's MP4 recorder: each call runs the test's script for it, and
// is answered later, from the event loop, as the host answers (a script that throws fails the
// call). Every call is noted as "<method>:<recordingId>".

#include "core/async.h"
#include "core/lifetime.h"
#include "services/recording/frame_recorder.h"

#include <QCoreApplication>

#include <functional>
#include <vector>

namespace orvanta::test {

class ScriptedFrameRecorder final : public FrameRecorder {
public:
    std::function<FrameRecordingStarted(const QString& recordingId, const FrameRecordingSettings&)> onStart =
        [](const QString&, const FrameRecordingSettings&) { return FrameRecordingStarted{}; };
    std::function<FrameRecordingProgress(const QString& recordingId, const QImage&)> onFrame =
        [](const QString&, const QImage&) { return FrameRecordingProgress{}; };
    std::function<FrameRecordingStopped(const QString& recordingId)> onStop = [](const QString&) {
        return FrameRecordingStopped{};
    };
    std::vector<QString> calls;

    QCoro::Task<FrameRecordingStarted> start(QString recordingId, FrameRecordingSettings settings) override {
        calls.push_back(QStringLiteral("start:") + recordingId);
        co_await nextTurn();
        co_return onStart(recordingId, settings);
    }
    QCoro::Task<FrameRecordingProgress> appendFrame(QString recordingId, QImage frame) override {
        calls.push_back(QStringLiteral("appendFrame:") + recordingId);
        co_await nextTurn();
        co_return onFrame(recordingId, frame);
    }
    QCoro::Task<FrameRecordingStopped> stop(QString recordingId) override {
        calls.push_back(QStringLiteral("stop:") + recordingId);
        co_await nextTurn();
        co_return onStop(recordingId);
    }

private:
    // Suspends until the event loop's next turn (and so before anything can throw).
    static QCoro::Task<> nextTurn() {
        const Pending<> turn;
        postTo(QCoreApplication::instance(), [turn] { turn.resolve(std::monostate{}); });
        co_await turn;
    }
};

}  // namespace orvanta::test
