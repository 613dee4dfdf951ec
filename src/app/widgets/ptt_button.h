#pragma once

#include <QAbstractButton>
#include <QVariantAnimation>

namespace orvanta {

// The round talk button with a microphone (filled while talking, darker with a white ring).
// Hold-to-talk (phone profile): pressing emits talkRequested(true), lifting or cancelling
// emits talkRequested(false). Toggle (desktop): a click emits talkRequested(!talking()).
// The button shows what setTalking() says, not what was requested.
class PttButton final : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kAnimationMs = 120;

    explicit PttButton(bool holdToTalk, int size = 48, QWidget* parent = nullptr);

    void setTalking(bool talking);
    bool talking() const { return _talking; }
    bool holdToTalk() const { return _holdToTalk; }

Q_SIGNALS:
    void talkRequested(bool on);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // Ends a hold that the touch did not end itself (the button was hidden or disabled).
    void cancelHold();

    bool _holdToTalk;
    bool _talking = false;
    bool _holding = false;
    // 0 = idle look, 1 = talking look; animated between the two.
    double _talkLook = 0.0;
    QVariantAnimation _look;
};

}  // namespace orvanta
