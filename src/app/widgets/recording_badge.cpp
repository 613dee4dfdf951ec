/*
 * Shows a small red pill with a white dot and the recording time. The constructor fixes sizes and
 * style for the compact or normal form; afterwards only the text changes, through setElapsedMs().
 * The badge runs no clock of its own, so its caller must keep supplying the time.
 */
#include "widgets/recording_badge.h"

#include <QHBoxLayout>
#include <QLabel>

#include <algorithm>

namespace orvanta {

RecordingBadge::RecordingBadge(bool compact, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("recordingBadge"));
    // Without this attribute a plain QWidget subclass does not paint its style sheet background.
    setAttribute(Qt::WA_StyledBackground);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    const int dot = compact ? 6 : 8;
    setStyleSheet(QStringLiteral("QWidget#recordingBadge { background: #D93025; border-radius: %1px; }"
                                 "QLabel#recordingDot { background: white; border-radius: %2px; }"
                                 "QLabel#recordingText { color: white; font-weight: 700; font-size: %3pt; }")
                      .arg(compact ? 6 : 8)
                      .arg(dot / 2)
                      .arg(compact ? 9 : 11));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(compact ? 6 : 10, compact ? 2 : 5, compact ? 7 : 12, compact ? 2 : 5);
    row->setSpacing(compact ? 4 : 6);
    auto* dotLabel = new QLabel(this);
    dotLabel->setObjectName(QStringLiteral("recordingDot"));
    dotLabel->setFixedSize(dot, dot);
    row->addWidget(dotLabel, 0, Qt::AlignVCenter);
    _text = new QLabel(this);
    _text->setObjectName(QStringLiteral("recordingText"));
    row->addWidget(_text, 0, Qt::AlignVCenter);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setElapsedMs(0);
}

void RecordingBadge::setElapsedMs(qint64 elapsedMs) {
    _text->setText(QStringLiteral("REC ") + formatElapsed(elapsedMs));
}

QString RecordingBadge::text() const { return _text->text(); }

// Negative times count as zero, and parts of a second are dropped. For 3,725,000 ms there is 1
// hour and 62 minutes in total, so 62 - 60 = 2 minutes and 3725 - 3720 = 5 seconds remain, giving
// 1:02:05. Under an hour the hour part is left out: 59,999 ms gives 00:59.
QString RecordingBadge::formatElapsed(qint64 elapsedMs) {
    const qint64 ms = std::max<qint64>(elapsedMs, 0);
    const qint64 hours = ms / 3'600'000;
    const qint64 totalMinutes = ms / 60'000;
    const qint64 minutes = totalMinutes - 60 * hours;
    const qint64 seconds = ms / 1'000 - 60 * totalMinutes;
    const QString mmss =
        QStringLiteral("%1:%2").arg(minutes, 2, 10, QLatin1Char('0')).arg(seconds, 2, 10, QLatin1Char('0'));
    return hours == 0 ? mmss : QString::number(hours) + QLatin1Char(':') + mmss;
}

}  // namespace orvanta
