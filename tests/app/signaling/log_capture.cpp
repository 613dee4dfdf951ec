/*
 * Collects the messages of one logging category while a LogCapture exists. Qt takes a plain
 * function as message handler, so the lines, the category and the previous handler live in
 * file-level variables. Captures therefore must not overlap.
 */
#include "app/signaling/signaling_test_support.h"

#include <QLoggingCategory>
#include <QtGlobal>

namespace orvanta::test {

namespace {
QStringList g_lines;
QByteArray g_category;
QtMessageHandler g_previous = nullptr;

void handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (context.category && g_category == context.category) g_lines << message;
    // Debug messages are recorded but not passed on, which keeps the enabled category out of the
    // test output.
    if (g_previous && type != QtDebugMsg) g_previous(type, context, message);
}
}  // namespace

LogCapture::LogCapture(const char* category) {
    g_category = category;
    g_lines.clear();
    QLoggingCategory::setFilterRules(QStringLiteral("%1.debug=true").arg(QLatin1String(category)));
    g_previous = qInstallMessageHandler(handler);
}

LogCapture::~LogCapture() {
    qInstallMessageHandler(g_previous);
    QLoggingCategory::setFilterRules(QString());
    g_category.clear();
}

const QStringList& LogCapture::lines() const { return g_lines; }

QStringList LogCapture::linesStartingWith(const QString& prefix) const {
    QStringList out;
    for (const auto& line : g_lines) {
        if (line.startsWith(prefix)) out << line;
    }
    return out;
}

void LogCapture::clear() { g_lines.clear(); }

}  // namespace orvanta::test
