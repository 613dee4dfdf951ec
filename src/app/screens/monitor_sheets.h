#pragma once

#include "models/baby_display_mode.h"
#include "models/recording_quality.h"
#include "models/recording_sink.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <set>
#include <vector>

class QWidget;

namespace orvanta {

class OrvantaApp;

// The modal choosers of the monitor screens. On the phone profile they are bottom sheets (white,
// rounded top corners of 18); the recording choosers are 420-wide centred dialogs on the desktop.
// Dismissing any of them (outside tap, Escape) chooses nothing. Each one is a top-level window
// with a stable object name so that it can be found while open: "screenModeSheet",
// "recordingQualitySheet", "recordingSinkSheet", "recordingCamerasSheet".

// Camera-screen mode: the sheet closes first, then `onPick` runs with the chosen mode (also when it
// is the current one). Completes when the sheet has closed.
QCoro::Task<> showBabyScreenModeSheet(OrvantaApp& app, QWidget* context, BabyDisplayMode current,
                                      std::function<void(BabyDisplayMode)> onPick);

// Recording quality: the sheet closes first, then `onPick` runs. No cancel button.
QCoro::Task<> showRecordingQualitySheet(OrvantaApp& app, QWidget* context,
                                        std::function<void(RecordingQuality)> onPick);

// Where to record (desktop only): the camera or this computer; nothing when dismissed or
// cancelled.
QCoro::Task<std::optional<RecordingSink>> showRecordingSinkSheet(OrvantaApp& app, QWidget* context);

struct RecordingCameraChoice {
    QString label;
    bool enabled = true;
};

// Which cameras to record: one checkbox per choice (disabled ones cannot be checked), "Start
// recording" disabled with a red warning while nothing is checked. Gives the checked indices,
// or nothing when dismissed.
QCoro::Task<std::optional<std::set<int>>> showRecordingCamerasSheet(OrvantaApp& app,
                                                                    std::vector<RecordingCameraChoice> choices,
                                                                    QWidget* context, std::set<int> initial);

}  // namespace orvanta
