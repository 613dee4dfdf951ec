#include "orvanta_app.h"

#include "app_context.h"
#include "l10n/app_localizations.h"
#include "models/device_role.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvanta {

OrvantaApp::OrvantaApp(AppContext& context, const AppLocalizations& l10n, QWidget* parent)
    : QWidget(parent), _context(context), _l10n(l10n) {
    setObjectName(QStringLiteral("OrvantaApp"));
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(l10n.appTitle(), this);
    title->setObjectName(QStringLiteral("title"));
    QFont f = title->font();
    f.setPointSizeF(f.pointSizeF() * 2);
    f.setBold(true);
    title->setFont(f);
    layout->addWidget(title, 0, Qt::AlignHCenter);
    // Role selection; the live session screens attach here.
    for (DeviceRole role : {DeviceRole::baby, DeviceRole::parent}) {
        auto* button = new QPushButton(label(role, l10n) + QStringLiteral("\n") + subtitle(role, l10n), this);
        button->setObjectName(QStringLiteral("role_") + deviceRoleName(role));
        button->setMinimumHeight(72);
        layout->addWidget(button);
    }
    layout->addStretch(1);
}

}  // namespace orvanta
