/*
 * Turns exceptions into text; the pointer form rethrows to recover the type, with "unknown error"
 * for null or non-standard exceptions.
 */
#include "core/errors.h"

namespace orvanta {

QString errorText(const std::exception& e) { return QString::fromUtf8(e.what()); }

QString errorText(std::exception_ptr e) {
    if (!e) return QStringLiteral("unknown error");
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return errorText(ex);
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

}  // namespace orvanta
