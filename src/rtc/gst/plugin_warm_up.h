#pragma once

namespace orvanta::rtc::gst {

// Loads the GStreamer plug-ins that captures and connections use, and sets up their element
// classes, on a worker thread, once per process. The first connection of a process otherwise
// pays for it: about half a second on a 2-core machine (dlopen of webrtcbin, libnice, DTLS,
// SRTP, the codecs, and their class set-up), between the PIN and the first picture. The engine
// starts it when it is created, at the application's start. Elements created meanwhile wait
// for a plug-in being loaded (GStreamer locks it), so nothing is loaded twice.
void warmUpPlugins();

// Waits until the warm-up (when started) has finished. Every engine's destructor does, so that
// the process does not end under it.
void waitForPluginWarmUp();

}  // namespace orvanta::rtc::gst
