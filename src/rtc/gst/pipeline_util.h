#pragma once

#include "rtc/gst/gst_ptr.h"

#include <QString>

#include <functional>
#include <initializer_list>
#include <vector>

namespace orvanta::rtc::gst {

class Reaper;

// An ERROR message of a pipeline: the element that posted it, its text and GStreamer's detail.
struct PipelineError {
    QString element;
    QString message;
    QString debug;
};

// What a pipeline's owner wants from its bus. Both run on the thread that posts the message
// (a streaming thread, or whichever thread posts an error by hand).
struct BusHandlers {
    std::function<void(GstMessage*)> onElement;
    std::function<void(const PipelineError&)> onError;
    // The pipeline has finished: every sink has seen end-of-stream.
    std::function<void()> onEos;
};

// Sets up a pipeline's bus so that nothing accumulates on it: errors and warnings are logged
// with `label`, errors also go to `onError`, element messages to `onElement`, everything else
// is dropped. Every pipeline runs on the system clock, so time stamps move between pipelines.
void prepareBus(GstElement* pipeline, const QString& label, BusHandlers handlers = {});
void useSystemClock(GstElement* pipeline);

// Adds elements to a bin and links them in order; throws RtcError naming the two elements when
// a link fails (the elements stay in the bin, for the caller to drop with the bin).
void addAndLink(GstElement* bin, std::initializer_list<GstElement*> chain);
void addAndLink(GstElement* bin, const std::vector<GstElement*>& chain);
// Links two pads; throws RtcError naming both ends and GStreamer's reason.
void linkPads(GstPad* src, GstPad* sink);
// Brings elements added to a running bin to its state, last first (so nothing flows into an
// element that is not running yet); throws RtcError naming the element that refuses.
void syncWithParent(const std::vector<GstElement*>& elements);
// Sets a state and throws RtcError naming the element when GStreamer refuses it at once.
void setState(GstElement* element, GstState state);
// Takes elements back out of a bin after a failed build: to NULL, then removed. Never throws.
void dropFromBin(GstElement* bin, const std::vector<GstElement*>& elements);

// Adds `branch` to a running pipeline and links its first element to a new pad of `tee`; returns
// that pad. On failure nothing of it stays in the pipeline and RtcError says why.
PadRef attachTeeBranch(GstElement* pipeline, GstElement* tee, const std::vector<GstElement*>& branch);
// Removes a branch that hangs off a running tee: waits until the tee pad is idle, unlinks,
// stops the branch elements and releases the pad. Blocks; call it on the reaper thread.
void removeTeeBranch(GstElement* pipeline, GstElement* tee, GstPad* teePad, const std::vector<GstElement*>& branch);

// Hands a branch attached with attachTeeBranch to the reaper, which removes it with
// removeTeeBranch; the references given are released there.
void reapTeeBranch(Reaper& reaper, ElementRef pipeline, ElementRef tee, PadRef teePad, std::vector<ElementRef> branch);

// Posts a resource error from `source` to its pipeline's bus, as a device that stops reading
// does (for scripted and tested failures).
void postSourceError(GstElement* source, const QString& message);

// Stops a pipeline (NULL state), logging a refusal. Blocks; call it on the reaper thread.
void stopPipeline(GstElement* pipeline);

CapsRef capsFromString(const QString& caps);
ElementRef makeCapsFilter(const QString& caps);

// Calls `handler` on the streaming thread for every sample that reaches `appsink`. The handler
// (and whatever it holds) lives as long as the appsink does.
void setSampleHandler(GstElement* appsink, std::function<void(GstSample*)> handler);

// Every element inside `bin` (at any depth) made by one of `factories`.
std::vector<ElementRef> findElements(GstElement* bin, std::initializer_list<const char*> factories);

// "name" of an element or pad for messages ("?" for none).
QString nameOf(gpointer object);

}  // namespace orvanta::rtc::gst
