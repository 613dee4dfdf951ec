/*
 * Shows modal content in one of two forms: a dialog of fixed width, or a bottom sheet, which is a
 * frameless window laid over the whole window beneath it with a panel at its lower edge. All
 * sizing happens in fit(), reached when the window is shown, when the height fraction changes and,
 * for a bottom sheet, when the window beneath moves or resizes. runSheet opens such a window,
 * waits for its result code and then disposes of it.
 */
#include "screens/sheet_window.h"

#include "core/lifetime.h"

#include "theme/app_theme.h"
#include "widgets/app_buttons.h"
#include "widgets/safe_bottom.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>

namespace orvanta {

namespace {
constexpr int kSheetMargin = 20;
constexpr int kDialogMargin = 24;
}  // namespace

// The grab handle at the top of a bottom sheet; dragging it resizes a resizable sheet.
class SheetWindow::Handle final : public QWidget {
public:
    // As a nested class the handle reads the sheet's private members directly; _options is already
    // set when the sheet's constructor creates it.
    explicit Handle(SheetWindow& sheet, QWidget* parent) : QWidget(parent), _sheet(sheet) {
        setObjectName(QStringLiteral("sheetHandle"));
        setFixedHeight(22);
        if (sheet._options.resizable) setCursor(Qt::SizeVerCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xC4, 0xC9, 0xD2));
        // A bar of 36 by 4, centred in the fixed height of 22: (22 - 4) / 2 = 9 from the top.
        p.drawRoundedRect(QRectF(width() / 2.0 - 18, 9, 36, 4), 2, 2);
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (!_sheet._options.resizable) return QWidget::mousePressEvent(event);
        // Global coordinates are needed because the handle moves with the panel during the drag,
        // so a local position would shift under the pointer.
        _dragFrom = event->globalPosition().y();
        // Each move is reckoned from these start values and not from the previous move, so nothing
        // adds up. In a window 800 high, a drag that starts at 0.5 and goes up 80 pixels gives 0.5
        // + 80 / 800 = 0.6.
        _fractionFrom = _sheet._heightFraction;
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (!_sheet._options.resizable || !(event->buttons() & Qt::LeftButton) || !_sheet._window) return;
        // At least 1, so that a window without height does not cause a division by zero.
        const double windowHeight = std::max(1, _sheet._window->height());
        // Dragging up makes the sheet taller.
        _sheet.setHeightFraction(_fractionFrom + (_dragFrom - event->globalPosition().y()) / windowHeight);
    }

private:
    SheetWindow& _sheet;
    double _dragFrom = 0.0;
    double _fractionFrom = 0.0;
};

// The parent is the top-level window of the context, not the context widget itself. With a null
// context there is no parent and no _window, and fit() then leaves a bottom sheet where it is.
SheetWindow::SheetWindow(QWidget* context, const QString& objectName, Form form, const QString& title,
                         Options options)
    : QDialog(context ? context->window() : nullptr), _form(form), _options(options), _window(context ? context->window() : nullptr) {
    setObjectName(objectName);
    // With no height given, a resizable sheet opens at its maximum. A sheet sized by its content
    // does not read this value.
    _heightFraction = options.heightFraction.value_or(options.maxHeightFraction);
    // Sheets are white in either theme; the window's theme may live above the app widget, so the
    // sheet carries its own.
    const AppTheme light = AppTheme::light();
    setPalette(light.palette);
    // The arg call covers only the literal, filling both %1 marks with one radius; the theme's own
    // style text is not searched for marks.
    setStyleSheet(light.styleSheet() +
                  QStringLiteral("QWidget#sheetPanel { background: white; border-top-left-radius: %1px;"
                                 " border-top-right-radius: %1px; }"
                                 "QLabel[role=\"muted\"] { color: #5F6B7A; }")
                      .arg(form == Form::bottomSheet ? kCornerRadius : 0));

    _panel = new QWidget(this);
    _panel->setObjectName(QStringLiteral("sheetPanel"));
    _panel->setAttribute(Qt::WA_StyledBackground);
    auto* outer = new QVBoxLayout(_panel);
    outer->setSpacing(0);
    _body = new QVBoxLayout;
    _body->setSpacing(10);

    if (form == Form::bottomSheet) {
        setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
        // Needed for the half-transparent dimming in paintEvent to let the window beneath show
        // through.
        setAttribute(Qt::WA_TranslucentBackground);
        outer->setContentsMargins(0, 0, 0, 0);
        outer->addWidget(new Handle(*this, _panel));
        _body->setContentsMargins(kSheetMargin, 0, kSheetMargin, SafeBottom::safeBottom(_window) + 8);
    } else {
        setWindowTitle(title);
        // This is the layout that fit() measures through layout(). A bottom sheet has none on the
        // window itself, because fit() places its panel by hand.
        auto* whole = new QVBoxLayout(this);
        whole->setContentsMargins(0, 0, 0, 0);
        whole->addWidget(_panel);
        outer->setContentsMargins(0, 0, 0, 0);
        _body->setContentsMargins(kDialogMargin, kDialogMargin, kDialogMargin, kDialogMargin - 4);
        setFixedWidth(kDialogWidth);
    }
    outer->addLayout(_body, 1);
    if (!title.isEmpty()) {
        auto* heading = new QLabel(title, _panel);
        heading->setObjectName(QStringLiteral("sheetTitle"));
        heading->setWordWrap(true);
        makeHeading(heading, 1.25);
        _body->addWidget(heading);
    }
    // Only a bottom sheet has to follow the window it covers. Qt drops the filter by itself when
    // the sheet is destroyed.
    if (_window && form == Form::bottomSheet) _window->installEventFilter(this);
}

int SheetWindow::panelWidth() const {
    if (_form == Form::dialog) return kDialogWidth;
    const int windowWidth = _window ? _window->width() : width();
    // With a maxWidth of 640, a window 1000 wide gives 640 and one 400 wide gives 400.
    return _options.maxWidth ? std::min(windowWidth, *_options.maxWidth) : windowWidth;
}

int SheetWindow::contentWidth() const {
    const QMargins m = _body->contentsMargins();
    // The outer layout has no margins, so only the body's count: a bottom sheet 400 wide leaves
    // 400 - 20 - 20 = 360.
    return panelWidth() - m.left() - m.right();
}

void SheetWindow::setHeightFraction(double fraction) {
    // The minimum must not exceed the maximum, or std::clamp is undefined. With limits 0.3 and
    // 0.9, a drag to 0.95 stays at 0.9.
    _heightFraction = std::clamp(fraction, _options.minHeightFraction, _options.maxHeightFraction);
    fit();
}

void SheetWindow::fit() {
    if (_form == Form::dialog) {
        auto* whole = layout();
        // Wrapped labels grow taller as they get narrower, so the height is asked for at the real
        // width; the plain size hint serves only layouts without such content.
        resize(kDialogWidth, whole->hasHeightForWidth() ? whole->totalHeightForWidth(kDialogWidth)
                                                        : whole->totalSizeHint().height());
        return;
    }
    if (!_window) return;
    // Covers the window's client area in screen coordinates, so from here on the panel can be
    // placed in the window's own measures.
    setGeometry(QRect(_window->mapToGlobal(QPoint(0, 0)), _window->size()));
    const int w = panelWidth();
    const int windowHeight = _window->height();
    int h = 0;
    if (_options.heightFraction || _options.resizable) {
        h = qRound(windowHeight * _heightFraction);
    } else {
        auto* content = _panel->layout();
        const int wanted = content->hasHeightForWidth() ? content->totalHeightForWidth(w)
                                                        : content->totalSizeHint().height();
        // The content's height, up to the limit: in a window 800 high with a maximum of 0.8,
        // content wanting 700 gets 640.
        h = std::min(wanted, qRound(windowHeight * _options.maxHeightFraction));
    }
    // Centred and flush with the bottom: for a window of 1000 by 800 and a panel of 640 by 400,
    // the corner is at 180, 400.
    _panel->setGeometry((_window->width() - w) / 2, windowHeight - h, w, h);
}

void SheetWindow::paintEvent(QPaintEvent* event) {
    if (_form == Form::bottomSheet) {
        // The dimmed window behind the sheet.
        QPainter p(this);
        p.fillRect(rect(), QColor(0, 0, 0, 100));
        return;
    }
    QDialog::paintEvent(event);
}

void SheetWindow::mousePressEvent(QMouseEvent* event) {
    // A click on the dimmed part dismisses the sheet; the panel's own clicks stay with it.
    if (_form == Form::bottomSheet && !_panel->geometry().contains(event->position().toPoint())) {
        // Ends the dialog with QDialog::Rejected, so runSheet returns 0 for a click outside.
        reject();
        return;
    }
    QDialog::mousePressEvent(event);
}

// show, open and exec all come through here, so the content should be in the body by then; content
// changed on a visible sheet does not lead to a new fit().
void SheetWindow::setVisible(bool visible) {
    // Sized and placed before the dialog centres itself over the window.
    if (visible) fit();
    QDialog::setVisible(visible);
}

bool SheetWindow::eventFilter(QObject* watched, QEvent* event) {
    // A hidden sheet is skipped, as showing it fits it anyway. The event itself is passed on and
    // still reaches the window.
    if (watched == _window && (event->type() == QEvent::Resize || event->type() == QEvent::Move) && isVisible()) fit();
    return QDialog::eventFilter(watched, event);
}

QCoro::Task<int> runSheet(SheetWindow* sheet) {
    // A sheet destroyed with the window under it ends the wait too (its answer, if it gave one
    // on the way out, goes nowhere), so the frames waiting on it are not left suspended.
    Pending<int> closed;
    // Both connections are made before open(), so no ending can be missed.
    QObject::connect(sheet, &QDialog::finished, sheet, [closed](int code) { closed.resolve(code); });
    QObject::connect(sheet, &QObject::destroyed, [closed] { closed.fail(std::make_exception_ptr(OwnerGone())); });
    const QPointer<SheetWindow> alive(sheet);
    // Returns at once, unlike exec(), so the waiting is done by the coroutine and not by a nested
    // event loop.
    sheet->open();
    const int code = co_await closed;
    // The sheet can be gone even though a code arrived, so the pointer is tested before it is
    // used.
    if (!alive) throw OwnerGone();
    // Deferred, because this may be running inside the sheet's own finished signal, where a direct
    // delete would destroy it in the middle of its call.
    alive->deleteLater();
    co_return code;
}

}  // namespace orvanta
