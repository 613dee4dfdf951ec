// A recording file keeps its name only once a player could show something of it: a whole
// fragment. Files cut off by a full disk at every point of their first fragment are told apart
// from ones that hold a fragment.

#include "rtc/deferred_name_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

namespace orvanta::rtc::test {
namespace {

// One MP4 box: a 32-bit size (or 1 and a 64-bit size) and its type, then `payload` bytes.
QByteArray box(const char* type, int payload, bool largeSize = false) {
    QByteArray out;
    auto put = [&out](quint64 value, int bytes) {
        for (int i = bytes - 1; i >= 0; --i) out.append(static_cast<char>((value >> (8 * i)) & 0xff));
    };
    if (largeSize) {
        put(1, 4);
        out.append(type, 4);
        put(static_cast<quint64>(16 + payload), 8);
    } else {
        put(static_cast<quint64>(8 + payload), 4);
        out.append(type, 4);
    }
    out.append(QByteArray(payload, 'x'));
    return out;
}

const QByteArray kHeader = box("ftyp", 16) + box("moov", 600);

TEST(DeferredNameFileTest, AFileIsPlayableOnlyWithAWholeFragment) {
    const QByteArray fragment = box("moof", 100) + box("mdat", 5000);
    const struct {
        const char* what;
        QByteArray bytes;
        bool playable;
    } cases[] = {
        {"nothing written", QByteArray(), false},
        {"the header only", kHeader, false},
        {"the header cut off", kHeader.left(300), false},
        {"a fragment header without its data", kHeader + box("moof", 100), false},
        {"a fragment cut off inside its header", kHeader + box("moof", 100).left(50), false},
        {"a fragment cut off inside its data", kHeader + fragment.left(fragment.size() - 1), false},
        {"data that no fragment header announces", kHeader + box("mdat", 5000), false},
        {"one whole fragment", kHeader + fragment, true},
        {"a whole fragment and the next one cut off", kHeader + fragment + fragment.left(200), true},
        {"a fragment whose data has a 64-bit size", kHeader + box("moof", 100) + box("mdat", 5000, true), true},
        {"a box that claims less than its own header", kHeader + QByteArray::fromHex("00000004") + "moof", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        DeferredNameFile file(dir.path(), QStringLiteral("clip.mp4"));
        QFile writer(file.writePath());
        ASSERT_TRUE(writer.open(QIODevice::WriteOnly));
        ASSERT_EQ(writer.write(c.bytes), c.bytes.size());
        writer.close();
        EXPECT_EQ(file.holdsWholeFragment(), c.playable);
    }
}

TEST(DeferredNameFileTest, ARecordingThatEndsWithoutAWholeFragmentLeavesNoFile) {
    for (const bool playable : {false, true}) {
        SCOPED_TRACE(playable ? "with a whole fragment" : "cut off in its first fragment");
        QTemporaryDir dir;
        DeferredNameFile file(dir.path(), QStringLiteral("clip.mp4"));
        QFile writer(file.writePath());
        ASSERT_TRUE(writer.open(QIODevice::WriteOnly));
        const QByteArray fragment = box("moof", 100) + box("mdat", 5000);
        writer.write(kHeader + (playable ? fragment : fragment.left(1000)));
        writer.close();
        // Named early (as a writer does once data is on the disk), then the recording ends.
        ASSERT_TRUE(file.publish());
        EXPECT_EQ(file.keepOnlyWhenPlayable(), playable);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), playable ? QStringList{QStringLiteral("clip.mp4")} : QStringList{});
    }
}

}  // namespace
}  // namespace orvanta::rtc::test
