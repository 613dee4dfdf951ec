#pragma once

#include "rtc/gst/gst_ptr.h"

#include <QString>

#include <functional>
#include <initializer_list>

namespace orvanta::rtc::gst {

// Sets up a pipeline's bus so that nothing accumulates on it: errors and warnings are logged
// with `label`, element messages go to `onElement` (on the posting thread), everything else
// is dropped. Every pipeline runs on the system clock, so time stamps move between pipelines.
void prepareBus(GstElement* pipeline, const QString& label,
                std::function<void(GstMessage*)> onElement = {});
void useSystemClock(GstElement* pipeline);

// Adds elements to a bin and links them in order; throws RtcError when a link fails.
void addAndLink(GstElement* bin, std::initializer_list<GstElement*> chain);

// Removes a branch that hangs off a running tee: waits until the tee pad is idle, unlinks,
// stops the branch elements and releases the pad. Blocks; call it on the reaper thread.
void removeTeeBranch(GstElement* pipeline, GstElement* tee, GstPad* teePad, const std::vector<GstElement*>& branch);

// Stops a pipeline (NULL state). Blocks; call it on the reaper thread.
void stopPipeline(GstElement* pipeline);

CapsRef capsFromString(const QString& caps);
ElementRef makeCapsFilter(const QString& caps);

// Calls `handler` on the streaming thread for every sample that reaches `appsink`. The handler
// (and whatever it holds) lives as long as the appsink does.
void setSampleHandler(GstElement* appsink, std::function<void(GstSample*)> handler);

}  // namespace orvanta::rtc::gst
