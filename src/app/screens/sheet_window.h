#pragma once

#include <QDialog>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <optional>

class QVBoxLayout;

namespace orvanta {

// The window of a chooser or sheet opened over the app's window.
//
// As a bottom sheet it is a frameless window over the whole app window that dims it and holds a
// white panel with rounded top corners (18) pinned to its bottom edge; a click on the dimmed part
// or Escape dismisses it. As a dialog it is an ordinary 420-wide dialog with a title, centred over
// the window. Content goes into body(). Result codes are the caller's: 0 (Rejected) is
// "dismissed".
class SheetWindow final : public QDialog {
    Q_OBJECT
public:
    enum class Form { dialog, bottomSheet };
    struct Options {
        // A bottom sheet at most this wide, centred; the window's width otherwise.
        std::optional<int> maxWidth;
        // A bottom sheet as high as its content but at most this share of the window's height.
        double maxHeightFraction = 0.92;
        // A bottom sheet of this share of the window's height whatever its content.
        std::optional<double> heightFraction;
        // Whether dragging the grab handle at the top changes the height (within min and max).
        bool resizable = false;
        double minHeightFraction = 0.4;
    };

    static constexpr int kDialogWidth = 420;
    static constexpr int kCornerRadius = 18;

    SheetWindow(QWidget* context, const QString& objectName, Form form, const QString& title, Options options);
    SheetWindow(QWidget* context, const QString& objectName, Form form, const QString& title)
        : SheetWindow(context, objectName, form, title, Options{}) {}

    Form form() const { return _form; }
    QVBoxLayout* body() const { return _body; }
    // The white panel that holds the content (the whole window of a dialog).
    QWidget* panel() const { return _panel; }
    // The width that content has inside the margins.
    int contentWidth() const;
    // A resizable bottom sheet's height as a share of the window's height.
    double heightFraction() const { return _heightFraction; }
    void setHeightFraction(double fraction);

    void setVisible(bool visible) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Handle;

    // Places the window over the app window and the panel at its bottom.
    void fit();
    int panelWidth() const;

    Form _form;
    Options _options;
    QPointer<QWidget> _window;
    QWidget* _panel = nullptr;
    QVBoxLayout* _body = nullptr;
    double _heightFraction = 0.0;
};

// Opens `sheet`, waits until it closes and gives its result code (0 when dismissed). The window
// goes once the wait is over. A sheet destroyed before it closes ends the wait with OwnerGone.
QCoro::Task<int> runSheet(SheetWindow* sheet);

}  // namespace orvanta
