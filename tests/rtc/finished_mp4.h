#pragma once

// Whether a fragmented MP4 was finished by its muxer: only then does it end with the fragment
// index ('mfra', closed by its 16-byte 'mfro' box). A file cut off by a killed process ends
// with its last fragment instead.

#include <QFile>
#include <QString>

namespace orvanta::test {

inline bool finishedFragmentedMp4(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() < 16) return false;
    file.seek(file.size() - 16);
    return file.read(16).mid(4, 4) == "mfro";
}

}  // namespace orvanta::test
