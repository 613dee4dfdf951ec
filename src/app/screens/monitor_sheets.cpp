/*
 * Builds the choosers as SheetWindows and turns the way each one closes into a value or a
 * callback. Each show function has a builder make the sheet, hands it to runSheet and awaits an
 * integer. In the tile sheets 0 means dismissed and i + 1 means tile i, which is looked up again
 * in the constant array whose order the tiles follow. The cameras sheet works differently: its
 * checkboxes edit a set of indices shared with the waiting coroutine, and the integer only says
 * whether that set counts.
 */
#include "screens/monitor_sheets.h"

#include "l10n/app_localizations.h"
#include "l10n/toolkit_texts.h"
#include "orvanta_app.h"
#include "platform/app_platform.h"
#include "screens/sheet_window.h"
#include "theme/app_theme.h"
#include "widgets/icons.h"
#include "widgets/text_fit.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace orvanta {

namespace {

// One tappable choice of a chooser: a rounded tile whose content is laid out inside it.
class ChoiceTile final : public QAbstractButton {
public:
    // Hover is switched on so that the tile repaints when the pointer enters or leaves; paintEvent
    // reads underMouse() only when it runs. Strong focus lets both Tab and a click focus the tile,
    // whatever the platform does for buttons.
    ChoiceTile(QWidget* parent, const QString& objectName, bool current) : QAbstractButton(parent), _current(current) {
        setObjectName(objectName);
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        setFocusPolicy(Qt::StrongFocus);
    }

    // The layout put on the tile after construction answers all the size questions, so the content
    // decides how large a tile is. Without a layout the answers are an invalid size and -1, which
    // Qt reads as no preference.
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }
    QSize minimumSizeHint() const override { return layout() ? layout()->minimumSize() : QSize(); }
    bool hasHeightForWidth() const override { return layout() && layout()->hasHeightForWidth(); }
    // Needed for tiles with a wrapped subtitle: the narrower the sheet, the more lines the
    // subtitle takes and the taller the tile must be.
    int heightForWidth(int w) const override { return layout() ? layout()->totalHeightForWidth(w) : -1; }

protected:
    // Draws the background only; icon and labels are child widgets that paint themselves on top.
    // One fill wins: pressed, then hovered or focused by keyboard, then the tint of the current
    // choice, then nothing.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = Qt::transparent;
        if (_current) fill = QColor(AppColors::brandBlue.red(), AppColors::brandBlue.green(), AppColors::brandBlue.blue(), 26);
        // Focus shows only when the keyboard moved it, not on the tile that a new sheet focuses.
        const bool keyboardFocus = hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange);
        if (isDown()) {
            fill = QColor(0, 0, 0, 30);
        } else if (underMouse() || keyboardFocus) {
            // The current tile keeps its blue under the pointer and only gets denser, from 26 to
            // 40 of 255 (about 10 to 16 percent), so it stays recognisable while hovered.
            fill = _current ? QColor(AppColors::brandBlue.red(), AppColors::brandBlue.green(), AppColors::brandBlue.blue(), 40)
                            : QColor(0, 0, 0, 14);
        }
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(rect()), 12, 12);
    }

private:
    // Fixed for the tile's life: a click closes the sheet, and the next opening builds new tiles.
    bool _current;
};

// The label lets mouse events through, so pressing the icon presses the tile it sits on. The fixed
// side keeps its place in the layout even when the pixmap is cleared, which compactTile relies on.
QLabel* iconLabel(QWidget* parent, AppIcon icon, const QColor& colour, int side) {
    auto* label = new QLabel(parent);
    label->setPixmap(appIcon(icon, colour, side).pixmap(side, side));
    label->setFixedSize(side, side);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

// The font is set here rather than later because compactTile measures text with it, and bold text
// is wider.
QLabel* textLabel(QWidget* parent, const QString& text, bool bold, const QString& objectName = QString()) {
    auto* label = new QLabel(text, parent);
    if (!objectName.isEmpty()) label->setObjectName(objectName);
    QFont f = label->font();
    f.setBold(bold);
    label->setFont(f);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

// A one-line tile: icon, label and, on the current choice, a check mark at the end.
ChoiceTile* listTile(QWidget* parent, const QString& objectName, AppIcon icon, const QString& label, bool current) {
    auto* tile = new ChoiceTile(parent, objectName, current);
    // The tile's own button text stays empty, since the words are in a child label, so a screen
    // reader needs the name set explicitly.
    tile->setAccessibleName(label);
    auto* row = new QHBoxLayout(tile);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(14);
    row->addWidget(iconLabel(tile, icon, current ? AppColors::brandBlue : AppColors::darkBlue, 24));
    // The label takes all the spare width, which pushes the check mark to the far end of the row.
    row->addWidget(textLabel(tile, label, current, QStringLiteral("tileLabel")), 1);
    if (current) row->addWidget(iconLabel(tile, AppIcon::check, AppColors::brandBlue, 20));
    return tile;
}

// A tile of the compact mode form: the icon above a centred label of at most two lines, and a
// small check mark under the label on the current mode.
ChoiceTile* compactTile(QWidget* parent, const QString& objectName, AppIcon icon, const QString& label, bool current,
                        int width) {
    auto* tile = new ChoiceTile(parent, objectName, current);
    tile->setAccessibleName(label);
    auto* column = new QVBoxLayout(tile);
    column->setContentsMargins(8, 12, 8, 10);
    column->setSpacing(6);
    column->addWidget(iconLabel(tile, icon, current ? AppColors::brandBlue : AppColors::darkBlue, 28), 0,
                      Qt::AlignHCenter);
    // Created empty because the text can be shortened only once the label's final font, bold or
    // not, is known.
    auto* text = textLabel(tile, QString(), current, QStringLiteral("tileLabel"));
    text->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // The 16 is the column's left and right margin of 8 each. A tile 160 wide leaves 144 for each
    // of the two lines.
    text->setText(elideToLines(label, text->font(), width - 16, 2));
    column->addWidget(text);
    // Every tile keeps the check mark's room, so that the three line up.
    auto* check = iconLabel(tile, AppIcon::check, AppColors::brandBlue, 16);
    if (!current) check->clear();
    column->addWidget(check, 0, Qt::AlignHCenter);
    // Takes up the spare height below, so that a label of one line does not pull its icon out of
    // line with the neighbours.
    column->addStretch(1);
    return tile;
}

// A tile with a title and a wrapped subtitle.
ChoiceTile* twoLineTile(QWidget* parent, const QString& objectName, AppIcon icon, const QString& title,
                        const QString& subtitle) {
    // Never marked as current: the sheet that uses these tiles is not told of an earlier choice.
    auto* tile = new ChoiceTile(parent, objectName, false);
    tile->setAccessibleName(title);
    tile->setAccessibleDescription(subtitle);
    auto* row = new QHBoxLayout(tile);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(14);
    // Aligned to the top so that the icon stays beside the title when the subtitle wraps to
    // several lines.
    row->addWidget(iconLabel(tile, icon, AppColors::darkBlue, 26), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(textLabel(tile, title, true, QStringLiteral("tileLabel")));
    auto* sub = textLabel(tile, subtitle, false, QStringLiteral("tileSubtitle"));
    sub->setWordWrap(true);
    sub->setProperty("role", QStringLiteral("muted"));
    texts->addWidget(sub);
    row->addLayout(texts, 1);
    return tile;
}

QLabel* explanation(QWidget* parent, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("explanation"));
    label->setWordWrap(true);
    label->setProperty("role", QStringLiteral("muted"));
    return label;
}

// The order is shared by three places: the icons and labels in buildScreenModeSheet are matched by
// position, and the result of the sheet indexes this array. Reorder all of them together.
constexpr std::array<BabyDisplayMode, 3> kModes{BabyDisplayMode::normal, BabyDisplayMode::black,
                                                BabyDisplayMode::nightLight};
constexpr std::array<RecordingQuality, 3> kQualities{RecordingQuality::low, RecordingQuality::medium,
                                                     RecordingQuality::high};
// Same order as the indices given to closesWith in buildSinkSheet: camera 0, this computer 1.
constexpr std::array<RecordingSink, 2> kSinks{RecordingSink::baby, RecordingSink::parentLocal};

// Tile i closes the sheet with i + 1, so that 0 stays "dismissed".
void closesWith(QAbstractButton* tile, SheetWindow* sheet, int index) {
    // The third tile has index 2 and closes with 3, from which the caller reads element 2.
    // QDialog::Rejected is 0, so Escape or Cancel can't be mistaken for the first tile.
    QObject::connect(tile, &QAbstractButton::clicked, sheet, [sheet, index] { sheet->done(index + 1); });
}

// The form follows the shape of the window at the moment of opening: wider than high gives three
// compact tiles side by side, otherwise (a square window included) a list of rows.
SheetWindow* buildScreenModeSheet(OrvantaApp& app, QWidget* context, BabyDisplayMode current) {
    const auto& l10n = app.l10n();
    QWidget* window = context->window();
    const bool landscape = window->width() > window->height();
    SheetWindow::Options options;
    options.maxWidth = landscape ? std::optional<int>(560) : std::nullopt;
    auto* sheet = new SheetWindow(context, QStringLiteral("screenModeSheet"), SheetWindow::Form::bottomSheet,
                                  l10n.cameraScreen(), options);
    sheet->setProperty("compactForm", landscape);
    auto* body = sheet->body();
    // Starts empty because the landscape text is fitted to the label's font and the sheet's
    // content width, and both exist only now.
    auto* text = explanation(sheet, QString());
    if (landscape) {
        // At most two lines; the tiles get the room.
        text->setWordWrap(false);
        text->setText(elideToLines(l10n.screenModeExplanation(), text->font(), sheet->contentWidth(), 2));
    } else {
        text->setText(l10n.screenModeExplanation());
    }
    body->addWidget(text);
    const AppIcon icons[] = {AppIcon::videocam, AppIcon::hiddenEye, AppIcon::moon};
    const QString labels[] = {l10n.showCamera(), l10n.darkScreen(), l10n.nightLight()};
    QBoxLayout* tiles = landscape ? static_cast<QBoxLayout*>(new QHBoxLayout) : static_cast<QBoxLayout*>(new QVBoxLayout);
    tiles->setSpacing(landscape ? 10 : 2);
    // Three tiles with two gaps of 10 between them: a content width of 500 gives (500 - 20) / 3 =
    // 160 each. The numbers must follow the number of modes and the landscape spacing above. The
    // list form does not use it.
    const int tileWidth = (sheet->contentWidth() - 2 * 10) / 3;
    for (int i = 0; i < int(kModes.size()); ++i) {
        const QString name = QStringLiteral("mode_") + babyDisplayModeName(kModes[i]);
        const bool isCurrent = kModes[i] == current;
        ChoiceTile* tile = landscape ? compactTile(sheet, name, icons[i], labels[i], isCurrent, tileWidth)
                                     : listTile(sheet, name, icons[i], labels[i], isCurrent);
        closesWith(tile, sheet, i);
        tiles->addWidget(tile, 1);
    }
    body->addLayout(tiles);
    return sheet;
}

// The one place where the recording choosers decide their form, so that they look alike on a
// device.
SheetWindow::Form recordingForm(const OrvantaApp& app) {
    return app.platform().isMobile() ? SheetWindow::Form::bottomSheet : SheetWindow::Form::dialog;
}

SheetWindow* buildQualitySheet(OrvantaApp& app, QWidget* context) {
    const auto& l10n = app.l10n();
    auto* sheet = new SheetWindow(context, QStringLiteral("recordingQualitySheet"), recordingForm(app),
                                  l10n.recordingQualityTitle());
    auto* body = sheet->body();
    body->addWidget(explanation(sheet, app.platform().isMobile() ? l10n.recordingQualityExplanationMobile()
                                                                 : l10n.recordingQualityExplanationDesktop()));
    // Matched by position with kQualities, as are the labels below.
    const AppIcon icons[] = {AppIcon::memoryCard, AppIcon::hq, AppIcon::hd};
    const QString labels[] = {l10n.recordingQualityLow(), l10n.recordingQualityMedium(), l10n.recordingQualityHigh()};
    for (int i = 0; i < int(kQualities.size()); ++i) {
        // No tile is marked, because this sheet is not given the quality in use.
        auto* tile = listTile(sheet, QStringLiteral("quality_") + recordingQualityName(kQualities[i]), icons[i],
                              labels[i], false);
        closesWith(tile, sheet, i);
        body->addWidget(tile);
    }
    return sheet;
}

SheetWindow* buildSinkSheet(OrvantaApp& app, QWidget* context) {
    const auto& l10n = app.l10n();
    const auto form = recordingForm(app);
    auto* sheet = new SheetWindow(context, QStringLiteral("recordingSinkSheet"), form, l10n.recordingSinkTitle());
    auto* body = sheet->body();
    body->addWidget(explanation(sheet, l10n.recordingSinkNote()));
    auto* camera = twoLineTile(sheet, QStringLiteral("sink_baby"), AppIcon::phone, l10n.recordingSinkCameraTitle(),
                               l10n.recordingSinkCameraSubtitle());
    auto* computer = twoLineTile(sheet, QStringLiteral("sink_parentLocal"), AppIcon::desktop,
                                 l10n.recordingSinkThisComputerTitle(), l10n.recordingSinkThisComputerSubtitle());
    // Set by hand instead of in a loop, so these two numbers have to agree with kSinks.
    closesWith(camera, sheet, 0);
    closesWith(computer, sheet, 1);
    body->addWidget(camera);
    body->addWidget(computer);
    if (form == SheetWindow::Form::dialog) {
        // The toolkit's own cancel button, in the app's language.
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, sheet);
        buttons->setObjectName(QStringLiteral("sinkButtons"));
        buttons->button(QDialogButtonBox::Cancel)->setText(toolkitText("Cancel"));
        // Rejecting closes with 0, the same result as a dismissal, so showRecordingSinkSheet needs
        // no case for Cancel.
        QObject::connect(buttons, &QDialogButtonBox::rejected, sheet, &QDialog::reject);
        body->addWidget(buttons);
    }
    return sheet;
}

// The set is edited in place while the sheet is open. The lambdas hold it by shared pointer, as
// does the caller, so it can be read after the sheet has closed.
SheetWindow* buildCamerasSheet(OrvantaApp& app, QWidget* context, const std::vector<RecordingCameraChoice>& choices,
                               const std::shared_ptr<std::set<int>>& selection) {
    const auto& l10n = app.l10n();
    auto* sheet = new SheetWindow(context, QStringLiteral("recordingCamerasSheet"), recordingForm(app),
                                  l10n.recordingCamerasTitle());
    auto* body = sheet->body();
    body->addWidget(explanation(sheet, l10n.recordingCamerasExplanation()));
    auto* warning = new QLabel(l10n.selectAtLeastOneCamera(), sheet);
    warning->setObjectName(QStringLiteral("selectionWarning"));
    warning->setStyleSheet(QStringLiteral("QLabel { color: %1; font-weight: 600; }").arg(AppColors::errorRed.name()));
    auto* start = new QPushButton(l10n.startRecording(), sheet);
    start->setObjectName(QStringLiteral("startRecordingButton"));
    start->setProperty("role", QStringLiteral("primary"));
    start->setCursor(Qt::PointingHandCursor);
    // Keeps the warning and the button opposite to each other: the sheet can be accepted by the
    // button only with at least one camera in the set.
    auto refresh = [warning, start, selection] {
        warning->setVisible(selection->empty());
        start->setEnabled(!selection->empty());
    };
    // The checkbox's box and its gap before the label.
    const int labelWidth = sheet->contentWidth() - 32;
    for (int i = 0; i < int(choices.size()); ++i) {
        const auto& choice = choices[i];
        auto* box = new QCheckBox(sheet);
        box->setObjectName(QStringLiteral("camera_%1").arg(i));
        // A long label is cut to fit the sheet, so the full one goes into the tooltip and the
        // accessible name.
        box->setText(box->fontMetrics().elidedText(choice.label, Qt::ElideRight, labelWidth));
        box->setToolTip(choice.label);
        box->setAccessibleName(choice.label);
        // A camera that cannot record stays unchecked and cannot be checked.
        if (!choice.enabled) selection->erase(i);
        box->setChecked(choice.enabled && selection->count(i) > 0);
        box->setEnabled(choice.enabled);
        // Connected after setChecked, so that setting the initial state does not run the handler.
        QObject::connect(box, &QCheckBox::toggled, sheet, [selection, i, refresh](bool on) {
            if (on) {
                selection->insert(i);
            } else {
                selection->erase(i);
            }
            refresh();
        });
        body->addWidget(box);
    }
    body->addSpacing(6);
    body->addWidget(warning);
    body->addWidget(start);
    QObject::connect(start, &QPushButton::clicked, sheet, [sheet] { sheet->done(QDialog::Accepted); });
    // The handlers only react to changes; this call sets the state for the initial selection,
    // which may be empty once disabled cameras have been taken out.
    refresh();
    return sheet;
}

}  // namespace

QCoro::Task<> showBabyScreenModeSheet(OrvantaApp& app, QWidget* context, BabyDisplayMode current,
                                      std::function<void(BabyDisplayMode)> onPick) {
    auto running = runSheet(buildScreenModeSheet(app, context, current));
    // Zero is a dismissal and runs nothing; otherwise the result is one more than the index into
    // kModes.
    const int result = co_await std::move(running);
    // The sheet has closed; the action runs now and is not waited for.
    if (result > 0 && onPick) onPick(kModes[result - 1]);
}

QCoro::Task<> showRecordingQualitySheet(OrvantaApp& app, QWidget* context,
                                        std::function<void(RecordingQuality)> onPick) {
    auto running = runSheet(buildQualitySheet(app, context));
    const int result = co_await std::move(running);
    if (result > 0 && onPick) onPick(kQualities[result - 1]);
}

// The sink is returned rather than passed to a callback, so the caller continues only after the
// sheet has closed.
QCoro::Task<std::optional<RecordingSink>> showRecordingSinkSheet(OrvantaApp& app, QWidget* context) {
    auto running = runSheet(buildSinkSheet(app, context));
    const int result = co_await std::move(running);
    std::optional<RecordingSink> sink;
    if (result > 0) sink = kSinks[result - 1];
    co_return sink;
}

QCoro::Task<std::optional<std::set<int>>> showRecordingCamerasSheet(OrvantaApp& app,
                                                                    std::vector<RecordingCameraChoice> choices,
                                                                    QWidget* context, std::set<int> initial) {
    // A copy of the initial indices, so ticks made before a dismissal are dropped with it and
    // never reach the caller.
    auto selection = std::make_shared<std::set<int>>(initial);
    auto running = runSheet(buildCamerasSheet(app, context, choices, selection));
    const int result = co_await std::move(running);
    std::optional<std::set<int>> chosen;
    // Only the start button accepts. A dismissed sheet gives no set at all, which callers can tell
    // from a set of indices.
    if (result == QDialog::Accepted) chosen = *selection;
    co_return chosen;
}

}  // namespace orvanta
