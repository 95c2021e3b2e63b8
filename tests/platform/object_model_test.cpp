// GUID text, argument conversion of dispatch calls.
#include "platform/dispatch_args.h"
#include "platform/object_model.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(Guid, ParsesAndFormatsRegistryText) {
  const auto g = ParseGuid("{fe4f5263-11D5-4724-95ba-A978983B6369}");
  ASSERT_TRUE(g);
  EXPECT_EQ(*g, MakeGuid(0xFE4F5263, 0x11D5, 0x4724, 0x95, 0xBA, 0xA9, 0x78, 0x98, 0x3B, 0x63, 0x69));
  EXPECT_EQ(FormatGuid(*g), "{FE4F5263-11D5-4724-95BA-A978983B6369}");
  for (const char* bad : {"", "FE4F5263-11D5-4724-95BA-A978983B6369",
                          "{FE4F5263-11D5-4724-95BA-A978983B636}", "{FE4F5263+11D5-4724-95BA-A978983B6369}",
                          "{FE4F5263-11D5-4724-95BA-A978983B636G}", "{FE4F5263-11D5-4724-95BA-A978983B63690}"}) {
    EXPECT_FALSE(ParseGuid(bad)) << bad;
  }
}

namespace {

struct CoerceCase {
  const char* name;
  Variant in;
  VARTYPE type;
  HRESULT expected;
  Variant out;
};

std::string Long(std::size_t n) { return std::string(n, 'a'); }

const CoerceCase kCoerceCases[] = {
    {"I4FromI4", Variant::I4(-5), VT_I4, S_OK, Variant::I4(-5)},
    {"I4FromWholeDouble", Variant::R8(554.0), VT_I4, S_OK, Variant::I4(554)},
    // Fractions round to the nearest whole number, halves to the even one.
    {"I4FromFraction", Variant::R8(1.5), VT_I4, S_OK, Variant::I4(2)},
    {"I4FromHalfDown", Variant::R8(2.5), VT_I4, S_OK, Variant::I4(2)},
    {"I4FromHalfUp", Variant::R8(3.5), VT_I4, S_OK, Variant::I4(4)},
    {"I4FromNegativeHalf", Variant::R8(-2.5), VT_I4, S_OK, Variant::I4(-2)},
    {"I4FromThird", Variant::R8(640.0 / 3), VT_I4, S_OK, Variant::I4(213)},
    {"I4FromTwoThirds", Variant::R8(-2.0 / 3), VT_I4, S_OK, Variant::I4(-1)},
    {"I4RoundsIntoRange", Variant::R8(-2147483648.5), VT_I4, S_OK, Variant::I4(INT32_MIN)},
    {"I4RoundsOutOfRange", Variant::R8(2147483647.5), VT_I4, DISP_E_OVERFLOW, {}},
    {"I4FromNaN", Variant::R8(std::numeric_limits<double>::quiet_NaN()), VT_I4, DISP_E_OVERFLOW, {}},
    {"I4FromInfinity", Variant::R8(-std::numeric_limits<double>::infinity()), VT_I4, DISP_E_OVERFLOW, {}},
    {"I4FromHugeDouble", Variant::R8(1e300), VT_I4, DISP_E_OVERFLOW, {}},
    {"I4FromDecimalText", Variant::String(" -42 "), VT_I4, S_OK, Variant::I4(-42)},
    {"I4FromFractionText", Variant::String("12.5"), VT_I4, S_OK, Variant::I4(12)},
    {"I4FromFractionTextUp", Variant::String(" 13.5"), VT_I4, S_OK, Variant::I4(14)},
    {"I4FromExponentText", Variant::String("+1e3"), VT_I4, S_OK, Variant::I4(1000)},
    {"I4FromPointText", Variant::String("-.5"), VT_I4, S_OK, Variant::I4(0)},
    {"I4FromTinyText", Variant::String("1e-400"), VT_I4, S_OK, Variant::I4(0)},
    {"I4FromHugeExponentText", Variant::String("1e400"), VT_I4, DISP_E_OVERFLOW, {}},
    {"I4FromHexText", Variant::String("0x10"), VT_I4, DISP_E_TYPEMISMATCH, {}},
    {"I4FromInfinityText", Variant::String("Infinity"), VT_I4, DISP_E_TYPEMISMATCH, {}},
    {"I4FromGroupedText", Variant::String("1,000"), VT_I4, DISP_E_TYPEMISMATCH, {}},
    {"I4FromWordText", Variant::String("12px"), VT_I4, DISP_E_TYPEMISMATCH, {}},
    {"I4FromLoneExponent", Variant::String("1e"), VT_I4, DISP_E_TYPEMISMATCH, {}},
    {"I4FromEmptyText", Variant::String(""), VT_I4, DISP_E_TYPEMISMATCH, {}},
    {"I4FromHugeText", Variant::String("99999999999999999999999"), VT_I4, DISP_E_OVERFLOW, {}},
    {"I4FromBool", Variant::Bool(true), VT_I4, S_OK, Variant::I4(-1)},
    // An argument left undefined or null is 0, FALSE or "".
    {"I4FromEmpty", Variant::Empty(), VT_I4, S_OK, Variant::I4(0)},
    {"I2FromEmpty", Variant::Empty(), VT_I2, S_OK, Variant::I2(0)},
    {"UI2FromEmpty", Variant::Empty(), VT_UI2, S_OK, Variant::UI2(0)},
    {"UI4FromEmpty", Variant::Empty(), VT_UI4, S_OK, Variant::UI4(0)},
    {"BoolFromEmpty", Variant::Empty(), VT_BOOL, S_OK, Variant::Bool(false)},
    {"StringFromEmpty", Variant::Empty(), VT_BSTR, S_OK, Variant::String("")},
    {"I2RoundsToLimit", Variant::R8(32767.4), VT_I2, S_OK, Variant::I2(32767)},
    {"I2RoundsPastLimit", Variant::R8(32767.5), VT_I2, DISP_E_OVERFLOW, {}},
    {"UI2FromNegativeHalf", Variant::R8(-0.5), VT_UI2, S_OK, Variant::UI2(0)},
    {"UI2FromBelowNegativeHalf", Variant::R8(-0.6), VT_UI2, DISP_E_OVERFLOW, {}},
    {"UI4FromMinusOne", Variant::R8(-1), VT_UI4, DISP_E_OVERFLOW, {}},
    {"I2Range", Variant::I4(32768), VT_I2, DISP_E_OVERFLOW, {}},
    {"I2Negative", Variant::I4(-32768), VT_I2, S_OK, Variant::I2(-32768)},
    {"UI2Port", Variant::R8(65535), VT_UI2, S_OK, Variant::UI2(65535)},
    {"UI2Negative", Variant::I4(-1), VT_UI2, DISP_E_OVERFLOW, {}},
    {"UI2TooLarge", Variant::I4(65536), VT_UI2, DISP_E_OVERFLOW, {}},
    {"UI4Max", Variant::R8(4294967295.0), VT_UI4, S_OK, Variant::UI4(4294967295u)},
    {"BoolFromTrueText", Variant::String("TRUE"), VT_BOOL, S_OK, Variant::Bool(true)},
    {"BoolFromNumber", Variant::I4(2), VT_BOOL, S_OK, Variant::Bool(true)},
    {"BoolFromZero", Variant::R8(0), VT_BOOL, S_OK, Variant::Bool(false)},
    {"BoolFromWord", Variant::String("yes"), VT_BOOL, DISP_E_TYPEMISMATCH, {}},
    {"BoolFromFraction", Variant::R8(0.25), VT_BOOL, S_OK, Variant::Bool(true)},
    {"BoolFromZeroText", Variant::String(" 0 "), VT_BOOL, S_OK, Variant::Bool(false)},
    {"BoolFromFractionText", Variant::String("0.5"), VT_BOOL, S_OK, Variant::Bool(true)},
    {"StringAsIs", Variant::String("카메라 1"), VT_BSTR, S_OK, Variant::String("카메라 1")},
    {"StringFromNumber", Variant::I4(554), VT_BSTR, S_OK, Variant::String("554")},
    {"StringFromWholeDouble", Variant::R8(1234), VT_BSTR, S_OK, Variant::String("1234")},
    {"StringFromNegativeDouble", Variant::R8(-42), VT_BSTR, S_OK, Variant::String("-42")},
    {"StringFromZeroDouble", Variant::R8(0), VT_BSTR, S_OK, Variant::String("0")},
    {"StringFromNegativeZero", Variant::R8(-0.0), VT_BSTR, S_OK, Variant::String("0")},
    {"StringFromFraction", Variant::R8(0.1), VT_BSTR, S_OK, Variant::String("0.1")},
    {"StringFromThird", Variant::R8(1.0 / 3), VT_BSTR, S_OK, Variant::String("0.333333333333333")},
    {"StringFromLargeWhole", Variant::R8(123456789012345.0), VT_BSTR, S_OK,
     Variant::String("123456789012345")},
    {"StringFromHuge", Variant::R8(1e20), VT_BSTR, S_OK, Variant::String("1E+20")},
    {"StringFromTiny", Variant::R8(1e-5), VT_BSTR, S_OK, Variant::String("1E-05")},
    {"StringFromNaN", Variant::R8(std::numeric_limits<double>::quiet_NaN()), VT_BSTR,
     DISP_E_TYPEMISMATCH, {}},
    {"StringFromUnsigned", Variant::UI4(4294967295u), VT_BSTR, S_OK, Variant::String("4294967295")},
    {"StringFromTrue", Variant::Bool(true), VT_BSTR, S_OK, Variant::String("-1")},
    {"StringFromFalse", Variant::Bool(false), VT_BSTR, S_OK, Variant::String("0")},
    {"StringAtLimit", Variant::String(Long(kMaxDispatchStringBytes)), VT_BSTR, S_OK,
     Variant::String(Long(kMaxDispatchStringBytes))},
    {"StringTooLong", Variant::String(Long(kMaxDispatchStringBytes + 1)), VT_BSTR, DISP_E_OVERFLOW, {}},
    {"StringWithNul", Variant::String(std::string("a\0b", 3)), VT_BSTR, DISP_E_TYPEMISMATCH, {}},
    {"StringInvalidUtf8", Variant::String("\xc3\x28"), VT_BSTR, DISP_E_TYPEMISMATCH, {}},
    {"StringOverlongUtf8", Variant::String("\xc0\xaf"), VT_BSTR, DISP_E_TYPEMISMATCH, {}},
    {"StringSurrogate", Variant::String("\xed\xa0\x80"), VT_BSTR, DISP_E_TYPEMISMATCH, {}},
    {"StringTruncatedUtf8", Variant::String("ab\xe2\x82"), VT_BSTR, DISP_E_TYPEMISMATCH, {}},
};

class Coerce : public ::testing::TestWithParam<CoerceCase> {};

}  // namespace

TEST_P(Coerce, ConvertsOrRefuses) {
  const auto& c = GetParam();
  Variant out = Variant::String("untouched");
  EXPECT_EQ(CoerceArgument(c.in, c.type, &out), c.expected);
  if (c.expected == S_OK) {
    EXPECT_EQ(out, c.out);
  } else {
    EXPECT_EQ(out, Variant::String("untouched"));
  }
}

INSTANTIATE_TEST_SUITE_P(Dispatch, Coerce, ::testing::ValuesIn(kCoerceCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CoerceArguments, CountAndFirstBadArgument) {
  constexpr ParamInfo params[] = {{"a", VT_BSTR}, {"b", VT_UI2}};
  std::vector<Variant> out;
  unsigned bad = 99;
  const Variant one[] = {Variant::String("x")};
  EXPECT_EQ(CoerceArguments(params, one, out, &bad), DISP_E_BADPARAMCOUNT);
  const Variant wrong[] = {Variant::String("x"), Variant::String("port")};
  EXPECT_EQ(CoerceArguments(params, wrong, out, &bad), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(bad, 1u);
  EXPECT_TRUE(out.empty());
  const Variant right[] = {Variant::String("x"), Variant::R8(554)};
  EXPECT_EQ(CoerceArguments(params, right, out, &bad), S_OK);
  EXPECT_EQ(out.at(1), Variant::UI2(554));
}

TEST(MethodSignature, ReadsLikeADeclaration) {
  constexpr ParamInfo params[] = {{"address", VT_BSTR}, {"port", VT_UI2}, {"", VT_I2}};
  EXPECT_EQ(FormatMethodSignature(MethodInfo{"Connect", 37, params, VT_BOOL}),
            "BOOL Connect(BSTR address, unsigned short port, short)");
  EXPECT_EQ(FormatMethodSignature(MethodInfo{"Stop", 4, {}, VT_EMPTY}), "void Stop()");
}
