/*
 * Parses a comma-separated script into timed windows and answers which kinds are active at a
 * moment. parse cuts each event at its first '@', looks the kind up in a table and lets that
 * entry's parser read the rest. The first bad event ends parsing with an exception, so no partly
 * read script is returned. activeAt then scans the stored windows.
 */
#include "rtc/synthetic_script.h"

#include <QRegularExpression>
#include <QStringList>

#include <cmath>
#include <functional>
#include <map>
#include <stdexcept>

namespace orvanta::rtc {

namespace {

[[noreturn]] void refuse(const QString& event, const QString& why) {
    // Both texts go into one arg call, so a "%1" or "%2" typed in the event is not substituted
    // again.
    throw std::invalid_argument(QStringLiteral("synthetic script event \"%1\": %2").arg(event, why).toStdString());
}

// Rounds to the nearest millisecond: "1.5" becomes 1500 and "0.0004" becomes 0.
qint64 secondsToMs(const QString& text) { return std::llround(text.toDouble() * 1000.0); }

using EventParser =
    std::function<SyntheticEvent(const QString& event, const QString& name, const QString& arguments)>;

// Every kind so far is a window "A-B" in seconds.
EventParser windowOf(SyntheticEvent::Kind kind) {
    return [kind](const QString& event, const QString& name, const QString& arguments) {
        // Anchored and unsigned, with digits needed on both sides of a decimal point: "20.5-30"
        // matches, while ".5-1" and "20 - 30" do not.
        static const QRegularExpression range(QStringLiteral(R"(^(\d+(?:\.\d+)?)-(\d+(?:\.\d+)?)$)"));
        const QRegularExpressionMatch m = range.match(arguments);
        if (!m.hasMatch()) refuse(event, QStringLiteral("expected %1@A-B with A and B in seconds").arg(name));
        SyntheticEvent out;
        out.kind = kind;
        out.fromMs = secondsToMs(m.captured(1));
        out.untilMs = secondsToMs(m.captured(2));
        out.text = event;
        // Compares the rounded values, so "1.0001-1.0004" is refused: both ends become 1000.
        if (out.fromMs >= out.untilMs) refuse(event, QStringLiteral("%1@A-B needs A before B").arg(name));
        return out;
    };
}

// Kind name -> parser of what follows the '@'. A new kind is one more entry.
const std::map<QString, EventParser>& parsers() {
    // Built once on first use. Keys must match exactly, including case.
    static const std::map<QString, EventParser> table{
        {QStringLiteral("outage"), windowOf(SyntheticEvent::Kind::VideoOutage)},
        {QStringLiteral("loud"), windowOf(SyntheticEvent::Kind::LoudSound)},
        {QStringLiteral("motion"), windowOf(SyntheticEvent::Kind::Motion)},
    };
    return table;
}

}  // namespace

SyntheticScript SyntheticScript::parse(const QString& script) {
    SyntheticScript out;
    // A blank script is valid, but an empty item in a list, such as after a trailing comma, is
    // refused below.
    if (script.trimmed().isEmpty()) return out;
    for (const QString& raw : script.split(QLatin1Char(','))) {
        const QString event = raw.trimmed();
        const qsizetype at = event.indexOf(QLatin1Char('@'));
        if (event.isEmpty()) refuse(event, QStringLiteral("empty event"));
        // Covers both a missing '@' (-1) and a missing kind (0).
        if (at <= 0) refuse(event, QStringLiteral("expected <kind>@<arguments>"));
        const auto parser = parsers().find(event.left(at));
        if (parser == parsers().end()) refuse(event, QStringLiteral("unknown kind \"%1\"").arg(event.left(at)));
        // For "loud@40-45" the parser gets "loud" and "40-45" and returns the window 40000 to
        // 45000.
        out._events.push_back(parser->second(event, parser->first, event.mid(at + 1)));
    }
    return out;
}

bool SyntheticScript::activeAt(SyntheticEvent::Kind kind, qint64 ms) const {
    for (const SyntheticEvent& e : _events) {
        // The end is exclusive: "outage@20-30" is active at 20000 and no longer at 30000.
        if (e.kind == kind && ms >= e.fromMs && ms < e.untilMs) return true;
    }
    return false;
}

// Drops the result; only the exception matters.
void validateSyntheticScript(const QString& script) { SyntheticScript::parse(script); }

}  // namespace orvanta::rtc
