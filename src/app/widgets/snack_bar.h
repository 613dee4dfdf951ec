#pragma once

#include <QLabel>

#include <memory>

namespace orvanta {

class Clock;
class TimerHandle;

// A short message floating at the bottom of `host` that goes away by itself after a few
// seconds (on the app's clock), or when the next one replaces it.
class SnackBar final : public QLabel {
    Q_OBJECT
public:
    static constexpr qint64 kShowMs = 4'000;

    SnackBar(QWidget* host, Clock& clock);
    ~SnackBar() override;

    void showMessage(const QString& text);
    void dismiss();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();

    Clock& _clock;
    std::unique_ptr<TimerHandle> _timer;
};

}  // namespace orvanta
