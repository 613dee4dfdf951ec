#pragma once

#include <QLocale>
#include <QString>

#include <memory>

namespace orvanta {

// Every user-visible text of the app, one implementation per language.
class AppLocalizations {
public:
    virtual ~AppLocalizations() = default;

    virtual QString localeName() const = 0;  // "en" or "sk"

    QString appTitle() const { return QStringLiteral("Orvanta"); }
    virtual QString defaultCameraName(int n) const = 0;

    // Role selection.
    virtual QString roleCameraLabel() const = 0;
    virtual QString roleViewerLabel() const = 0;
    virtual QString roleCameraSubtitle() const = 0;
    virtual QString roleViewerSubtitle() const = 0;
};

class AppLocalizationsEn final : public AppLocalizations {
public:
    QString localeName() const override { return QStringLiteral("en"); }
    QString defaultCameraName(int n) const override { return QStringLiteral("Camera %1").arg(n); }
    QString roleCameraLabel() const override { return QStringLiteral("Camera"); }
    QString roleViewerLabel() const override { return QStringLiteral("Viewer"); }
    QString roleCameraSubtitle() const override {
        return QStringLiteral("This phone\u2019s camera and microphone");
    }
    QString roleViewerSubtitle() const override {
        return QStringLiteral("Watch up to 4 cameras, talk back, record locally");
    }
};

class AppLocalizationsSk final : public AppLocalizations {
public:
    QString localeName() const override { return QStringLiteral("sk"); }
    QString defaultCameraName(int n) const override { return QStringLiteral("Kamera %1").arg(n); }
    QString roleCameraLabel() const override { return QStringLiteral("Kamera"); }
    QString roleViewerLabel() const override { return QStringLiteral("Prehliadač"); }
    QString roleCameraSubtitle() const override {
        return QStringLiteral("Kamera a mikrofón tohto telefónu");
    }
    QString roleViewerSubtitle() const override {
        return QStringLiteral("Sleduj až 4 kamery, hovor späť, nahrávaj lokálne");
    }
};

}  // namespace orvanta
