/*
 * Finds cameras by opening each video node and asking its driver what that node can do. A node
 * that cannot be opened or does not answer the query is left out without an error, so an empty
 * list is a normal result.
 */
#include "platform/capture_devices.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace orvanta {

QStringList v4l2CaptureDevices(const QString& devDir) {
    QStringList found;
    const QDir dir(devDir);
    // Device nodes are special files, which Qt lists under QDir::System. The order is that of
    // text: video10 comes before video2.
    const auto names =
        dir.entryList({QStringLiteral("video*")}, QDir::System | QDir::Files, QDir::Name);
    for (const QString& name : names) {
        const QString path = dir.filePath(name);
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        v4l2_capability caps{};
        const bool queried = ::ioctl(fd, VIDIOC_QUERYCAP, &caps) == 0;
        ::close(fd);
        if (!queried) continue;
        // A node that tells its own capabilities tells them in device_caps; the rest are the
        // whole device's.
        const quint32 node =
            (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
        if (node & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE)) found << path;
    }
    return found;
}

}  // namespace orvanta
