#include "services/security/event_log_service.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/logging.h"
#include "models/enums.h"
#include "platform/preference_store.h"

#include <QRegularExpression>

#include <algorithm>

namespace orvanta {

using OJson = nlohmann::ordered_json;

QString eventKindName(EventKind kind) { return enumName(kEventKindNames, kind); }

QString formatEventTime(const QDateTime& at) {
    // QDateTime keeps milliseconds only, so the fraction always has three digits.
    return at.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

OJson SecurityEvent::toJson() const {
    OJson j = OJson::object();
    j["at"] = formatEventTime(at).toStdString();
    j["kind"] = eventKindName(kind).toStdString();
    j["roomPin"] = roomPin ? OJson(roomPin->toStdString()) : OJson(nullptr);
    j["label"] = label ? OJson(label->toStdString()) : OJson(nullptr);
    return j;
}

EventLogService::EventLogService(PreferenceStoreOpener opener, Clock& clock, QObject* parent)
    : Observable(parent), _opener(std::move(opener)), _clock(clock) {}

// Opens the store on first use and keeps the pointer, so the opener runs once however many writes
// follow.
void EventLogService::ensureStore() {
    if (!_prefs) _prefs = &_opener();
}

namespace {
// A missing key and an explicit null both read as none; another non-string type throws, which
// makes init() give up the whole load.
std::optional<QString> stringOrNull(const OJson& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw AppError(QStringLiteral("\"%1\" is not a string").arg(QLatin1String(key)));
    return QString::fromStdString(it->get<std::string>());
}

QDateTime parseEventTime(const QString& text) {
    // Accepts the stored local form and any ISO 8601 form with a zone designator.
    QDateTime at = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!at.isValid()) {
        // Six-digit fractions: Qt reads at most milliseconds, so cut the rest off.
        static const QRegularExpression micro(QStringLiteral("^(.*\\.\\d{3})\\d+(.*)$"));
        // For example, "10:00:00.123456Z" becomes "10:00:00.123Z": the digits after the third are
        // dropped and the zone suffix is kept.
        auto m = micro.match(text);
        if (m.hasMatch()) at = QDateTime::fromString(m.captured(1) + m.captured(2), Qt::ISODateWithMs);
    }
    if (!at.isValid()) throw AppError(QStringLiteral("Invalid date: ") + text);
    return at.toLocalTime();
}
}  // namespace

std::optional<SecurityEvent> EventLogService::_fromStored(const OJson& obj) {
    if (!obj.is_object()) throw AppError(QStringLiteral("entry is not an object"));
    QString kindText;
    if (auto it = obj.find("kind"); it != obj.end()) {
        if (!it->is_string()) throw AppError(QStringLiteral("\"kind\" is not a string"));
        kindText = QString::fromStdString(it->get<std::string>());
    }
    std::optional<EventKind> kind;
    for (std::size_t i = 0; i < kEventKindNames.size(); ++i) {
        if (kindText == QLatin1String(kEventKindNames[i])) kind = static_cast<EventKind>(i);
    }
    if (!kind) return std::nullopt;
    auto at = obj.find("at");
    if (at == obj.end() || !at->is_string()) throw AppError(QStringLiteral("missing \"at\""));
    SecurityEvent e{parseEventTime(QString::fromStdString(at->get<std::string>())), *kind,
                    stringOrNull(obj, "roomPin"), stringOrNull(obj, "label")};
    return e;
}

QCoro::Task<> EventLogService::init() {
    ensureStore();
    const auto stored = _prefs->getString(kStoreKey);
    if (!stored) co_return;
    QList<SecurityEvent> loaded;
    try {
        const OJson doc = OJson::parse(stored->toStdString());
        if (!doc.is_array()) throw AppError(QStringLiteral("not a list"));
        for (const auto& element : doc) {
            if (auto e = _fromStored(element)) loaded.append(*e);
        }
    } catch (const std::exception& e) {
        _events.clear();
        qCDebug(lcEventLog).noquote() << QStringLiteral("Event log load failed: ") + errorText(e);
        // The next entry would overwrite it: it is kept aside first.
        _damaged = errorText(e);
        _setAsideDamaged();
        co_return;
    }
    _events = std::move(loaded);
    _prune();
    try {
        _persist();
    } catch (const std::exception& e) {
        // The entries are still in the store as they were; the next change writes them again.
        qCDebug(lcEventLog).noquote() << QStringLiteral("Event log write failed: ") + errorText(e);
    }
}

void EventLogService::_setAsideDamaged() {
    if (!_damaged) return;
    try {
        _prefs->setAside(kStoreKey, *_damaged);
        // Reached only if setAside() did not throw; otherwise `_damaged` stays set and the next
        // _persist() tries again.
        _damaged.reset();
    } catch (const std::exception& e) {
        qCDebug(lcEventLog).noquote() << QStringLiteral("Event log set-aside failed: ") + errorText(e);
    }
}

QCoro::Task<> EventLogService::add(EventKind kind, std::optional<QString> label,
                                   std::optional<QString> roomPin) {
    // Appending keeps the list oldest first, which _prune() and events() rely on.
    _events.append(SecurityEvent{_clock.now(), kind, std::move(roomPin), std::move(label)});
    _prune();
    _persist();
    notifyListeners();
    co_return;
}

QCoro::Task<> EventLogService::clear() {
    _events.clear();
    // Stores an empty array rather than removing the key, so the next init() does not fall back to
    // the legacy log.
    _persist();
    notifyListeners();
    co_return;
}

QList<SecurityEvent> EventLogService::events() const {
    QList<SecurityEvent> out(_events.rbegin(), _events.rend());
    return out;
}

void EventLogService::_prune() {
    const QDateTime cutoff = _clock.now().addMSecs(-kMaxAgeMs);
    // An entry exactly kMaxAgeMs old is kept, as only earlier times are removed.
    _events.removeIf([&](const SecurityEvent& e) { return e.at < cutoff; });
    // Cuts from the front, where the oldest entries are: with 203 entries the first 3 go.
    if (_events.size() > kMaxEntries) _events.remove(0, _events.size() - kMaxEntries);
}

void EventLogService::_persist() {
    ensureStore();
    // A damaged log that could not be set aside at start is never written over.
    _setAsideDamaged();
    // Throwing here leaves the stored text untouched, while the entries in memory remain for a
    // later write.
    if (_damaged) throw AppError(QStringLiteral("The damaged event log could not be kept aside"));
    OJson list = OJson::array();
    for (const auto& e : _events) list.push_back(e.toJson());
    _prefs->setString(kStoreKey, QString::fromStdString(list.dump()));
}

}  // namespace orvanta
