// Dispatch arguments as a page may send them: any value of any kind converted to every
// parameter type (as late binding converts them: numbers rounded, empty as 0/FALSE/""), and
// whole argument lists against the widest method shapes. Conversion either
// fails with an error and writes nothing, or gives a value of the declared type within range.
#include "platform/dispatch_args.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace platform;

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

constexpr VARTYPE kTypes[] = {VT_EMPTY, VT_I2, VT_I4, VT_R8, VT_BSTR, VT_BOOL, VT_UI2, VT_UI4};

// Reads one variant: a kind byte, then an 8-byte number or a length-prefixed string.
bool ReadVariant(const std::uint8_t*& p, const std::uint8_t* end, Variant* out) {
  if (p == end) return false;
  const VARTYPE vt = kTypes[*p++ % std::size(kTypes)];
  if (vt == VT_BSTR) {
    if (end - p < 2) return false;
    std::size_t n = static_cast<std::size_t>(p[0]) | (static_cast<std::size_t>(p[1] & 0x1F) << 8);
    p += 2;
    n = std::min<std::size_t>(n, static_cast<std::size_t>(end - p));
    *out = Variant::String(std::string(reinterpret_cast<const char*>(p), n));
    p += n;
    return true;
  }
  std::uint64_t bits = 0;
  const std::size_t n = std::min<std::size_t>(8, static_cast<std::size_t>(end - p));
  std::memcpy(&bits, p, n);
  p += n;
  Variant v;
  v.vt = vt;
  if (vt == VT_R8) {
    std::memcpy(&v.real, &bits, sizeof v.real);
  } else {
    v.integer = static_cast<std::int64_t>(bits);
  }
  *out = v;
  return true;
}

void CheckConverted(const Variant& v, VARTYPE type) {
  Check(v.vt == type);
  switch (type) {
    case VT_I2: Check(v.integer >= -32768 && v.integer <= 32767); break;
    case VT_I4: Check(v.integer >= INT32_MIN && v.integer <= INT32_MAX); break;
    case VT_UI2: Check(v.integer >= 0 && v.integer <= 65535); break;
    case VT_UI4: Check(v.integer >= 0 && v.integer <= UINT32_MAX); break;
    case VT_BOOL: Check(v.integer == VARIANT_TRUE || v.integer == VARIANT_FALSE); break;
    case VT_BSTR:
      Check(v.text.size() <= kMaxDispatchStringBytes && IsValidUtf8(v.text) &&
            v.text.find('\0') == std::string::npos);
      break;
    default: Check(false);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::uint8_t* p = data;
  const std::uint8_t* end = data + size;
  std::vector<Variant> args;
  Variant v;
  while (args.size() < kMaxDispatchArguments + 2 && ReadVariant(p, end, &v)) args.push_back(v);

  for (const Variant& arg : args) {
    for (VARTYPE type : kTypes) {
      Variant out = Variant::String("sentinel");
      const HRESULT hr = CoerceArgument(arg, type, &out);
      if (SUCCEEDED(hr)) {
        CheckConverted(out, type);
        // A number given for an integer parameter is rounded to the nearest whole number.
        if (arg.vt == VT_R8 && type != VT_BOOL && type != VT_BSTR) {
          const double off = static_cast<double>(out.integer) - arg.real;
          Check(off >= -0.5 && off <= 0.5);
        }
        if (arg.vt == VT_EMPTY) Check(out.integer == 0 && out.text.empty());
      } else {
        Check(out == Variant::String("sentinel"));
      }
    }
  }

  // Whole calls shaped like the widest methods (seven parameters, strings first).
  static constexpr ParamInfo kPtzInfo[] = {{"a", VT_BSTR}, {"p", VT_I4}, {"d", VT_I4}, {"b", VT_I4},
                                           {"db", VT_I4},  {"pb", VT_I4}, {"sb", VT_I4}};
  static constexpr ParamInfo kConnect[] = {
      {"address", VT_BSTR}, {"port", VT_UI2}, {"method", VT_I2}, {"user", VT_BSTR}, {"pwd", VT_BSTR}};
  for (std::span<const ParamInfo> params : {std::span<const ParamInfo>(kPtzInfo),
                                            std::span<const ParamInfo>(kConnect)}) {
    std::vector<Variant> out;
    unsigned bad = 1000;
    const HRESULT hr = CoerceArguments(params, args, out, &bad);
    if (SUCCEEDED(hr)) {
      Check(out.size() == params.size());
      for (std::size_t i = 0; i < out.size(); ++i) CheckConverted(out[i], params[i].type);
    } else {
      Check(out.empty());
      Check(hr == DISP_E_BADPARAMCOUNT || bad < args.size());
    }
  }
  return 0;
}
