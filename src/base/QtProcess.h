// Process set-up around the Qt application object, done the same way by every program.
#pragma once

namespace spulwerk {

// Qt's own messages (warnings of its platform plugins, misused signals) go to the log under
// the category "Qt", as FFmpeg's do, instead of to the terminal. Call once, before creating
// the application object, so that messages of its construction are caught too.
void routeQtMessagesToLog();

// Creating a QCoreApplication sets the whole C locale to the user's. Numbers go back to the C
// form, because libraries print and parse them with printf and strtod: x264 writes its
// settings into every H.264 stream that way, so under a German locale the same export gave
// another file. Collation and character classes keep the user's locale. Call right after
// creating the application object.
void restoreNumericLocale();

} // namespace spulwerk
