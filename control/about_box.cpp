/*
 * Builds the control's about box and property page as plain dialog values. The menu's about box
 * starts from the template, and the status page starts from the bare page. Each then overwrites or
 * appends lines, so both keep their base's kind, OK label and, for the page, its size.
 */
#include "about_box.h"

#include "corvane/ids.h"
#include "live_address.h"

namespace {

constexpr const char* kNoticeLine = "Live view of IP cameras and video servers in a web page.";

}  // namespace

platform::DialogDescription AboutDialogTemplate() {
  platform::DialogDescription d;
  d.kind = "about";
  d.caption = "About Vuvevid Adedivi";
  d.lines = {"Vuvevid Adedivi Control, Version 1.0", kNoticeLine};
  d.okLabel = "OK";
  return d;
}

platform::DialogDescription AboutDialogFromMenu(const std::string& versionText) {
  platform::DialogDescription d = AboutDialogTemplate();
  d.caption = corvane::kControlTypeName;
  // Index 0 exists because the template always sets two lines; only the first is replaced and the
  // notice line stays second.
  d.lines[0] = std::string(corvane::kControlTypeName) + ", " + versionText;
  return d;
}

platform::DialogDescription PropertyPageDialog() {
  platform::DialogDescription d;
  d.kind = "properties";
  d.caption = "일반";
  d.lines = {"This control has no properties to set here."};
  d.okLabel = "OK";
  d.width = 250;
  d.height = 62;
  return d;
}

platform::DialogDescription PropertyPageDialog(const PropertyPageStatus& status) {
  platform::DialogDescription d = PropertyPageDialog();
  const char* method = LiveMethodName(status.playingMethod);
  if (*method != '\0') {
    std::string line = std::string("Transport: ") + method;
    // TLS is tested before the automatic choice, so an RTSPS session whose transport was chosen
    // automatically reads e.g. "Transport: TCP in TLS (RTSPS)" with no mention of the choice.
    if (status.tls) {
      line += " in TLS (RTSPS)";
    } else if (status.automatic) {
      line += " (chosen automatically)";
    }
    d.lines.push_back(line);
  } else if (!status.connectError.empty()) {
    d.lines.push_back("Last connect error: " + status.connectError);
  }
  return d;
}
