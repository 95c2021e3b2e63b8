// The small in-house object model that controls are built on and that a container (the host)
// uses to create and drive them.
//
// A container creates a control from a module (a shared library) like this, on its UI thread:
//
//   auto getClassObject = reinterpret_cast<DllGetClassObjectFn>(dlsym(module, "DllGetClassObject"));
//   ComPtr<IClassFactory> factory;
//   getClassObject(clsid, IClassFactory::iid, factory.put_void());
//   ComPtr<IOleObject> ole;
//   factory->CreateInstance(nullptr, IOleObject::iid, ole.put_void());
//   ole->SetClientSite(site);                       // site: the container's IOleClientSite;
//                                                   // it also answers IPageScript (below)
//   HWND window = nullptr;
//   ole->DoVerb(OLEIVERB_INPLACEACTIVATE, site, backend, &window);  // creates the window here
//   ComPtr<IDispatch> disp;
//   ole->QueryInterface(IDispatch::iid, disp.put_void());
//   for (const MethodInfo& m : disp->Methods()) { ... }  // names, DISPIDs, parameter types
//   DISPID id;
//   disp->GetIDsOfNames("Connect", &id);
//   std::vector<Variant> args{Variant::String("127.0.0.1"), Variant::UI2(554), Variant::I2(1),
//                             Variant::String("user"), Variant::String("pwd")};
//   Variant result;
//   HRESULT hr = disp->Invoke(id, args, &result, &badArg);   // args in declaration order
//   ...
//   ole->Close(OLECLOSE_NOSAVE);                    // stops everything, destroys the window
//   ole->SetClientSite(nullptr);
//   // release every pointer; the module may be unloaded when DllCanUnloadNow says S_OK
//
// All calls on a control happen on the thread that created it. Arguments of Invoke are given
// FIRST PARAMETER FIRST (not reversed as in some dispatch conventions). Each argument is
// converted to the declared parameter type by CoerceArgument (dispatch_args.h); strings are
// UTF-8.
#pragma once

#include "platform/win_types.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

class WindowBackend;

// ---------------------------------------------------------------------------------------------
// Identifiers

struct GUID {
  std::uint32_t data1 = 0;
  std::uint16_t data2 = 0;
  std::uint16_t data3 = 0;
  std::uint8_t data4[8] = {};
  friend bool operator==(const GUID&, const GUID&) = default;
};
using IID = GUID;
using CLSID = GUID;
using CATID = GUID;

// Reads "{FE4F5263-11D5-4724-95BA-A978983B6369}" (braces required, hex digits of either case).
std::optional<GUID> ParseGuid(std::string_view text);
// Formats with braces and upper-case digits, as the registry keys use it.
std::string FormatGuid(const GUID& guid);

constexpr GUID MakeGuid(std::uint32_t d1, std::uint16_t d2, std::uint16_t d3, std::uint8_t a,
                        std::uint8_t b, std::uint8_t c, std::uint8_t d, std::uint8_t e,
                        std::uint8_t f, std::uint8_t g, std::uint8_t h) {
  return GUID{d1, d2, d3, {a, b, c, d, e, f, g, h}};
}

constexpr GUID GUID_NULL{};

// ---------------------------------------------------------------------------------------------
// Results

using HRESULT = std::int32_t;
constexpr HRESULT MakeHresult(std::uint32_t v) { return static_cast<HRESULT>(v); }
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = MakeHresult(0x80004001u);
constexpr HRESULT E_NOINTERFACE = MakeHresult(0x80004002u);
constexpr HRESULT E_POINTER = MakeHresult(0x80004003u);
constexpr HRESULT E_FAIL = MakeHresult(0x80004005u);
constexpr HRESULT E_UNEXPECTED = MakeHresult(0x8000FFFFu);
constexpr HRESULT E_OUTOFMEMORY = MakeHresult(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = MakeHresult(0x80070057u);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = MakeHresult(0x80020003u);
constexpr HRESULT DISP_E_TYPEMISMATCH = MakeHresult(0x80020005u);
constexpr HRESULT DISP_E_UNKNOWNNAME = MakeHresult(0x80020006u);
constexpr HRESULT DISP_E_OVERFLOW = MakeHresult(0x8002000Au);
constexpr HRESULT DISP_E_BADPARAMCOUNT = MakeHresult(0x8002000Eu);
constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHresult(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeHresult(0x80040111u);
constexpr HRESULT SELFREG_E_TYPELIB = MakeHresult(0x80040200u);
constexpr HRESULT SELFREG_E_CLASS = MakeHresult(0x80040201u);
constexpr HRESULT OLEOBJ_E_NOVERBS = MakeHresult(0x80040180u);
constexpr HRESULT OLEOBJ_S_INVALIDVERB = MakeHresult(0x00040181u);
constexpr HRESULT OLE_E_NOT_INPLACEACTIVE = MakeHresult(0x80040010u);

using ULONG = std::uint32_t;

// ---------------------------------------------------------------------------------------------
// Interfaces. Each declares its identifier as `iid`.

class IUnknown {
 public:
  static constexpr IID iid = MakeGuid(0x00000000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00,
                                      0x00, 0x00, 0x46);
  // *out receives the interface with one reference added, or null with E_NOINTERFACE.
  virtual HRESULT QueryInterface(const IID& iid, void** out) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};

// Holds one reference. Not thread-safe by itself (objects live on one thread).
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Takes over a reference the caller already holds.
  static ComPtr Attach(T* p) {
    ComPtr c;
    c.p_ = p;
    return c;
  }
  // Adds a reference of its own.
  static ComPtr Share(T* p) {
    if (p) p->AddRef();
    return Attach(p);
  }
  ComPtr(const ComPtr& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ComPtr& operator=(ComPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~ComPtr() { reset(); }

  void reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T* detach() { return std::exchange(p_, nullptr); }
  // For out-parameters: releases what is held and gives the slot.
  T** put() {
    reset();
    return &p_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }

  template <class U>
  ComPtr<U> As() const {
    ComPtr<U> out;
    if (p_) p_->QueryInterface(U::iid, out.put_void());
    return out;
  }

 private:
  T* p_ = nullptr;
};

class IClassFactory : public IUnknown {
 public:
  static constexpr IID iid = MakeGuid(0x00000001, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00,
                                      0x00, 0x00, 0x46);
  // outer must be null (no aggregation: CLASS_E_NOAGGREGATION).
  virtual HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** out) = 0;
  virtual HRESULT LockServer(BOOL lock) = 0;

 protected:
  ~IClassFactory() = default;
};

// Entry points of a module (looked up with dlsym).
using DllGetClassObjectFn = HRESULT (*)(const CLSID& clsid, const IID& iid, void** out);
using DllCanUnloadNowFn = HRESULT (*)();
using DllRegisterServerFn = HRESULT (*)();
using DllUnregisterServerFn = HRESULT (*)();

// ---------------------------------------------------------------------------------------------
// Variants

enum VARTYPE : std::uint16_t {
  VT_EMPTY = 0,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R8 = 5,    // accepted as an argument (page numbers); converted to the declared type
  VT_BSTR = 8,  // UTF-8 here
  VT_BOOL = 11,
  VT_UI2 = 18,
  VT_UI4 = 19,
};

using VARIANT_BOOL = std::int16_t;
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// A typed value. Integers of every type are held in `integer` (sign-extended or zero-extended),
// VT_BOOL as VARIANT_TRUE / VARIANT_FALSE, VT_R8 in `real`, VT_BSTR in `text` (UTF-8).
struct Variant {
  VARTYPE vt = VT_EMPTY;
  std::int64_t integer = 0;
  double real = 0.0;
  std::string text;

  static Variant Empty() { return {}; }
  static Variant I2(std::int16_t v) { return Int(VT_I2, v); }
  static Variant I4(std::int32_t v) { return Int(VT_I4, v); }
  static Variant UI2(std::uint16_t v) { return Int(VT_UI2, v); }
  static Variant UI4(std::uint32_t v) { return Int(VT_UI4, v); }
  static Variant Bool(bool v) { return Int(VT_BOOL, v ? VARIANT_TRUE : VARIANT_FALSE); }
  static Variant R8(double v) {
    Variant x;
    x.vt = VT_R8;
    x.real = v;
    return x;
  }
  static Variant String(std::string v) {
    Variant x;
    x.vt = VT_BSTR;
    x.text = std::move(v);
    return x;
  }

  bool boolValue() const { return vt == VT_BOOL && integer != 0; }
  friend bool operator==(const Variant&, const Variant&) = default;

 private:
  static Variant Int(VARTYPE t, std::int64_t v) {
    Variant x;
    x.vt = t;
    x.integer = v;
    return x;
  }
};

// ---------------------------------------------------------------------------------------------
// Dispatch

using DISPID = std::int32_t;
constexpr DISPID DISPID_UNKNOWN = -1;
constexpr DISPID DISPID_ABOUTBOX = -552;

struct ParamInfo {
  std::string_view name;  // may be empty (a parameter the type description leaves unnamed)
  VARTYPE type;
};

// One method of a dispatch interface. result VT_EMPTY: the method returns nothing.
struct MethodInfo {
  std::string_view name;
  DISPID dispid;
  std::span<const ParamInfo> params;
  VARTYPE result;
};

class IDispatch : public IUnknown {
 public:
  static constexpr IID iid = MakeGuid(0x00020400, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00,
                                      0x00, 0x00, 0x46);
  // The method table, valid as long as the object. Readable at any time (before a window
  // exists and after Close too); the host builds the page binding from it.
  virtual std::span<const MethodInfo> Methods() = 0;
  // Exact (case-sensitive) name. DISP_E_UNKNOWNNAME when there is none.
  virtual HRESULT GetIDsOfNames(std::string_view name, DISPID* id) = 0;
  // args: first parameter first. result (may be null) receives the method's result converted
  // to its declared type (BOOL results as VT_BOOL -1/0). Errors: DISP_E_MEMBERNOTFOUND,
  // DISP_E_BADPARAMCOUNT, DISP_E_TYPEMISMATCH / DISP_E_OVERFLOW with *argError (may be null) =
  // index of the offending argument (first parameter = 0). A failed call has no effect.
  virtual HRESULT Invoke(DISPID id, std::span<const Variant> args, Variant* result,
                         unsigned* argError) = 0;

 protected:
  ~IDispatch() = default;
};

// ---------------------------------------------------------------------------------------------
// Object safety

constexpr DWORD INTERFACESAFE_FOR_UNTRUSTED_CALLER = 1;
constexpr DWORD INTERFACESAFE_FOR_UNTRUSTED_DATA = 2;

class IObjectSafety : public IUnknown {
 public:
  static constexpr IID iid = MakeGuid(0xCB5BDC81, 0x93C1, 0x11CF, 0x8F, 0x20, 0x00, 0x80, 0x5F,
                                      0x2C, 0xD0, 0x64);
  virtual HRESULT GetInterfaceSafetyOptions(const IID& iid, DWORD* supported, DWORD* enabled) = 0;
  virtual HRESULT SetInterfaceSafetyOptions(const IID& iid, DWORD optionSetMask,
                                            DWORD enabledOptions) = 0;

 protected:
  ~IObjectSafety() = default;
};

// ---------------------------------------------------------------------------------------------
// Embedding: the container's site and the control's OLE-object face

// The page's script, as the control reaches it: the container's client site answers this
// interface when its control sits in a page. Calls the named global function of the page with
// string arguments (first argument first); the result is not awaited. A page without such a
// function sees nothing happen.
class IPageScript : public IUnknown {
 public:
  static constexpr IID iid = MakeGuid(0x6F2B39A4, 0x1C57, 0x4E0B, 0x9A, 0x61, 0x3D, 0x2E, 0x77,
                                      0x90, 0x15, 0xC8);
  virtual HRESULT CallPageScript(std::string_view name, std::span<const std::string> args) = 0;

 protected:
  ~IPageScript() = default;
};

class IOleClientSite : public IUnknown {
 public:
  static constexpr IID iid = MakeGuid(0x00000118, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00,
                                      0x00, 0x00, 0x46);

 protected:
  ~IOleClientSite() = default;
};

constexpr long OLEIVERB_PRIMARY = 0;
constexpr long OLEIVERB_SHOW = -1;
constexpr long OLEIVERB_UIACTIVATE = -4;
constexpr long OLEIVERB_INPLACEACTIVATE = -5;
constexpr long OLEIVERB_PROPERTIES = -7;

constexpr DWORD OLECLOSE_SAVEIFDIRTY = 0;
constexpr DWORD OLECLOSE_NOSAVE = 1;
constexpr DWORD OLECLOSE_PROMPTSAVE = 2;

class IOleObject : public IUnknown {
 public:
  static constexpr IID iid = MakeGuid(0x00000112, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00,
                                      0x00, 0x00, 0x46);
  // Before activation. The object keeps a reference until SetClientSite(nullptr).
  virtual HRESULT SetClientSite(IOleClientSite* site) = 0;
  virtual HRESULT GetClientSite(IOleClientSite** site) = 0;
  // OLEIVERB_INPLACEACTIVATE / SHOW / PRIMARY / UIACTIVATE: creates the control's window on the
  // calling thread with the given backend (once; later calls return the same window) and
  // receives WM_CREATE before this returns; *window (may be null) gets its handle.
  // OLEIVERB_PROPERTIES: shows the property page through the window's backend (or `backend`
  // when no window exists yet). Other verbs: OLEOBJ_S_INVALIDVERB.
  virtual HRESULT DoVerb(long verb, IOleClientSite* activeSite, WindowBackend* backend,
                         HWND* window) = 0;
  // Stops the control and destroys its window (WM_DESTROY). The object stays usable: methods
  // then behave as before activation.
  virtual HRESULT Close(DWORD saveOption) = 0;

 protected:
  ~IOleObject() = default;
};

// ---------------------------------------------------------------------------------------------
// Reference counting helper for implementations: a counted object that deletes itself.

class RefCount {
 public:
  ULONG Add() { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
  // True when this was the last reference.
  bool Drop(ULONG* left) {
    const ULONG n = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left) *left = n;
    return n == 0;
  }

 private:
  std::atomic<ULONG> count_{1};
};

}  // namespace platform
