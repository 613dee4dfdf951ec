// A method call whose answer comes late, never, or after the registry or the caller went: the
// caller's wait ends with OwnerGone when its owner goes, and the late answer runs nothing.

#include "app/signaling/signaling_test_support.h"
#include "core/lifetime.h"
#include "platform/method_channel.h"
#include "support/coro_test.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvanta {
namespace {

using test::track;
using test::waitUntil;

const QString kDisposed = QStringLiteral("Bad state: disposed");

// A caller with a lifetime of its own, as a controller asking the torch channel would be. Each
// step it takes after its wait is recorded in `steps`, which outlives it.
struct Caller {
    explicit Caller(std::vector<std::string>* s) : steps(s) {}
    ~Caller() { lifetime.end(); }

    QCoro::Task<> call(MethodChannelRegistry* registry) {
        const QVariant answer = co_await guarded(lifetime.token(), registry->invokeMethod("orvanta/torch", "setTorch"));
        steps->push_back("answered " + answer.toString().toStdString());
    }

    Lifetime lifetime;
    std::vector<std::string>* steps;
};

enum class Goes { registry, caller };

struct LateReplyCase {
    const char* name;
    Goes goes;
    // What becomes of the handler's kept result once the owner went.
    std::function<void(std::optional<MethodResult>&)> afterwards;
    friend void PrintTo(const LateReplyCase& c, std::ostream* os) { *os << c.name; }
};

class MethodCallOwnerGoes : public ::testing::TestWithParam<LateReplyCase> {};

TEST_P(MethodCallOwnerGoes, TheWaitEndsAndTheLateAnswerRunsNothing) {
    const auto& param = GetParam();
    auto registry = std::make_unique<MethodChannelRegistry>();
    std::optional<MethodResult> kept;
    int handled = 0;
    registry->setMethodCallHandler("orvanta/torch", [&](const MethodCall&, MethodResult result) {
        ++handled;
        kept = result;  // answered later, or never
    });
    std::vector<std::string> steps;
    auto caller = std::make_unique<Caller>(&steps);
    const auto outcome = track(caller->call(registry.get()));
    ASSERT_EQ(handled, 1);
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    ASSERT_FALSE(outcome->done);

    if (param.goes == Goes::registry) {
        registry.reset();
    } else {
        caller.reset();
    }
    EXPECT_FALSE(outcome->done) << "the waiter resumes from the event loop, not inside the owner's end";
    ASSERT_TRUE(waitUntil([&] { return outcome->done; }, 5000));
    EXPECT_EQ(outcome->error.toStdString(), kDisposed.toStdString());

    param.afterwards(kept);
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    // A registry that outlived the caller ends its own pending call (the one the caller gave up
    // on) when it goes; a result still held after that answers nobody.
    registry.reset();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    kept.reset();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_TRUE(steps.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Replies, MethodCallOwnerGoes,
    ::testing::Values(
        LateReplyCase{"RegistryGoesAndTheHandlerNeverAnswers", Goes::registry, [](auto&) {}},
        LateReplyCase{"RegistryGoesThenTheAnswerComes", Goes::registry, [](auto& r) { r->success(QStringLiteral("on")); }},
        LateReplyCase{"RegistryGoesThenTheAnswerComesFromAWorker", Goes::registry,
                      [](auto& r) {
                          std::thread worker([result = *r] { result.success(QStringLiteral("on")); });
                          worker.join();
                      }},
        LateReplyCase{"RegistryGoesThenTheHandlerDropsTheResult", Goes::registry, [](auto& r) { r.reset(); }},
        LateReplyCase{"CallerGoesThenTheAnswerComes", Goes::caller, [](auto& r) { r->success(QStringLiteral("on")); }},
        LateReplyCase{"CallerGoesThenAnErrorComes", Goes::caller, [](auto& r) { r->error("busy", "torch busy"); }},
        LateReplyCase{"CallerGoesAndTheHandlerNeverAnswers", Goes::caller, [](auto&) {}}),
    [](const auto& info) { return std::string(info.param.name); });

// With both owners alive the answer still arrives, once, through the same wait.
TEST(MethodCallLifetime, AnAnswerThatComesInTimeReachesTheCaller) {
    MethodChannelRegistry registry;
    std::optional<MethodResult> kept;
    registry.setMethodCallHandler("orvanta/torch", [&](const MethodCall&, MethodResult result) { kept = result; });
    std::vector<std::string> steps;
    Caller caller(&steps);
    const auto outcome = track(caller.call(&registry));
    QCoreApplication::processEvents();
    ASSERT_FALSE(outcome->done);
    kept->success(QStringLiteral("on"));
    ASSERT_TRUE(waitUntil([&] { return outcome->done; }, 5000));
    EXPECT_FALSE(outcome->failed) << outcome->error.toStdString();
    EXPECT_EQ(steps, std::vector<std::string>{"answered on"});
}

}  // namespace
}  // namespace orvanta
