#pragma once

#include <QAbstractButton>

namespace orvanta {

// A 40 x 40 round target with a 26 x 26 ring: recording = filled red with a white stop square;
// idle = a red dot inside a blue ring (a white ring on a dark translucent fill when on-dark).
// The label is its tooltip and accessible name. Taps come as `clicked`.
class RecordControlButton final : public QAbstractButton {
    Q_OBJECT
public:
    explicit RecordControlButton(bool onDark, QWidget* parent = nullptr);

    void setRecording(bool recording, const QString& label);
    bool recording() const { return _recording; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool _onDark;
    bool _recording = false;
};

}  // namespace orvanta
