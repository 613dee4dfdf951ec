#pragma once

namespace orvanta {

// How long --find looks when not told.
constexpr double kDefaultFindSeconds = 3;

// Looks for the cameras announced on this network for `seconds` and prints one line
// "found: <name> <host>:<port>" for each, as it is found. Returns the program's exit code: 1 when
// the network cannot be asked (the reason printed).
int printFoundCameras(double seconds);

}  // namespace orvanta
