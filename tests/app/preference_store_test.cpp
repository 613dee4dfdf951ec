/*
 * Checks the file-backed preference store against real files, each test in its own temporary
 * directory. Values are written through one store and read back through another on the same path,
 * so a pass shows they reached the disk and not just memory. The failure cases cover a write the
 * system refuses and a file that cannot be parsed.
 */
#include "core/errors.h"
#include "platform/preference_store.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

using namespace orvanta;

TEST(FilePreferenceStoreTest, ValuesSurviveReopeningWithTheirTypes) {
    QTemporaryDir dir;
    // The fresh directory has no "sub", so the store has to create the parent folder itself.
    const QString path = dir.filePath(QStringLiteral("sub/preferences.json"));
    {
        FilePreferenceStore store(path);
        store.setString(QStringLiteral("s"), QStringLiteral("Kamera 1 \u2019"));
        store.setBool(QStringLiteral("b"), false);
        // Too large for 32 bits (maximum 2'147'483'647), so a narrowed integer would show up here.
        store.setInt(QStringLiteral("i"), 1'734'000'000'123);
        store.setString(QStringLiteral("gone"), QStringLiteral("x"));
        store.remove(QStringLiteral("gone"));
    }
    FilePreferenceStore store(path);
    EXPECT_EQ(store.getString(QStringLiteral("s")), QStringLiteral("Kamera 1 \u2019"));
    EXPECT_EQ(store.getBool(QStringLiteral("b")), false);
    EXPECT_EQ(store.getInt(QStringLiteral("i")), 1'734'000'000'123);
    EXPECT_FALSE(store.contains(QStringLiteral("gone")));
    // A value of another type reads as absent rather than as a wrong value.
    EXPECT_EQ(store.getBool(QStringLiteral("s")), std::nullopt);
    EXPECT_EQ(store.getString(QStringLiteral("i")), std::nullopt);
}

TEST(FilePreferenceStoreTest, FailedWriteLeavesTheOldFileAndValuesIntact) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("preferences.json"));
    FilePreferenceStore store(path);
    store.setString(QStringLiteral("keep"), QStringLiteral("old"));
    QFile before(path);
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    const QByteArray oldBytes = before.readAll();
    before.close();

    // Make the next write fail for real: files may not grow past 64 bytes, and the new content
    // is far larger. (Permissions would not stop a root test run.)
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Exceeding the limit raises SIGXFSZ, which by default kills the process; ignored, the write
    // fails with an error instead.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tight = saved;
    // Only the soft limit drops; the hard limit stays, so the old value can be restored without
    // privileges.
    tight.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
    bool threw = false;
    try {
        store.setString(QStringLiteral("big"), QString(4096, QLatin1Char('x')));
    } catch (const AppError&) {
        threw = true;
    }
    // Restored before the checks, since the limit covers every file this process writes.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_TRUE(threw);
    QFile after(path);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), oldBytes);
    EXPECT_FALSE(store.contains(QStringLiteral("big")));
    EXPECT_EQ(store.getString(QStringLiteral("keep")), QStringLiteral("old"));
    // A new store reads the file, where the line above asked the one whose write failed.
    EXPECT_EQ(FilePreferenceStore(path).getString(QStringLiteral("keep")), QStringLiteral("old"));
}

TEST(FilePreferenceStoreTest, DamagedFileIsSetAsideAndTheStoreStartsEmpty) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("preferences.json"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("{not json");
    f.close();
    FilePreferenceStore store(path);
    EXPECT_FALSE(store.contains(QStringLiteral("anything")));
    EXPECT_TRUE(QFile::exists(path + QStringLiteral(".damaged")));
    store.setBool(QStringLiteral("ok"), true);
    EXPECT_EQ(FilePreferenceStore(path).getBool(QStringLiteral("ok")), true);
}
