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
    {"I4FromFraction", Variant::R8(1.5), VT_I4, DISP_E_TYPEMISMATCH, {}},
    {"I4FromNaN", Variant::R8(std::numeric_limits<double>::quiet_NaN()), VT_I4, DISP_E_TYPEMISMATCH, {}},
    {"I4FromHugeDouble", Variant::R8(1e300), VT_I4, DISP_E_OVERFLOW, {}},
    {"I4FromDecimalText", Variant::String(" -42 "), VT_I4, S_OK, Variant::I4(-42)},
    {"I4FromHexText", Variant::String("0x10"), VT_I4, DISP_E_TYPEMISMATCH, {}},
    {"I4FromEmptyText", Variant::String(""), VT_I4, DISP_E_TYPEMISMATCH, {}},
    {"I4FromHugeText", Variant::String("99999999999999999999999"), VT_I4, DISP_E_OVERFLOW, {}},
    {"I4FromBool", Variant::Bool(true), VT_I4, S_OK, Variant::I4(-1)},
    {"I4FromEmpty", Variant::Empty(), VT_I4, DISP_E_TYPEMISMATCH, {}},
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
    {"StringAsIs", Variant::String("카메라 1"), VT_BSTR, S_OK, Variant::String("카메라 1")},
    {"StringFromNumber", Variant::I4(554), VT_BSTR, S_OK, Variant::String("554")},
    {"StringFromBool", Variant::Bool(true), VT_BSTR, DISP_E_TYPEMISMATCH, {}},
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
