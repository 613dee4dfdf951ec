/*
 * Checks how a camera's label is chosen from its stored name and its place in the list, using the
 * real English and Slovak texts. Each row passes the locale's default-name function to
 * parentCameraLabel and compares the result.
 */
#include "l10n/app_localizations.h"
#include "models/camera_label.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

// A name that reads like a default name follows the camera's place; any other is kept, trimmed.
TEST(CameraLabelTest, DefaultLookingNamesFollowThePlaceOthersAreKept) {
    struct Case {
        const char* locale;
        std::optional<QString> name;
        int index;
        QString label;
    };
    // Places count from zero, so index 2 gives "Camera 3", and -1 is treated like the first place.
    // "Camera7" and "Camera 2 garage" are kept because they do not fully match the default
    // pattern.
    const Case cases[] = {
        {"en", QStringLiteral("camera 7"), 2, QStringLiteral("Camera 3")},
        {"en", QStringLiteral("Garage "), 0, QStringLiteral("Garage")},
        {"en", std::nullopt, -1, QStringLiteral("Camera 1")},
        {"en", QStringLiteral("   "), 1, QStringLiteral("Camera 2")},
        {"sk", QStringLiteral(" KAMERA\t12 "), 0, QStringLiteral("Kamera 1")},
        {"sk", QStringLiteral("Camera7"), 3, QStringLiteral("Camera7")},
        {"en", QStringLiteral("Camera 2 garage"), 0, QStringLiteral("Camera 2 garage")},
    };
    for (const auto& c : cases) {
        const auto& l10n = lookupAppLocalizations(QString::fromLatin1(c.locale));
        const QString label =
            parentCameraLabel([&l10n](int n) { return l10n.defaultCameraName(n); }, c.name, c.index);
        EXPECT_EQ(label, c.label) << c.locale << " " << c.name.value_or(QStringLiteral("<none>")).toStdString();
    }
}

}  // namespace
}  // namespace orvanta
