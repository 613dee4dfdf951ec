#pragma once

#include <QFont>
#include <QString>

namespace orvanta {

// `text` broken into at most `maxLines` lines of `width` pixels in `font`, the last line cut with
// an ellipsis when the text does not fit; lines are joined with "\n".
QString elideToLines(const QString& text, const QFont& font, int width, int maxLines);

}  // namespace orvanta
