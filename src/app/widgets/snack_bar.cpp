/*
 * Shows one message at a time as a bar near the bottom of its host widget. showMessage and
 * showAction set the buttons, callback and timer for their kind, then go through present, which
 * fills in the text before place measures it. The timer, both buttons and callers end a message
 * through dismiss, which clears that same state. An event filter on the host puts the bar back in
 * position when the host is resized.
 */
#include "widgets/snack_bar.h"

#include "core/clock.h"
#include "widgets/safe_bottom.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace orvanta {

SnackBar::SnackBar(QWidget* host, Clock& clock) : QFrame(host), _clock(clock) {
    setObjectName(QStringLiteral("snackBar"));
    setStyleSheet(QStringLiteral(
        "QFrame#snackBar { background: #323232; border-radius: 8px; }"
        "QFrame#snackBar QLabel { color: white; background: transparent; }"
        "QFrame#snackBar QPushButton { color: #8AB4F8; background: transparent; border: none; font-weight: bold;"
        " padding: 6px 8px; }"
        "QFrame#snackBar QPushButton:hover { color: #AECBFA; }"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 8, 10);
    row->setSpacing(8);
    _text = new QLabel(this);
    _text->setObjectName(QStringLiteral("snackText"));
    _text->setWordWrap(true);
    _text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(_text, 1);
    _action = new QPushButton(this);
    _action->setObjectName(QStringLiteral("snackAction"));
    _action->setCursor(Qt::PointingHandCursor);
    row->addWidget(_action);
    _close = new QPushButton(QStringLiteral("\u2715"), this);
    _close->setObjectName(QStringLiteral("snackClose"));
    _close->setCursor(Qt::PointingHandCursor);
    row->addWidget(_close);
    connect(_action, &QPushButton::clicked, this, [this] {
        // Taken out first because dismiss clears _onAction, and run last so that an action which
        // shows a new message does not have it dismissed at once.
        auto action = std::move(_onAction);
        dismiss();
        if (action) action();
    });
    connect(_close, &QPushButton::clicked, this, &SnackBar::dismiss);
    hide();
    host->installEventFilter(this);
}

// Defined here because the header only forward-declares TimerHandle, and deleting it through
// unique_ptr needs the full type.
SnackBar::~SnackBar() = default;

void SnackBar::showMessage(const QString& text) {
    _onAction = nullptr;
    _action->hide();
    _close->hide();
    present(text);
    _timer = _clock.singleShot(kShowMs, [this] { dismiss(); });
}

void SnackBar::showAction(const QString& text, const QString& actionLabel, std::function<void()> action) {
    // Without this, the timer of an earlier plain message would close the bar while it waits for
    // the user.
    _timer.reset();
    _onAction = std::move(action);
    _action->setText(actionLabel);
    _action->setAccessibleName(actionLabel);
    _action->show();
    _close->show();
    present(text);
}

void SnackBar::present(const QString& text) {
    _text->setText(text);
    place();
    show();
    raise();
}

void SnackBar::dismiss() {
    _timer.reset();
    _onAction = nullptr;
    hide();
    _text->clear();
}

QString SnackBar::text() const { return _text->text(); }

QPushButton* SnackBar::actionButton() const { return _action->isHidden() ? nullptr : _action; }

bool SnackBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent() && event->type() == QEvent::Resize && isVisible()) place();
    return QFrame::eventFilter(watched, event);
}

void SnackBar::place() {
    auto* host = parentWidget();
    const int margin = 16;
    // A host 1000 wide gives min(968, 560) = 560 and x = 220; one 400 wide gives 368 and x = 16.
    const int width = std::min(host->width() - 2 * margin, 560);
    setFixedWidth(width);
    // The wrapped label's height depends on the width, so the width is settled first.
    setFixedHeight(layout()->hasHeightForWidth() ? layout()->heightForWidth(width) : sizeHint().height());
    move((host->width() - width) / 2, host->height() - height() - SafeBottom::safeBottom(host) - margin);
}

}  // namespace orvanta
