#pragma once

#include <QAbstractButton>

namespace orvanta {

// The round talk button with a microphone (filled while talking, darker with a white ring).
// Hold-to-talk (phone profile): pressing emits talkRequested(true), lifting or cancelling
// emits talkRequested(false). Toggle (desktop): a click emits talkRequested(!talking()).
// The button shows what setTalking() says, not what was requested.
class PttButton final : public QAbstractButton {
    Q_OBJECT
public:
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

private:
    bool _holdToTalk;
    bool _talking = false;
};

}  // namespace orvanta
