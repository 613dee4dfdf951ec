// The viewer's recording flow: the record buttons act on all cameras; starting asks the quality,
// the cameras (with more than one), the place (desktop) and the folder (this computer).

#include "core/async.h"
#include "core/logging.h"
#include "l10n/app_localizations.h"
#include "screens/camera_overlay.h"
#include "orvanta_app.h"
#include "platform/app_platform.h"
#include "providers/session_provider.h"
#include "screens/monitor_sheets.h"
#include "screens/parent_monitor_screen.h"
#include "services/recording/parent_local_recording_service.h"
#include "services/webrtc/webrtc_controller.h"
#include "widgets/snack_bar.h"

#include <rtc/video_renderer.h>

#include <QFileDialog>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include <algorithm>

namespace orvanta {

namespace {

// Lets the previous chooser finish closing before the next one opens (window-system time).
QCoro::Task<> settle(LifetimeToken token, int ms) {
    auto sleeping = QCoro::sleepFor(std::chrono::milliseconds(ms));
    co_await guarded(token, std::move(sleeping));
}

// The cameras of `list` that the session still holds, in the list's order.
std::vector<WebRtcController*> stillHeld(SessionProvider& session, const std::vector<WebRtcController*>& list) {
    // Compares addresses only and never reads through the pointers of `list`, so it also accepts a
    // camera that was deleted while a sheet was open. Callers run it again after a wait, before
    // they use a camera.
    const auto held = session.parentControllers();
    std::vector<WebRtcController*> out;
    for (auto* camera : list)
        if (std::find(held.begin(), held.end(), camera) != held.end()) out.push_back(camera);
    return out;
}

}  // namespace

bool ParentMonitorScreen::_canRecord(const WebRtcController& camera) {
    // One sign of a usable camera is enough. A camera whose status is no longer connected still
    // counts while canControlBabyStation() holds or its renderer has a source.
    return camera.canControlBabyStation() || camera.status() == MonitorStatus::connected ||
           camera.remoteRenderer().srcObject() != nullptr;
}

// Acts as one switch for the whole session: with two cameras of which one records, a press stops
// that one and starts nothing. Only when none records does it ask for the quality and go on to
// _recordWithQuality().
QCoro::Task<> ParentMonitorScreen::toggleRecord() {
    auto cameras = _app.session().parentControllers();
    if (cameras.empty() || _recordFlowRunning) co_return;
    // Set before the first await, so a second press while a sheet is open returns above instead of
    // starting a second flow.
    _recordFlowRunning = true;
    struct Reset {
        ParentMonitorScreen* screen;
        LifetimeToken token;
        // Runs on every way out, also when the coroutine is destroyed while it waits. The token is
        // asked first because the screen may be gone by then, and writing the flag would touch
        // freed memory.
        ~Reset() {
            if (token.alive()) screen->_recordFlowRunning = false;
        }
    } reset{this, _lifetime.token()};
    if (std::any_of(cameras.begin(), cameras.end(), [](auto* c) { return c->isRecording(); })) {
        auto stopping = _stopRecordingOn(cameras);
        co_await std::move(stopping);
        co_return;
    }
    std::optional<RecordingQuality> picked;
    auto asking = showRecordingQualitySheet(_app, this, [&picked](RecordingQuality q) { picked = q; });
    co_await guarded(_lifetime.token(), std::move(asking));
    if (!picked) co_return;
    auto recording = _recordWithQuality(*picked);
    co_await std::move(recording);
}

QCoro::Task<> ParentMonitorScreen::_recordWithQuality(RecordingQuality quality) {
    auto picking = _pickCamerasToRecord(_app.session().parentControllers());
    auto list = co_await guarded(_lifetime.token(), std::move(picking));
    // The sheet may have been open for a while, so cameras that left meanwhile are dropped. An
    // empty list, whether from that or from a cancelled sheet, ends the flow quietly.
    list = stillHeld(_app.session(), list);
    if (list.empty()) co_return;
    auto starting = _startRecordingOn(std::move(list), quality);
    co_await std::move(starting);
}

QCoro::Task<std::vector<WebRtcController*>> ParentMonitorScreen::_pickCamerasToRecord(
    std::vector<WebRtcController*> cameras) {
    std::vector<WebRtcController*> recordable;
    for (auto* camera : cameras)
        if (_canRecord(*camera)) recordable.push_back(camera);
    if (recordable.empty()) {
        _app.showSnackBar(_app.l10n().connectToCameraFirst());
        co_return std::vector<WebRtcController*>{};
    }
    if (cameras.size() == 1) co_return recordable;

    const auto& l10n = _app.l10n();
    std::vector<RecordingCameraChoice> choices;
    std::set<int> initial;
    // Each camera gets an entry, disabled ones included, so a position in the sheet is also an
    // index into `cameras`. With three cameras, the second not recordable and the third connected
    // but stale, the entries are on, off, on, and only 0 is ticked.
    for (int i = 0; i < static_cast<int>(cameras.size()); ++i) {
        const bool enabled = _canRecord(*cameras[i]);
        choices.push_back({cameraLabel(l10n, *cameras[i], i), enabled});
        // A camera that is away (its link down, or no picture coming) may still be ticked by the
        // user, but is not ticked for them: it may never hear the request, and a recording here
        // of a picture that does not come holds nothing.
        const bool live =
            cameras[i]->status() == MonitorStatus::connected && !cameras[i]->pictureStale();
        if (enabled && live) initial.insert(i);
    }
    auto asking = showRecordingCamerasSheet(_app, std::move(choices), this, std::move(initial));
    const auto chosen = co_await guarded(_lifetime.token(), std::move(asking));
    std::vector<WebRtcController*> out;
    if (!chosen || chosen->empty()) co_return out;
    // Taken after the sheet closed. The loop looks a camera up here before _canRecord() reads it,
    // since `cameras` may still hold pointers to cameras that left.
    const auto held = stillHeld(_app.session(), cameras);
    for (int i : *chosen) {
        if (i < 0 || i >= static_cast<int>(cameras.size())) continue;
        auto* camera = cameras[i];
        if (std::find(held.begin(), held.end(), camera) != held.end() && _canRecord(*camera)) out.push_back(camera);
    }
    co_return out;
}

QCoro::Task<> ParentMonitorScreen::_startRecordingOn(std::vector<WebRtcController*> cameras, RecordingQuality quality) {
    if (cameras.empty()) co_return;
    // On mobile no place is asked: the sink stays `baby` and `folder` stays empty.
    RecordingSink sink = RecordingSink::baby;
    std::optional<QString> folder;
    if (!_app.platform().isMobile()) {
        co_await settle(_lifetime.token(), 120);
        auto asking = showRecordingSinkSheet(_app, this);
        const auto chosen = co_await guarded(_lifetime.token(), std::move(asking));
        if (!chosen) co_return;
        sink = *chosen;
    }
    cameras = stillHeld(_app.session(), cameras);
    if (cameras.empty()) co_return;
    // One folder serves all the cameras, and the dialog opens where the first of them remembers.
    // Cancelling it ends the whole start.
    if (sink == RecordingSink::parentLocal) {
        co_await settle(_lifetime.token(), 150);
        auto picking = _pickRecordingsFolder(*cameras.front());
        folder = co_await guarded(_lifetime.token(), std::move(picking));
        if (!folder) co_return;
        cameras = stillHeld(_app.session(), cameras);
    }
    int started = 0;
    std::optional<RecordingError> failure;
    // The cameras start one after another. A failure does not end the loop, and the first one is
    // kept for the message: if the second of three fails, the third is still tried and the
    // second's error is shown.
    for (auto* camera : cameras) {
        auto starting = camera->setRecording(true, quality, sink, folder);
        const bool ok = co_await guarded(_lifetime.token(), std::move(starting));
        if (ok) {
            ++started;
        } else if (!failure) {
            failure = camera->recordingError().value_or(RecordingError());
        }
    }
    if (started == 0 || failure)
        _app.showSnackBar(_app.l10n().recordingErrorMessage(failure.value_or(RecordingError())));
}

QCoro::Task<> ParentMonitorScreen::_stopRecordingOn(std::vector<WebRtcController*> cameras) {
    std::optional<QString> savedPath;
    WebRtcController* savedBy = nullptr;
    std::optional<RecordingError> failure;
    for (auto* camera : cameras) {
        // Checked again for each camera, as every stop waits and cameras may leave in between.
        // Whether it is held is tested first, before isRecording() reads it.
        if (stillHeld(_app.session(), {camera}).empty() || !camera->isRecording()) continue;
        // Read before the stop, while it describes the running recording; below it decides whether
        // a path is reported as saved here.
        const bool local = camera->recordingSink() == RecordingSink::parentLocal;
        auto stopping = camera->setRecording(false);
        co_await guarded(_lifetime.token(), std::move(stopping));
        if (stillHeld(_app.session(), {camera}).empty()) continue;
        const auto& path = camera->lastLocalRecordingPath();
        if (local && path) {
            savedPath = *path;
            savedBy = camera;
        } else if (!failure && camera->recordingError()) {
            failure = *camera->recordingError();
        }
    }
    const auto& l10n = _app.l10n();
    // At most one message shows: a saved file goes before an error, and with several local files
    // the last one is named.
    if (savedPath) {
        _app.snackBar().showAction(l10n.savedOnThisComputer(*savedPath), l10n.showInFolder(), [this, savedBy] {
            if (!stillHeld(_app.session(), {savedBy}).empty()) savedBy->revealLocalRecordingsFolder();
        });
    } else if (failure) {
        _app.showSnackBar(l10n.recordingErrorMessage(*failure));
    }
}

QCoro::Task<std::optional<QString>> ParentMonitorScreen::_pickRecordingsFolder(WebRtcController& camera) {
    auto* dialog = new QFileDialog(this);
    dialog->setObjectName(QStringLiteral("recordingsFolderDialog"));
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setDirectory(camera.loadRememberedRecordingsDirectory().value_or(QDir::homePath()));
    dialog->setModal(true);
    // The dialog is a child of this screen and can be deleted while its answer is awaited; the
    // pointer then reads null and no folder is returned.
    QPointer<QFileDialog> guard(dialog);
    // open() returns at once, so the answer arrives through `finished`. Anything but an accepted
    // dialog with a selection gives nullopt, which the caller takes as a cancel.
    dialog->open();
    auto finished = qCoro(dialog, &QDialog::finished);
    const int result = co_await guarded(_lifetime.token(), std::move(finished));
    std::optional<QString> chosen;
    if (guard) {
        const auto files = dialog->selectedFiles();
        if (result == QDialog::Accepted && !files.isEmpty()) chosen = files.front();
        // Deleted later, not at once, because this code may still be running inside the dialog's
        // own signal.
        dialog->deleteLater();
    }
    co_return chosen;
}

}  // namespace orvanta
