#pragma once

#include <QWidget>

#include <memory>

namespace orvanta {

class AppContext;
class AppLocalizations;

// The root of the application's window content.
class OrvantaApp final : public QWidget {
    Q_OBJECT
public:
    OrvantaApp(AppContext& context, const AppLocalizations& l10n, QWidget* parent = nullptr);

private:
    AppContext& _context;
    const AppLocalizations& _l10n;
};

}  // namespace orvanta
