// SPDX-License-Identifier: GPL-3.0-or-later
#include <X11/Xlib.h>

namespace editortest
{
namespace
{
int ignoreXError (Display*, XErrorEvent*) { return 0; }
} // namespace

// JUCE installs no X error handler in a program that is not a JUCE
// application, and Xlib's default one ends the process on the first harmless
// error (Xvfb without a window manager lacks some window properties).
void ignoreHarmlessXErrors()
{
    XSetErrorHandler (ignoreXError);
}
} // namespace editortest
