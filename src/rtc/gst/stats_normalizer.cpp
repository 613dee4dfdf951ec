/*
 * Rewrites the structure webrtcbin returns for a statistics request into a flat list of reports. A
 * nested structure passes a type lookup, a filter against the agent's reports and a field-by-field
 * conversion; what does not fit is dropped without an error. The agent's reports are appended
 * unchanged at the end, and nothing is kept between calls.
 */
#include "rtc/gst/stats_normalizer.h"

#include "rtc/gst/gst_ptr.h"

#include <gst/webrtc/webrtc.h>

#include <QDateTime>
#include <QSet>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcRtcStats, "orvanta.rtc.stats", QtWarningMsg)

namespace orvanta::rtc::gst {

namespace {

// The switch is on the fundamental type, so one case serves each registered enum. A kind not
// listed here, such as a nested structure, gives an invalid QVariant, which normalize() leaves out
// of the report.
QVariant toVariant(const GValue* value) {
    const GType type = G_VALUE_TYPE(value);
    switch (G_TYPE_FUNDAMENTAL(type)) {
    case G_TYPE_BOOLEAN: return bool(g_value_get_boolean(value));
    case G_TYPE_INT: return g_value_get_int(value);
    case G_TYPE_UINT: return g_value_get_uint(value);
    case G_TYPE_INT64: return static_cast<qlonglong>(g_value_get_int64(value));
    case G_TYPE_UINT64: return static_cast<qulonglong>(g_value_get_uint64(value));
    case G_TYPE_DOUBLE: return g_value_get_double(value);
    case G_TYPE_FLOAT: return double(g_value_get_float(value));
    case G_TYPE_STRING: return QString::fromUtf8(g_value_get_string(value));
    case G_TYPE_ENUM: {
        GEnumClass* klass = static_cast<GEnumClass*>(g_type_class_ref(type));
        GEnumValue* v = g_enum_get_value(klass, g_value_get_enum(value));
        // The nick is copied before the class reference is released. A number the enum does not
        // define is passed on as it is.
        QVariant out = v ? QVariant(QString::fromUtf8(v->value_nick)) : QVariant(g_value_get_enum(value));
        g_type_class_unref(klass);
        return out;
    }
    default:
        return {};
    }
}

// The nick, such as "inbound-rtp", serves as the browser's type name. A missing or unknown type
// gives an empty string, which makes normalize() skip the structure.
QString statsTypeName(const GstStructure* s) {
    GstWebRTCStatsType type = GstWebRTCStatsType(0);
    if (!gst_structure_get_enum(s, "type", GST_TYPE_WEBRTC_STATS_TYPE, reinterpret_cast<gint*>(&type))) return {};
    GEnumClass* klass = static_cast<GEnumClass*>(g_type_class_ref(GST_TYPE_WEBRTC_STATS_TYPE));
    GEnumValue* v = g_enum_get_value(klass, type);
    QString name = v ? QString::fromUtf8(v->value_nick) : QString();
    g_type_class_unref(klass);
    return name;
}

}  // namespace

QString StatsNormalizer::camelCase(const QString& key) {
    QString out;
    bool upper = false;
    for (QChar c : key) {
        if (c == QLatin1Char('-') || c == QLatin1Char('_')) {
            // A separator only marks the next character: "round-trip_time" becomes
            // "roundTripTime", "a--b" becomes "aB", and one at the end vanishes.
            upper = true;
            continue;
        }
        out.append(upper ? c.toUpper() : c);
        upper = false;
    }
    return out;
}

QList<StatsReport> StatsNormalizer::normalize(const GstStructure* reply, const QList<StatsReport>& agentReports) {
    QList<StatsReport> reports;
    if (reply && lcRtcStats().isDebugEnabled()) {
        GCharRef text(gst_structure_to_string(reply));
        qCDebug(lcRtcStats).noquote() << "webrtcbin stats:" << text.get();
    }
    // Replacement goes by type, not by id: a single "inbound-rtp" from the agent removes each one
    // webrtcbin has, while a type the agent did not supply stays with webrtcbin.
    QSet<QString> replaced;
    for (const auto& r : agentReports) replaced.insert(r.type);
    const double now = static_cast<double>(QDateTime::currentMSecsSinceEpoch());
    const int n = reply ? gst_structure_n_fields(reply) : 0;
    for (int i = 0; i < n; ++i) {
        const GValue* v = gst_structure_get_value(reply, gst_structure_nth_field_name(reply, i));
        if (!v || !GST_VALUE_HOLDS_STRUCTURE(v)) continue;
        const GstStructure* s = gst_value_get_structure(v);
        StatsReport report;
        report.type = statsTypeName(s);
        report.id = QString::fromUtf8(gst_structure_get_string(s, "id"));
        if (report.type.isEmpty() || report.id.isEmpty() || replaced.contains(report.type)) continue;
        report.timestamp = now;
        for (int f = 0; f < gst_structure_n_fields(s); ++f) {
            const char* name = gst_structure_nth_field_name(s, f);
            // Both are set after the loop from the values already read; converting "type" here
            // would only repeat the enum lookup.
            if (g_str_equal(name, "type") || g_str_equal(name, "id")) continue;
            const QVariant value = toVariant(gst_structure_get_value(s, name));
            if (value.isValid()) report.values.insert(camelCase(QString::fromUtf8(name)), value);
        }
        report.values.insert(QStringLiteral("type"), report.type);
        report.values.insert(QStringLiteral("id"), report.id);
        reports.append(report);
    }
    reports.append(agentReports);
    return reports;
}

}  // namespace orvanta::rtc::gst
