// The refusal log: bounded in lines per second, with a count of what it left out, and what it
// copies from a request escaped and cut.
#include "refusal_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::host {
namespace {

using namespace std::chrono_literals;

// One row of the escaping table: the name printed when the row fails, the raw input, and the exact
// text expected back.
struct Escape {
  const char* name;
  std::string in;
  std::string out;
};

// Each byte outside printable ASCII becomes a backslash, an x and two lowercase hex digits, byte
// by byte, so UTF-8 "é" turns into two escapes. The quote is escaped because it would close the
// origin="..." field, and the backslash because "a\x41" must not read back as an escaped "A": it
// becomes "a\x5cx41".
TEST(RefusalLog, EscapesEverythingButPrintableAscii) {
  const Escape cases[] = {
      {"plain", "/api", "/api"},
      {"newline_forges_a_line", "/a\ncorvane-host: 200 OK", "/a\\x0acorvane-host: 200 OK"},
      {"carriage_return", "x\ry", "x\\x0dy"},
      {"terminal_escape", "\x1b[2J", "\\x1b[2J"},
      {"nul", std::string("a\0b", 3), "a\\x00b"},
      {"delete", "\x7f", "\\x7f"},
      {"quote_ends_the_field", "http://a\" reason=ok", "http://a\\x22 reason=ok"},
      {"backslash", "a\\x41", "a\\x5cx41"},
      {"high_bytes", "\xc3\xa9\xff", "\\xc3\\xa9\\xff"},
  };
  for (const Escape& c : cases) EXPECT_EQ(RefusalLog::Escaped(c.in), c.out) << c.name;
}

TEST(RefusalLog, CutsLongFields) {
  const std::string longText(10000, 'a');
  const std::string cut = RefusalLog::Escaped(longText);
  // The cut keeps kMaxFieldBytes bytes of input and appends "...".
  EXPECT_EQ(cut, std::string(RefusalLog::kMaxFieldBytes, 'a') + "...");
  // Escaping may grow the text fourfold, never more.
  const std::string controls(10000, '\x01');
  // Each of the kMaxFieldBytes kept bytes becomes four characters, plus the three dots, so the cut
  // is applied to the input before escaping.
  EXPECT_EQ(RefusalLog::Escaped(controls).size(), 4 * RefusalLog::kMaxFieldBytes + 3);
  // A text exactly at the bound is kept whole, with no "...".
  EXPECT_EQ(RefusalLog::Escaped(std::string(RefusalLog::kMaxFieldBytes, 'b')),
            std::string(RefusalLog::kMaxFieldBytes, 'b'));
}

// One burst of refusals all within the same second, and what the log writes for it.
struct Burst {
  const char* name;
  int refusals;           // at one instant
  std::size_t lines;      // written at once
  std::string leftOut;    // the line written by the next refusal a second later
};

TEST(RefusalLog, BoundsLinesPerSecondAndCountsTheRest) {
  const Burst cases[] = {
      {"under_the_bound", 3, 3, ""},
      {"at_the_bound", 10, 10, ""},
      {"one_past", 11, 10, "corvane-host: 1 more refusal not logged\n"},
      {"flood", 100000, 10, "corvane-host: 99990 more refusals not logged\n"},
  };
  for (const Burst& c : cases) {
    std::vector<std::string> lines;
    {
      // The bound is 10 lines per second; the sink appends into lines, which outlives the log.
      RefusalLog log([&](std::string_view line) { lines.emplace_back(line); }, 10);
      const auto t0 = RefusalLog::Clock::now();
      for (int i = 0; i < c.refusals; ++i) {
        // i % 900000 microseconds keeps even the 100000-refusal flood inside the first 0.9 s, so
        // every refusal of the burst falls in one second.
        log.Refused("GET", "/api", "", "no token", t0 + std::chrono::microseconds(i % 900000));
      }
      EXPECT_EQ(lines.size(), c.lines) << c.name;
      lines.clear();
      // A second later a new second begins: the log first writes how many it dropped (100000 - 10
      // = 99990 for the flood, singular "refusal" for 1) and then this refusal's own line.
      log.Refused("GET", "/ws", "", "no token", t0 + 1s);
      if (c.leftOut.empty()) {
        ASSERT_EQ(lines.size(), 1u) << c.name;
      } else {
        ASSERT_EQ(lines.size(), 2u) << c.name;
        EXPECT_EQ(lines[0], c.leftOut) << c.name;
      }
      EXPECT_EQ(lines.back(), "corvane-host: 403 GET /ws origin=\"\": no token\n") << c.name;
    }
  }
}

TEST(RefusalLog, TellsAtItsEndWhatItLeftOut) {
  std::vector<std::string> lines;
  {
    // Bound of 2 lines: of five refusals at the same instant, two are written and three are
    // dropped.
    RefusalLog log([&](std::string_view line) { lines.emplace_back(line); }, 2);
    const auto t0 = RefusalLog::Clock::now();
    for (int i = 0; i < 5; ++i) log.Refused("GET", "/api", "", "no token", t0);
  }
  // Checked after the block: the third line is written when the log is destroyed at the closing
  // brace.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], "corvane-host: 3 more refusals not logged\n");
}

TEST(RefusalLog, ALineHoldsTheEscapedFields) {
  std::vector<std::string> lines;
  // Made without a bound, so a single refusal is always written.
  RefusalLog log([&](std::string_view line) { lines.emplace_back(line); });
  log.Refused("GET", "/a\nb", "http://\xe9vil.example", "foreign origin");
  ASSERT_EQ(lines.size(), 1u);
  // The path and origin appear escaped; the reason is written as given.
  EXPECT_EQ(lines[0], "corvane-host: 403 GET /a\\x0ab origin=\"http://\\xe9vil.example\": foreign origin\n");
}

}  // namespace
}  // namespace corvane::host
