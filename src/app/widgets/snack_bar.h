#pragma once

#include <QFrame>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;

namespace orvanta {

class Clock;
class TimerHandle;

// A short message floating at the bottom of `host`. A plain message goes away by itself after a
// few seconds (on the app's clock) or when the next one replaces it; a message with an action
// stays until the user uses the action or closes it.
class SnackBar final : public QFrame {
    Q_OBJECT
public:
    static constexpr qint64 kShowMs = 4'000;

    SnackBar(QWidget* host, Clock& clock);
    ~SnackBar() override;

    void showMessage(const QString& text);
    // Stays until the action runs (it closes the bar first) or the user closes it.
    void showAction(const QString& text, const QString& actionLabel, std::function<void()> action);
    void dismiss();

    QString text() const;
    // The action's button; null while the bar shows no action.
    QPushButton* actionButton() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void present(const QString& text);
    void place();

    Clock& _clock;
    QLabel* _text = nullptr;
    QPushButton* _action = nullptr;
    QPushButton* _close = nullptr;
    std::function<void()> _onAction;
    std::unique_ptr<TimerHandle> _timer;
};

}  // namespace orvanta
