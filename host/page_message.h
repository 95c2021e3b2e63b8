// The messages a page sends to the host, read from JSON text (WebSocket text frames and the
// bodies of synchronous calls).
//
// Usage:
//   auto parsed = ParsePageMessage(text);
//   if (!parsed.message) reply_error(parsed.id, parsed.error);   // id echoed when it was readable
//
// Shapes (every member other than "op" is optional unless named):
//   {"op":"open"}                                        new page (synchronous channel only)
//   {"op":"create","id":1,"class":"CORVANE.NetworkCtrl.1" | "clsid:{...}","width":w,"height":h}
//   {"op":"call","id":2,"ctl":1,"method":"GetMDMask","args":[...]}
//   {"op":"input","ctl":1,"event":"mousedown"|"mousemove"|"mouseup"|"wheel",
//    "button":0|2,"x":10,"y":20,"keys":0,"delta":-120}
//   {"op":"command","ctl":1,"cmd":32771}                 a context-menu choice
//   {"op":"resize","ctl":1,"width":800,"height":240}     the canvas's laid-out size changed
//   {"op":"verb","ctl":1,"verb":"properties"}
//   {"op":"ack","ctl":1,"seq":7}                         the page drew picture 7
//   {"op":"ack","ctl":1,"seq":0,"units":3}               the page decodes H.264 (1), JPEG (2)
//   {"op":"ack","ctl":1,"seq":0,"rgba":1}                the page draws pictures without shader
//   {"op":"stats","id":4,"ctl":1}                        picture counts and latencies
//   {"op":"destroy","id":3,"ctl":1}
// The synchronous channel adds "page":"<page id>" to name the page the call belongs to.
// Ordering of the two channels: the page numbers the messages it sends on its WebSocket
// ("n":1, 2, ...), and a message on the synchronous channel says how many of them the page
// had sent before it ("after":n), so that the host runs it after them (see PageHost).
#pragma once

#include "json_reader.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvane::host {

// Named bounds of page messages.
inline constexpr std::size_t kMaxPageMessageBytes = 64 * 1024;
inline constexpr std::size_t kMaxArgumentBytes = 4096;  // one string argument
inline constexpr std::size_t kMaxArguments = 16;
inline constexpr int kMaxCanvasSide = 16384;

// One scripting argument or result as it crosses the page boundary.
using PageValue = std::variant<std::monostate, bool, double, std::string>;

enum class PageOp { Open, Create, Call, Input, Command, Verb, Ack, Stats, Destroy, Resize };

enum class InputKind { MouseDown, MouseMove, MouseUp, Wheel };

struct InputEvent {
  InputKind kind = InputKind::MouseMove;
  int button = 0;  // 0 left, 1 middle, 2 right (DOM numbering)
  int x = 0, y = 0;
  unsigned keys = 0;  // MK_* flags
  int delta = 0;      // wheel, multiples of 120 upward positive
};

struct PageMessage {
  PageOp op = PageOp::Open;
  std::uint64_t id = 0;       // request id echoed in the reply; 0 = no reply wanted
  std::string page;           // synchronous channel: the page the call belongs to
  std::uint64_t order = 0;    // "n": the page's number of a WebSocket message; 0 = none
  std::uint64_t after = 0;    // "after": runs after the page's WebSocket messages up to this n
  bool answerAlways = false;  // set by the synchronous channel: even id 0 gets its reply
  std::uint32_t control = 0;  // control id within the page
  std::string className;      // Create: ProgID or "clsid:{...}"
  int width = 0, height = 0;  // Create, Resize
  std::string method;         // Call
  std::vector<PageValue> args;
  InputEvent input;
  std::uint32_t command = 0;  // Command
  std::string verb;           // Verb
  std::uint32_t seq = 0;      // Ack
  int units = -1;             // Ack: the units the page decodes (1 H.264, 2 JPEG); -1 unchanged
  int rgba = -1;              // Ack: 1 pictures as RGBA (no shader in the page), 0 not; -1 unchanged
};

struct ParsedPageMessage {
  std::optional<PageMessage> message;
  std::uint64_t id = 0;  // the request id when it could be read, for the error reply
  std::string error;
};

ParsedPageMessage ParsePageMessage(std::string_view text);

}  // namespace corvane::host
