#pragma once

#include <QString>

#include <vector>

namespace orvanta::rtc {

// One scripted event of the synthetic sources, in milliseconds from the engine's creation.
struct SyntheticEvent {
    enum class Kind {
        // The synthetic camera is lost at `fromMs` (every running capture fails as an unplugged
        // device does) and cannot be opened until `untilMs`. Sound is not affected.
        VideoOutage,
        // Every synthetic tone plays loud from `fromMs` until `untilMs` (far above what a
        // crying-child detector listens for), then at its set level again.
        LoudSound,
        // The synthetic picture moves over most of its area from `fromMs` until `untilMs`, enough
        // for a motion detector comparing frames 800 ms apart; the time code stays.
        Motion,
    };
    Kind kind = Kind::VideoOutage;
    qint64 fromMs = 0;
    qint64 untilMs = 0;
    QString text;  // the event as written, for logs
};

// The parsed form of MediaSettings::syntheticScript: a comma-separated list of events, each
// "<kind>@<arguments>". Known kinds, each over a window from A to B seconds (A < B; decimals
// allowed); windows may overlap:
//   outage@A-B   camera lost, e.g. "outage@20-30"
//   loud@A-B     the tone plays loud, e.g. "loud@40-45"
//   motion@A-B   the picture moves, e.g. "motion@70-78"
// Blanks around events are ignored; an empty script has no events.
class SyntheticScript {
public:
    // Throws std::invalid_argument naming the event it cannot read.
    static SyntheticScript parse(const QString& script);

    const std::vector<SyntheticEvent>& events() const { return _events; }
    bool isEmpty() const { return _events.empty(); }
    // Whether an event of `kind` covers `ms` after the engine's creation (its start, not its end).
    bool activeAt(SyntheticEvent::Kind kind, qint64 ms) const;

private:
    std::vector<SyntheticEvent> _events;
};

// For a command line that takes a script: throws std::invalid_argument with the bad event's
// text, as the engine would refuse it.
void validateSyntheticScript(const QString& script);

}  // namespace orvanta::rtc
