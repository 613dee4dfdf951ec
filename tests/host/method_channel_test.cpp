/*
 * Checks the reply rules of the method channel: a call gets one answer, on the registry's thread,
 * and an error or missing answer surfaces as an exception. A handler receives a result object that
 * it may copy, keep or pass to another thread. Replies from elsewhere come back through the event
 * loop, so the tests process events before they count them.
 */
#include "platform/method_channel.h"
#include "support/coro_test.h"

#include <QThread>

#include <gtest/gtest.h>

#include <thread>

namespace orvanta {
namespace {

using test::runTask;

TEST(MethodChannel, RepliesArriveOnceOnTheRegistrysThread) {
    MethodChannelRegistry registry;
    std::thread worker;
    registry.setMethodCallHandler("echo", [&](const MethodCall& call, MethodResult result) {
        if (call.method == "later") {
            // The result and the arguments are captured by value because the handler returns while
            // the thread is still running.
            worker = std::thread([result, args = call.arguments] {
                result.success(args);
                result.error("late", "ignored");  // only the first answer counts
            });
        } else if (call.method == "drop") {
            // never answered
        } else {
            result.error("bad", "no such thing", 7);
        }
    });

    bool onMainThread = false;
    QVariant answer;
    int replies = 0;
    registry.send("echo", "later", QVariantMap{{"x", 1}}, [&](const MethodReply& r) {
        onMainThread = QThread::currentThread() == registry.thread();
        answer = r.result;
        ++replies;
    });
    ASSERT_TRUE(test::waitUntil([&] { return replies > 0; }));
    // After the join, both answers have certainly been given. Processing events then delivers
    // anything still queued, so a second reply would show up in the count.
    worker.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(replies, 1);
    EXPECT_TRUE(onMainThread);
    EXPECT_EQ(answer.toMap().value("x").toInt(), 1);

    try {
        runTask(registry.invokeMethod("echo", "other"));
        ADD_FAILURE() << "an error reply was taken as success";
    } catch (const MethodChannelError& e) {
        EXPECT_EQ(e.code(), "bad");
        EXPECT_EQ(e.errorMessage(), "no such thing");
        EXPECT_EQ(e.details().toInt(), 7);
    }
    try {
        // The handler returns without answering or keeping the result, so its last copy is
        // destroyed, and the caller gets an error instead of waiting forever.
        runTask(registry.invokeMethod("echo", "drop"));
        ADD_FAILURE() << "a call without an answer succeeded";
    } catch (const MethodChannelError& e) {
        EXPECT_EQ(e.code(), "no_reply");
    }
    // A null handler unregisters the channel. Calls then fail with a different exception type from
    // an error sent by a handler.
    registry.setMethodCallHandler("echo", nullptr);
    EXPECT_THROW(runTask(registry.invokeMethod("echo", "other")), MissingPluginError);
}

TEST(MethodChannel, AReplyAfterTheRegistryIsGoneIsDropped) {
    auto registry = std::make_unique<MethodChannelRegistry>();
    std::optional<MethodResult> kept;
    // Keeping a copy leaves the call open after the handler returns, so the answer can be given
    // once the registry is destroyed.
    registry->setMethodCallHandler("c", [&](const MethodCall&, MethodResult result) { kept = result; });
    bool called = false;
    registry->send("c", "m", {}, [&](const MethodReply&) { called = true; });
    registry.reset();
    kept->success(1);
    // Destroying the last copy must not produce a reply either. Events are processed afterwards so
    // that one left in the queue would be noticed.
    kept.reset();
    QCoreApplication::processEvents();
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace orvanta
