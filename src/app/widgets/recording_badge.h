#pragma once

#include <QWidget>

class QLabel;

namespace orvanta {

// A red rounded badge: a white dot and "REC " with the elapsed time in white bold letters.
// The compact form has smaller insets, dot and font.
class RecordingBadge final : public QWidget {
    Q_OBJECT
public:
    explicit RecordingBadge(bool compact, QWidget* parent = nullptr);

    void setElapsedMs(qint64 elapsedMs);
    QString text() const;

    // "mm:ss" below an hour, "h:mm:ss" from an hour on (59:07, 1:02:03).
    static QString formatElapsed(qint64 elapsedMs);

private:
    QLabel* _text = nullptr;
};

}  // namespace orvanta
