#pragma once

#include <QString>

namespace orvanta {

// One of the UI toolkit's own standard texts ("Cancel", "Close") in the installed toolkit
// language. The toolkit asks for these under one translation context, while the Slovak
// translation that Debian ships still files them under the older dialog-button context; both
// are tried, so the app's dialogs and banners read "Zrušiť" and "Zavrieť" in Slovak.
QString toolkitText(const char* sourceText);

}  // namespace orvanta
