#include "widgets/snack_bar.h"

#include "core/clock.h"
#include "widgets/safe_bottom.h"

#include <QEvent>

namespace orvanta {

SnackBar::SnackBar(QWidget* host, Clock& clock) : QLabel(host), _clock(clock) {
    setObjectName(QStringLiteral("snackBar"));
    setWordWrap(true);
    setStyleSheet(QStringLiteral(
        "QLabel#snackBar { background: #323232; color: white; border-radius: 8px; padding: 12px 16px; }"));
    hide();
    host->installEventFilter(this);
}

SnackBar::~SnackBar() = default;

void SnackBar::showMessage(const QString& text) {
    setText(text);
    place();
    show();
    raise();
    _timer = _clock.singleShot(kShowMs, [this] { dismiss(); });
}

void SnackBar::dismiss() {
    _timer.reset();
    hide();
    clear();
}

bool SnackBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent() && event->type() == QEvent::Resize && isVisible()) place();
    return QLabel::eventFilter(watched, event);
}

void SnackBar::place() {
    auto* host = parentWidget();
    const int margin = 16;
    const int width = std::min(host->width() - 2 * margin, 560);
    setFixedWidth(width);
    adjustSize();
    move((host->width() - width) / 2, host->height() - height() - SafeBottom::safeBottom(host) - margin);
}

}  // namespace orvanta
