/*
 * Chooses between a camera's typed name and the default name of its position, treating blank and
 * default-looking names as not typed.
 */
#include "models/camera_label.h"

#include <QRegularExpression>

namespace orvanta {

bool isAutoCameraName(const std::optional<QString>& name) {
    if (!name) return true;
    const QString trimmed = name->trimmed();
    if (trimmed.isEmpty()) return true;
    static const QRegularExpression pattern(QStringLiteral("^(Camera|Kamera)\\s+\\d+$"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern.match(trimmed).hasMatch();
}

QString parentCameraLabel(const std::function<QString(int)>& defaultName, const std::optional<QString>& name,
                          int index) {
    // Positions count from zero but default names from one: index 2 asks for 3, and -1 asks for 1,
    // just as index 0 does.
    if (isAutoCameraName(name)) return defaultName(index < 0 ? 1 : index + 1);
    return name->trimmed();
}

}  // namespace orvanta
