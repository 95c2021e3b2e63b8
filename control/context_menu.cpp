#include "context_menu.h"

std::vector<platform::MenuItem> BuildContextMenu(bool connected, bool frozen,
                                                 std::int32_t drawMode) {
  using platform::MenuItem;
  auto item = [](platform::UINT id, const char* label, bool enabled, bool checked) {
    MenuItem m;
    m.id = id;
    m.label = label;
    m.enabled = enabled;
    m.checked = checked;
    return m;
  };
  MenuItem drawModes;
  drawModes.label = "Draw mode";
  drawModes.submenu = {item(ID_DRAW_YUV, "YUV", true, drawMode == 0),
                       item(ID_DRAW_RGB, "RGB", true, drawMode == 1)};
  return {
      item(ID_PLAY, "Play", !connected, false),
      item(ID_STOP, "Stop", connected, false),
      item(ID_FREEZE, "Freeze", connected, connected && frozen),
      MenuItem::Separator(),
      drawModes,
      item(ID_SNAPSHOT, "Snapshot", connected, false),
      MenuItem::Separator(),
      item(ID_ABOUT, "About...", true, false),
  };
}
