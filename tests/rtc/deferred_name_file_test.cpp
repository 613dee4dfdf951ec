// A recording file keeps its name only once a player could show something of it: a whole
// fragment. Files cut off by a full disk at every point of their first fragment are told apart
// from ones that hold a fragment.

#include "rtc/deferred_name_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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

// Writes `bytes` through the file's write path, as a recorder does.
bool write(const DeferredNameFile& file, const QByteArray& bytes) {
    QFile writer(file.writePath());
    return writer.open(QIODevice::WriteOnly) && writer.write(bytes) == bytes.size();
}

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
        ASSERT_TRUE(write(file, c.bytes));
        EXPECT_EQ(file.holdsWholeFragment(), c.playable);
    }
}

// A recording ends (a full disk, a failed write, a stop): what is left in the folder plays from its
// first fragment to its last whole one, or is not there at all.
TEST(DeferredNameFileTest, AnEndedRecordingKeepsItsWholeFragmentsOrNothing) {
    const QByteArray fragment = box("moof", 100) + box("mdat", 5000);
    const QByteArray index = box("mfra", 40);
    const struct {
        const char* what;
        QByteArray bytes;
        qint64 keptBytes;  // -1: no file left
    } cases[] = {
        {"cut off in its first fragment", kHeader + fragment.left(1000), -1},
        {"the header only", kHeader, -1},
        {"finished, with its index", kHeader + fragment + fragment + index, (kHeader + fragment + fragment + index).size()},
        {"cut off inside a fragment's data", kHeader + fragment + fragment.left(3000), (kHeader + fragment).size()},
        // The case players refuse the whole file for: the last fragment header cut short by a byte.
        {"cut off inside a fragment header", kHeader + fragment + fragment.left(107), (kHeader + fragment).size()},
        {"a fragment header without its data", kHeader + fragment + box("moof", 100), (kHeader + fragment).size()},
        {"a few bytes after the last fragment", kHeader + fragment + QByteArray("\0\0", 2), (kHeader + fragment).size()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        DeferredNameFile file(dir.path(), QStringLiteral("clip.mp4"));
        ASSERT_TRUE(write(file, c.bytes));
        // Named early (as a writer does once data is on the disk), then the recording ends.
        ASSERT_TRUE(file.publish());
        EXPECT_EQ(file.keepOnlyWhenPlayable(), c.keptBytes >= 0);
        const QString path = QDir(dir.path()).filePath(QStringLiteral("clip.mp4"));
        EXPECT_EQ(QFileInfo::exists(path), c.keptBytes >= 0);
        if (c.keptBytes >= 0) {
            EXPECT_EQ(QFileInfo(path).size(), c.keptBytes);
        }
    }
}

}  // namespace
}  // namespace orvanta::rtc::test
