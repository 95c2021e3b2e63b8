/*
 * Parses one text message from a page into a PageMessage, checking every member's type and range
 * so later code gets only valid values. ParsePageMessage parses the JSON under byte limits and
 * reads the optional id, "n" and "after" numbers. ReadOp then dispatches on "op" to read the
 * members that op needs. Fields reads single members and writes the first failure into the shared
 * error string. The id is copied into the result before anything else is read, so a message that
 * fails later can still be answered by id.
 */
#include "page_message.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

namespace corvane::host {
namespace {

// Holds references to the object and to the result's error string. Every failed check sets the
// error and returns false, so callers chain checks with && and stop at the first bad member.
struct Fields {
  const JsonValue& object;
  std::string& error;

  bool Missing(std::string_view key) {
    error = "missing or malformed \"" + std::string(key) + "\"";
    return false;
  }
  // A whole number in [min, max]; absent members keep `out` when optional.
  template <typename T>
  bool Integer(std::string_view key, T& out, double min, double max, bool required) {
    const JsonValue* v = object.Find(key);
    if (!v) return !required || Missing(key);
    // A fraction or an out-of-range value fails: 2.5 or -1 against a range of 0..2. The cast runs
    // only after these checks, so T must hold every value in [min, max].
    if (v->kind != JsonValue::Kind::Number || std::trunc(v->number) != v->number ||
        v->number < min || v->number > max) {
      return Missing(key);
    }
    out = static_cast<T>(v->number);
    return true;
  }
  bool Text(std::string_view key, std::string& out, bool required) {
    const JsonValue* v = object.Find(key);
    if (!v) return !required || Missing(key);
    if (v->kind != JsonValue::Kind::String) return Missing(key);
    out = v->text;
    return true;
  }
};

constexpr double kMaxId = 9007199254740991.0;  // largest integer a page's number holds exactly
constexpr double kMaxU32 = std::numeric_limits<std::uint32_t>::max();

// Absent "args" means no arguments. The count is checked before any element is read, and each
// element maps to the PageValue of its JSON kind; objects and nested arrays are refused.
bool ReadArguments(const JsonValue& object, PageMessage& m, std::string& error) {
  const JsonValue* args = object.Find("args");
  if (!args) return true;
  if (args->kind != JsonValue::Kind::Array) return error = "\"args\" must be an array", false;
  if (args->items.size() > kMaxArguments) return error = "too many arguments", false;
  for (const JsonValue& item : args->items) {
    switch (item.kind) {
      case JsonValue::Kind::Null: m.args.emplace_back(std::monostate{}); break;
      case JsonValue::Kind::Bool: m.args.emplace_back(item.boolean); break;
      case JsonValue::Kind::Number: m.args.emplace_back(item.number); break;
      case JsonValue::Kind::String:
        // The parser lets strings grow to four times kMaxArgumentBytes, so an over-long argument
        // reaches here and gets this error instead of a parse failure.
        if (item.text.size() > kMaxArgumentBytes) return error = "string argument too long", false;
        m.args.emplace_back(item.text);
        break;
      default: return error = "arguments must be strings, numbers, booleans or null", false;
    }
  }
  return true;
}

bool ReadInput(Fields& f, PageMessage& m) {
  std::string event;
  if (!f.Text("event", event, true)) return false;
  // Event names must match exactly; any other name fails before the coordinates are read.
  if (event == "mousedown") m.input.kind = InputKind::MouseDown;
  else if (event == "mousemove") m.input.kind = InputKind::MouseMove;
  else if (event == "mouseup") m.input.kind = InputKind::MouseUp;
  else if (event == "wheel") m.input.kind = InputKind::Wheel;
  else return f.error = "unknown input event", false;
  // x and y are required within plus or minus kMaxCanvasSide. button, keys and delta are optional
  // and, when absent, keep the values the message started with.
  return f.Integer("button", m.input.button, 0, 2, false) &&
         f.Integer("x", m.input.x, -kMaxCanvasSide, kMaxCanvasSide, true) &&
         f.Integer("y", m.input.y, -kMaxCanvasSide, kMaxCanvasSide, true) &&
         f.Integer("keys", m.input.keys, 0, 0xFFFF, false) &&
         f.Integer("delta", m.input.delta, -32768, 32767, false);
}

bool ReadOp(Fields& f, PageMessage& m) {
  std::string op;
  if (!f.Text("op", op, true)) return false;
  static constexpr std::string_view kOps[] = {"open", "create", "call", "input", "command", "resize",
                                              "verb", "ack", "stats", "destroy"};
  // An unknown op is reported before any other member is checked, so it wins over a missing field.
  if (std::find(std::begin(kOps), std::end(kOps), op) == std::end(kOps)) {
    return f.error = "unknown op", false;
  }
  // The page id is optional, up to 64 bytes.
  if (!f.Text("page", m.page, false)) return false;
  if (m.page.size() > 64) return f.error = "page id too long", false;
  if (op == "open") {
    m.op = PageOp::Open;
    return true;
  }
  if (op == "create") {
    m.op = PageOp::Create;
    if (!f.Text("class", m.className, true)) return false;
    if (m.className.size() > 256) return f.error = "class name too long", false;
    return f.Integer("width", m.width, 0, kMaxCanvasSide, false) &&
           f.Integer("height", m.height, 0, kMaxCanvasSide, false);
  }
  // Every op other than open and create needs "ctl" of at least 1, so control 0 can never be
  // addressed.
  if (!f.Integer("ctl", m.control, 1, kMaxU32, true)) return false;
  if (op == "call") {
    m.op = PageOp::Call;
    if (!f.Text("method", m.method, true)) return false;
    if (m.method.size() > 64) return f.error = "method name too long", false;
    return ReadArguments(f.object, m, f.error);
  }
  if (op == "input") return m.op = PageOp::Input, ReadInput(f, m);
  if (op == "command") return m.op = PageOp::Command, f.Integer("cmd", m.command, 0, 0xFFFF, true);
  if (op == "resize") {
    m.op = PageOp::Resize;
    return f.Integer("width", m.width, 0, kMaxCanvasSide, true) &&
           f.Integer("height", m.height, 0, kMaxCanvasSide, true);
  }
  if (op == "verb") {
    m.op = PageOp::Verb;
    if (!f.Text("verb", m.verb, true)) return false;
    return m.verb.size() <= 64 || (f.error = "verb too long", false);
  }
  if (op == "ack") {
    m.op = PageOp::Ack;
    // seq is required but may be 0; units (0..3) and rgba (0..1) are optional and keep their
    // earlier values when absent.
    return f.Integer("seq", m.seq, 0, kMaxU32, true) && f.Integer("units", m.units, 0, 3, false) &&
           f.Integer("rgba", m.rgba, 0, 1, false);
  }
  if (op == "stats") return m.op = PageOp::Stats, true;
  if (op == "destroy") return m.op = PageOp::Destroy, true;
  // Reached only if kOps gains a name that has no branch above.
  f.error = "unknown op";
  return false;
}

}  // namespace

ParsedPageMessage ParsePageMessage(std::string_view text) {
  ParsedPageMessage result;
  JsonLimits limits;
  limits.maxBytes = kMaxPageMessageBytes;
  // Room above the argument bound so that an over-long argument is answered with its request id.
  limits.maxStringBytes = 4 * kMaxArgumentBytes;
  auto json = ParseJson(text, limits, &result.error);
  // On a parse failure ParseJson has already written its error into result.error.
  if (!json) return result;
  if (json->kind != JsonValue::Kind::Object) {
    result.error = "a message is a JSON object";
    return result;
  }
  PageMessage message;
  Fields fields{*json, result.error};
  // A malformed id fails before result.id is set. A good id is stored before "n" and "after" are
  // read, so their errors are answered with it.
  if (!fields.Integer("id", message.id, 0, kMaxId, false)) return result;
  result.id = message.id;
  if (!fields.Integer("n", message.order, 0, kMaxId, false) ||
      !fields.Integer("after", message.after, 0, kMaxId, false)) {
    return result;
  }
  if (!ReadOp(fields, message)) return result;
  // The message is stored only after every member has passed; on any failure only the error (and
  // perhaps the id) is set.
  result.message = std::move(message);
  return result;
}

}  // namespace corvane::host
