/*
 * Looks a text up in one translation context, then in a second when the first hands the source
 * text back unchanged, which is how translate() reports a miss.
 */
#include "l10n/toolkit_texts.h"

#include <QCoreApplication>

namespace orvanta {

QString toolkitText(const char* sourceText) {
    const QString source = QString::fromUtf8(sourceText);
    const QString current = QCoreApplication::translate("QPlatformTheme", sourceText);
    if (current != source) return current;
    return QCoreApplication::translate("QDialogButtonBox", sourceText);
}

}  // namespace orvanta
