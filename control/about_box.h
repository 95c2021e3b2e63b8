// The texts of the control's dialogs.
#pragma once

#include "platform/window_backend.h"

#include <string>

// The about box as the context menu shows it: caption and version line filled in
// ("Vuvevid Adedivi, version a.b.c.d"; with an empty version text the line ends after ", ").
platform::DialogDescription AboutDialogFromMenu(const std::string& versionText);
// The about box as the scripted AboutBox shows it: the template's own texts.
platform::DialogDescription AboutDialogTemplate();
// The property page offered for the "Properties" verb.
platform::DialogDescription PropertyPageDialog();
