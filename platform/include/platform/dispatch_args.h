// Conversion of dispatch arguments to the declared parameter types, and method-table lookups.
// Every argument that arrives from a page passes through here before a handler sees it, so a
// handler receives exactly its declared types and bounded, valid UTF-8 strings without NUL.
//
//   std::vector<Variant> converted;
//   unsigned bad = 0;
//   HRESULT hr = CoerceArguments(method.params, args, converted, &bad);
//   if (FAILED(hr)) return hr;   // nothing happened; `bad` names the argument
#pragma once

#include "platform/object_model.h"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Longest string argument accepted (bytes of UTF-8). Addresses, credentials and masks are far
// shorter; anything longer is refused rather than cut.
constexpr std::size_t kMaxDispatchStringBytes = 4096;
// Most arguments a call may carry (the widest method has seven).
constexpr std::size_t kMaxDispatchArguments = 16;

// Converts one value to `type` as late binding does (the page's values are untyped):
//  - integers (VT_I2, VT_I4, VT_UI2, VT_UI4) from any integer, VT_BOOL (as -1/0), VT_R8, or a
//    VT_BSTR holding a decimal number (surrounding blanks, sign, fraction, exponent); a fraction
//    is rounded to the nearest whole number, halves to the even one (2.5 -> 2, 3.5 -> 4); a
//    value outside the type's range, infinite or NaN gives DISP_E_OVERFLOW;
//  - VT_BOOL from VT_BOOL, any number (non-zero is true), the strings "true"/"false" (any
//    case) and decimal numbers;
//  - VT_BSTR from VT_BSTR (valid UTF-8, no NUL, at most kMaxDispatchStringBytes: else
//    DISP_E_TYPEMISMATCH / DISP_E_OVERFLOW), from an integer or VT_BOOL (decimal text, -1/0)
//    or from a finite VT_R8 (decimal text, 15 significant digits: 1234 -> "1234",
//    0.5 -> "0.5", 1e20 -> "1E+20");
//  - VT_EMPTY (a value the page left undefined or null) to 0, FALSE or "".
// Anything else is DISP_E_TYPEMISMATCH. out is written only on success.
HRESULT CoerceArgument(const Variant& in, VARTYPE type, Variant* out);

// Converts a whole argument list (first parameter first). DISP_E_BADPARAMCOUNT when the count
// differs; otherwise the first failing argument's error with *argError = its index.
HRESULT CoerceArguments(std::span<const ParamInfo> params, std::span<const Variant> args,
                        std::vector<Variant>& out, unsigned* argError);

// Looks a method up by name (without regard to case) or by DISPID; null when there is none.
const MethodInfo* FindMethodByName(std::span<const MethodInfo> table, std::string_view name);
const MethodInfo* FindMethodById(std::span<const MethodInfo> table, DISPID id);

// True when text is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool IsValidUtf8(std::string_view text);

// A method as a declaration: "BOOL Connect(BSTR address, unsigned short port, ...)"; unnamed
// parameters are shown by type only. For documentation and error texts.
std::string FormatMethodSignature(const MethodInfo& method);

// Name of a variant type as the page binding and documentation spell it ("short", "long",
// "unsigned short", "unsigned long", "BOOL", "BSTR", "double", "void").
std::string_view VarTypeName(VARTYPE type);

}  // namespace platform
