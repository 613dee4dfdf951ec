#pragma once

// The same camera work done by a browser, measured in the same run as ours: a headless Chromium
// whose fake camera (1280 x 720 at 24 fps) sends to one peer connection per viewer, each capped
// to its tier as our camera caps its senders, received by peer connections of our engine.

#include <QString>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvanta::rtc::bench {

struct AnchorTier {
    std::string name;
    double scale;
    int bitrate;
    double fps;
};

struct AnchorFigures {
    // CPU time of all the browser's processes per second of real time, by process kind
    // ("browser", "renderer", "gpu", "capture" for the video capture service that makes the
    // fake picture, "network", "audio", "other"), and the sum.
    std::map<std::string, double> cpuMsPerS;
    double totalMsPerS = 0;
    // What each viewer received: frames/s and kbit/s of video.
    std::vector<std::pair<double, double>> received;
    QString camera;  // the fake camera's settings as the page saw them
};

// Runs the browser for `windowMs` of measurement after it has connected; nullopt with `why`
// set when there is no browser or it did not connect.
std::optional<AnchorFigures> measureChromiumSenders(const std::vector<AnchorTier>& tiers, int windowMs,
                                                    QString& why);

// The viewer's side: Chromium receives `cameras` 1280 x 720 at 24 fps cameras of our engine
// (synthetic pictures, one peer connection each, video and sound) and shows each in a <video>
// element. Figures as above; `received` holds what the page decoded per camera (frames/s, and
// kbit/s of video).
std::optional<AnchorFigures> measureChromiumViewer(int cameras, int windowMs, QString& why);

}  // namespace orvanta::rtc::bench
