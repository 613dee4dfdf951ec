/*
 * Wraps text with QTextLayout one line at a time and stops once the allowed number of lines is
 * reached, leaving the rest of the text to be elided into the last one.
 */
#include "widgets/text_fit.h"

#include <QFontMetrics>
#include <QStringList>
#include <QTextLayout>

namespace orvanta {

QString elideToLines(const QString& text, const QFont& font, int width, int maxLines) {
    // Without a usable width or line count the text comes back whole, not empty.
    if (width <= 0 || maxLines <= 0) return text;
    const QFontMetrics metrics(font);
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // With maxLines 3 this holds at the third line, when two are stored; with 1 the first line
        // already takes the whole text.
        if (lines.size() == maxLines - 1) {
            // The last line takes the rest of the text, cut where it no longer fits.
            lines << metrics.elidedText(text.mid(line.textStart()).trimmed(), Qt::ElideRight, width);
            break;
        }
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines.join(QLatin1Char('\n'));
}

}  // namespace orvanta
