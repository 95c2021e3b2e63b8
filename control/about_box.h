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

// What the control's property page tells of its live view.
struct PropertyPageStatus {
  int playingMethod = 0;  // 1 UDP, 2 TCP, 3 HTTP; 0 while nothing plays
  bool automatic = false;  // the transport was left to the session library
  bool tls = false;        // an RTSPS address
  std::string connectError;  // why the last connect attempt failed; empty when none did
};
// The property page with the live view's transport while it plays, or the reason the last
// connect attempt failed, after the page's own line.
platform::DialogDescription PropertyPageDialog(const PropertyPageStatus& status);
