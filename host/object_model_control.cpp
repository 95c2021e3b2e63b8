/*
 * Wraps an object-model control activated in place for one page. Activate wires a control site and
 * a PageBackend to the object, activates it and caches its method list for the page. Call resolves
 * a method by name and converts page values to variants and back. Input and Command become window
 * messages dispatched at once, and Close tears the object down. Every entry point checks closed_,
 * so after Close calls do nothing or report an error.
 */
#include "object_model_control.h"

#include "platform/clock.h"
#include "platform/dispatch_args.h"
#include "platform/messages.h"

namespace corvane::host {
namespace {

using namespace platform;

// Only bool, double and string carry over; any other page value becomes an empty variant.
Variant ToVariant(const PageValue& value) {
  if (const auto* b = std::get_if<bool>(&value)) return Variant::Bool(*b);
  if (const auto* d = std::get_if<double>(&value)) return Variant::R8(*d);
  if (const auto* s = std::get_if<std::string>(&value)) return Variant::String(*s);
  return Variant::Empty();
}

// Each integer variant type becomes a double, since the page has no integer type; unlisted types
// become monostate.
PageValue FromVariant(const Variant& v) {
  switch (v.vt) {
    case VT_BOOL: return v.integer != 0;
    case VT_I2: case VT_I4: case VT_UI2: case VT_UI4: return static_cast<double>(v.integer);
    case VT_R8: return v.real;
    case VT_BSTR: return v.text;
    default: return std::monostate{};
  }
}

// argError is zero-based and shown one-based: argError 0 for "Play" reads "argument 1 of Play".
// Without method info every failure reads as an unknown method. The type name is empty when
// argError lies past the declared parameters.
std::string CallError(HRESULT hr, std::string_view method, const MethodInfo* info,
                      std::size_t argCount, unsigned argError) {
  const std::string name(method);
  if (hr == DISP_E_UNKNOWNNAME || hr == DISP_E_MEMBERNOTFOUND || !info) {
    return "unknown method " + name;
  }
  if (hr == DISP_E_BADPARAMCOUNT) {
    return name + " takes " + std::to_string(info->params.size()) + " argument(s), not " +
           std::to_string(argCount);
  }
  const std::string which = "argument " + std::to_string(argError + 1) + " of " + name;
  const std::string type = argError < info->params.size()
                               ? std::string(VarTypeName(info->params[argError].type)) : "";
  if (hr == DISP_E_TYPEMISMATCH) return which + " is not a valid " + type;
  if (hr == DISP_E_OVERFLOW) return which + " is out of range for " + type;
  return name + " failed";
}

UINT MouseMessage(const InputEvent& e) {
  switch (e.kind) {
    // Button 2 maps to the right button and any other to the left; Input drops button 1 before
    // this.
    case InputKind::MouseDown: return e.button == 2 ? WM_RBUTTONDOWN : WM_LBUTTONDOWN;
    case InputKind::MouseUp: return e.button == 2 ? WM_RBUTTONUP : WM_LBUTTONUP;
    case InputKind::Wheel: return WM_MOUSEWHEEL;
    default: return WM_MOUSEMOVE;
  }
}

}  // namespace

std::unique_ptr<ObjectModelControl> ObjectModelControl::Activate(
    ComPtr<IOleObject> ole, std::uint32_t control, std::shared_ptr<PageOutbox> outbox,
    SIZE size, std::string* error) {
  // The constructor is private, so make_unique cannot be used.
  std::unique_ptr<ObjectModelControl> self(new ObjectModelControl());
  self->ole_ = std::move(ole);
  self->dispatch_ = self->ole_.As<IDispatch>();
  // Returning null destroys self, and the destructor's Close releases the object.
  if (!self->dispatch_) {
    *error = "the object has no dispatch interface";
    return nullptr;
  }
  self->site_ = ControlSite::Create(control, outbox);
  self->backend_ = std::make_shared<PageBackend>(control, std::move(outbox), size);
  // The site is set before DoVerb activates the object; DoVerb writes window_.
  self->ole_->SetClientSite(self->site_.get());
  const HRESULT hr = self->ole_->DoVerb(OLEIVERB_INPLACEACTIVATE, self->site_.get(),
                                        self->backend_.get(), &self->window_);
  if (FAILED(hr) || !self->window_) {
    *error = "the control could not be activated";
    // Close detaches the site and releases what was made so far.
    self->Close();
    return nullptr;
  }
  // The method list is built once, after activation: names, dispids, parameter type names and
  // result type name.
  for (const MethodInfo& m : self->dispatch_->Methods()) {
    PageMethod method{std::string(m.name), m.dispid, {}, std::string(VarTypeName(m.result))};
    for (const ParamInfo& p : m.params) method.params.emplace_back(VarTypeName(p.type));
    self->methods_.push_back(std::move(method));
  }
  // The first paint, as a window shows itself when it appears.
  self->backend_->Invalidate(true);
  return self;
}

ObjectModelControl::~ObjectModelControl() { Close(); }

CallOutcome ObjectModelControl::Call(std::string_view method, const std::vector<PageValue>& args) {
  CallOutcome outcome;
  if (closed_) {
    outcome.error = "control closed";
    return outcome;
  }
  // info serves only the error text; the dispid comes from GetIDsOfNames.
  const MethodInfo* info = FindMethodByName(dispatch_->Methods(), method);
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = dispatch_->GetIDsOfNames(method, &id);
  if (SUCCEEDED(hr)) {
    std::vector<Variant> variants;
    variants.reserve(args.size());
    for (const auto& arg : args) variants.push_back(ToVariant(arg));
    Variant result;
    unsigned argError = 0;
    hr = dispatch_->Invoke(id, variants, &result, &argError);
    if (SUCCEEDED(hr)) {
      outcome.ok = true;
      outcome.value = FromVariant(result);
      return outcome;
    }
    outcome.error = CallError(hr, method, info, args.size(), argError);
    return outcome;
  }
  // A name GetIDsOfNames rejects is reported as an unknown method, whatever the result code.
  outcome.error = CallError(hr, method, nullptr, args.size(), 0);
  return outcome;
}

// Page input and menu choices reach the window procedure at once, in the order the page's
// messages arrive: a call the page makes after a click must see what the click did, so the
// click cannot wait in the window's queue behind the call.
void ObjectModelControl::Deliver(UINT message, WPARAM wParam, LPARAM lParam) {
  const MSG msg{window_, message, wParam, lParam, GetTickCount()};
  DispatchMessage(&msg);
}

void ObjectModelControl::Input(const InputEvent& e) {
  if (closed_ || !window_) return;
  // The middle button means nothing to the control (and must not act as the left one).
  if ((e.kind == InputKind::MouseDown || e.kind == InputKind::MouseUp) && e.button == 1) return;
  // Only the low 16 bits of the key state go into wParam.
  WPARAM keys = e.keys & 0xFFFF;
  if (e.kind == InputKind::Wheel) {
    // The delta is cut to a signed 16-bit value in the high word: a delta of -120 puts 0xFF88
    // there.
    keys |= static_cast<WPARAM>(static_cast<std::uint16_t>(static_cast<std::int16_t>(e.delta))) << 16;
  }
  // x and y become the low and high words of lParam.
  Deliver(MouseMessage(e), keys, MAKELPARAM(static_cast<unsigned>(e.x), static_cast<unsigned>(e.y)));
}

void ObjectModelControl::Command(std::uint32_t id) {
  // Only an enabled item of the menu the control opened can be chosen, once.
  if (closed_ || !window_ || !backend_->TakeMenuCommand(id)) return;
  Deliver(WM_COMMAND, id, 0);
}

void ObjectModelControl::Resize(int width, int height) {
  if (closed_ || !window_) return;
  // The new size goes to the backend only; no window message is sent.
  backend_->Resize(platform::SIZE{width, height});
}

bool ObjectModelControl::Verb(std::string_view verb) {
  // Only "properties" is accepted; true once DoVerb is issued, whatever it returns.
  if (closed_ || verb != "properties") return false;
  ole_->DoVerb(OLEIVERB_PROPERTIES, site_.get(), backend_.get(), nullptr);
  return true;
}

void ObjectModelControl::PictureAcknowledged(std::uint32_t seq) {
  // backend_ is null after Close, so late acknowledgements are ignored.
  if (backend_) backend_->PictureAcknowledged(seq);
}

void ObjectModelControl::WritePictureStats(JsonWriter& w) {
  // After Close the stats are written as null.
  if (backend_) backend_->WritePictureStats(w);
  else w.Null();
}

void ObjectModelControl::Close() {
  // Runs once: the destructor calls Close again.
  if (closed_) return;
  closed_ = true;
  if (ole_) {
    // The object is closed without saving and its site detached before the references are
    // released.
    ole_->Close(OLECLOSE_NOSAVE);
    ole_->SetClientSite(nullptr);
  }
  dispatch_.reset();
  ole_.reset();
  site_.reset();
  window_ = nullptr;
  // Close has stopped the live view: nothing uses the backend any more.
  backend_.reset();
}

}  // namespace corvane::host
