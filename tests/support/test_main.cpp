// Test entry point: one Qt application object for the whole run (offscreen, so widgets work
// without a display).
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEvent>

#include <gtest/gtest.h>

namespace {

// Handles what the event loop still has queued, until nothing more is. Owners that a test
// destroys at its end (a fixture's members) end their waits, and those waits resume from the
// event loop: without one more turn of it, their coroutine frames would stay suspended for good
// (LeakSanitizer reports each of them), or resume inside the next test of the same process. The
// bound keeps a timer that re-arms itself at zero from holding the run.
void finishQueuedWork() {
    auto* dispatcher = QAbstractEventDispatcher::instance();
    for (int round = 0; round < 1000; ++round) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (!dispatcher || !dispatcher->processEvents(QEventLoop::AllEvents)) break;
    }
}

// Runs after each test's fixture is destroyed.
class FinishQueuedWork final : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override { finishQueuedWork(); }
};

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new FinishQueuedWork);
    const int status = RUN_ALL_TESTS();
    finishQueuedWork();
    return status;
}
