#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace orvanta {

// Whether this machine can be a camera: the video capture devices it has. A function, so that a
// test hands in a machine with or without one.
using CaptureDeviceProbe = std::function<QStringList()>;

// The V4L2 devices under `devDir` ("/dev/video0", ...) that capture video. A webcam shows up as
// several nodes; those that only carry metadata, or only output, do not count, nor do nodes this
// user may not open.
QStringList v4l2CaptureDevices(const QString& devDir = QStringLiteral("/dev"));

}  // namespace orvanta
