#include "platform/dispatch_args.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace platform {
namespace {

struct Range {
  std::int64_t min;
  std::int64_t max;
};

std::optional<Range> IntegerRange(VARTYPE type) {
  switch (type) {
    case VT_I2: return Range{-32768, 32767};
    case VT_I4: return Range{std::numeric_limits<std::int32_t>::min(),
                             std::numeric_limits<std::int32_t>::max()};
    case VT_UI2: return Range{0, 65535};
    case VT_UI4: return Range{0, std::numeric_limits<std::uint32_t>::max()};
    default: return std::nullopt;
  }
}

bool IsIntegerType(VARTYPE t) { return t == VT_I2 || t == VT_I4 || t == VT_UI2 || t == VT_UI4; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The numeric value of an argument, as late binding reads it: integers and VT_BOOL (-1/0) as
// they are, VT_R8 as it is, VT_BSTR as a decimal number (surrounding blanks, a sign, a fraction,
// an exponent), VT_EMPTY (an argument the page left undefined or null) as 0. Infinite and NaN
// values are out of every range.
enum class NumberResult { Ok, NotANumber, Overflow };

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// [sign] digits [. digits] [e [sign] digits], or [sign] . digits [...]: nothing else (no hex,
// no "inf", no thousands separators, whose meaning depends on the user's locale).
bool IsDecimalNumber(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exponentDigits = 0;
    while (i < s.size() && IsDigit(s[i])) ++i, ++exponentDigits;
    if (exponentDigits == 0) return false;
  }
  return i == s.size();
}

NumberResult RealOf(const Variant& in, double* value) {
  switch (in.vt) {
    case VT_EMPTY:
      *value = 0;
      return NumberResult::Ok;
    case VT_I2:
    case VT_I4:
    case VT_UI2:
    case VT_UI4:
    case VT_BOOL:
      *value = static_cast<double>(in.integer);
      return NumberResult::Ok;
    case VT_R8:
      *value = in.real;
      return NumberResult::Ok;
    case VT_BSTR: {
      if (in.text.size() > kMaxDispatchStringBytes) return NumberResult::NotANumber;
      std::string_view s = Trim(in.text);
      if (!IsDecimalNumber(s)) return NumberResult::NotANumber;
      if (s.front() == '+') s.remove_prefix(1);
      double v = 0;
      const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
      if (ec == std::errc::result_out_of_range) {
        // Too large overflows; too small (1e-400) is zero.
        const bool tiny = s.find_first_of("eE") != std::string_view::npos &&
                          s[s.find_first_of("eE") + 1] == '-';
        if (!tiny) return NumberResult::Overflow;
        v = 0;
      } else if (ec != std::errc() || end != s.data() + s.size()) {
        return NumberResult::NotANumber;
      }
      *value = v;
      return NumberResult::Ok;
    }
    default:
      return NumberResult::NotANumber;
  }
}

HRESULT ToInteger(const Variant& in, VARTYPE type, Variant* out) {
  const Range r = *IntegerRange(type);
  std::int64_t v = 0;
  if (in.vt == VT_I2 || in.vt == VT_I4 || in.vt == VT_UI2 || in.vt == VT_UI4 || in.vt == VT_BOOL) {
    v = in.integer;  // exact, whatever its size
  } else {
    double real = 0;
    switch (RealOf(in, &real)) {
      case NumberResult::NotANumber: return DISP_E_TYPEMISMATCH;
      case NumberResult::Overflow: return DISP_E_OVERFLOW;
      case NumberResult::Ok: break;
    }
    if (!std::isfinite(real)) return DISP_E_OVERFLOW;
    // A fraction is rounded to the nearest whole number, a half to the even one (2.5 gives 2,
    // 3.5 gives 4, -0.5 gives 0), as the automation conversions do.
    const double whole = std::nearbyint(real);  // the default rounding mode: to nearest even
    if (whole < static_cast<double>(r.min) || whole > static_cast<double>(r.max)) {
      return DISP_E_OVERFLOW;
    }
    v = static_cast<std::int64_t>(whole);
  }
  if (v < r.min || v > r.max) return DISP_E_OVERFLOW;
  Variant x;
  x.vt = type;
  x.integer = v;
  *out = std::move(x);
  return S_OK;
}

HRESULT ToBool(const Variant& in, Variant* out) {
  if (in.vt == VT_BSTR) {
    const std::string_view s = Trim(in.text);
    if (EqualsNoCase(s, "true")) {
      *out = Variant::Bool(true);
      return S_OK;
    }
    if (EqualsNoCase(s, "false")) {
      *out = Variant::Bool(false);
      return S_OK;
    }
  }
  double v = 0;
  switch (RealOf(in, &v)) {
    case NumberResult::NotANumber: return DISP_E_TYPEMISMATCH;
    case NumberResult::Overflow: return DISP_E_OVERFLOW;
    case NumberResult::Ok: break;
  }
  *out = Variant::Bool(v != 0);  // NaN is not zero: true
  return S_OK;
}

// A number as decimal text: whole numbers below 10^15 in full, others with 15 significant
// digits ("0.333333333333333", "1E+20"), as the automation conversion of a double writes them.
std::string DecimalText(double v) {
  if (v == 0) return "0";  // also -0
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.15G", v);
  return buffer;
}

HRESULT ToString(const Variant& in, Variant* out) {
  switch (in.vt) {
    case VT_BSTR:
      if (in.text.size() > kMaxDispatchStringBytes) return DISP_E_OVERFLOW;
      if (in.text.find('\0') != std::string::npos || !IsValidUtf8(in.text)) {
        return DISP_E_TYPEMISMATCH;
      }
      *out = in;
      return S_OK;
    case VT_EMPTY:
      *out = Variant::String("");
      return S_OK;
    case VT_I2:
    case VT_I4:
    case VT_UI2:
    case VT_UI4:
    case VT_BOOL:  // -1 or 0
      *out = Variant::String(std::to_string(in.integer));
      return S_OK;
    case VT_R8:
      if (!std::isfinite(in.real)) return DISP_E_TYPEMISMATCH;
      *out = Variant::String(DecimalText(in.real));
      return S_OK;
  }
  return DISP_E_TYPEMISMATCH;
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    int extra = 0;
    std::uint32_t cp = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;  // continuation byte first, overlong 0xC0/0xC1, or beyond 0xF4
    }
    if (n - i <= static_cast<std::size_t>(extra)) return false;
    for (int k = 1; k <= extra; ++k) {
      const unsigned cc = p[i + k];
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000)) return false;  // overlong
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += static_cast<std::size_t>(extra) + 1;
  }
  return true;
}

HRESULT CoerceArgument(const Variant& in, VARTYPE type, Variant* out) {
  if (out == nullptr) return E_POINTER;
  if (IsIntegerType(type)) return ToInteger(in, type, out);
  if (type == VT_BOOL) return ToBool(in, out);
  if (type == VT_BSTR) return ToString(in, out);
  return DISP_E_TYPEMISMATCH;
}

HRESULT CoerceArguments(std::span<const ParamInfo> params, std::span<const Variant> args,
                        std::vector<Variant>& out, unsigned* argError) {
  out.clear();
  if (args.size() != params.size() || args.size() > kMaxDispatchArguments) {
    return DISP_E_BADPARAMCOUNT;
  }
  std::vector<Variant> converted(args.size());
  for (std::size_t i = 0; i < args.size(); ++i) {
    const HRESULT hr = CoerceArgument(args[i], params[i].type, &converted[i]);
    if (FAILED(hr)) {
      if (argError) *argError = static_cast<unsigned>(i);
      return hr;
    }
  }
  out = std::move(converted);
  return S_OK;
}

const MethodInfo* FindMethodByName(std::span<const MethodInfo> table, std::string_view name) {
  // Names are matched without regard to case, as late binding looks them up ("connect" is
  // Connect).
  for (const auto& m : table) {
    if (EqualsNoCase(m.name, name)) return &m;
  }
  return nullptr;
}

const MethodInfo* FindMethodById(std::span<const MethodInfo> table, DISPID id) {
  for (const auto& m : table) {
    if (m.dispid == id) return &m;
  }
  return nullptr;
}

std::string FormatMethodSignature(const MethodInfo& method) {
  std::string out(VarTypeName(method.result));
  out += ' ';
  out += method.name;
  out += '(';
  for (std::size_t i = 0; i < method.params.size(); ++i) {
    if (i) out += ", ";
    out += VarTypeName(method.params[i].type);
    if (!method.params[i].name.empty()) {
      out += ' ';
      out += method.params[i].name;
    }
  }
  out += ')';
  return out;
}

std::string_view VarTypeName(VARTYPE type) {
  switch (type) {
    case VT_EMPTY: return "void";
    case VT_I2: return "short";
    case VT_I4: return "long";
    case VT_R8: return "double";
    case VT_BSTR: return "BSTR";
    case VT_BOOL: return "BOOL";
    case VT_UI2: return "unsigned short";
    case VT_UI4: return "unsigned long";
  }
  return "?";
}

}  // namespace platform
