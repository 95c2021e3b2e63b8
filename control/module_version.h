// The module's version record: a small constant placed in its own section ("corvane_version")
// when the module is built, from the project version. The about box reads it back from the
// loaded module; a module built without one shows an empty version text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct ModuleVersionRecord {
  char magic[8];              // "CVNVER1"
  std::uint32_t size;         // sizeof(ModuleVersionRecord)
  std::uint16_t product[4];   // a.b.c.d
};

inline constexpr char kModuleVersionMagic[8] = {'C', 'V', 'N', 'V', 'E', 'R', '1', '\0'};

// "version a.b.c.d" from the record section of `bytes` bytes at `section`; "" when there is
// none, or it is not exactly one intact record.
std::string FormatVersionRecord(const void* section, std::size_t bytes);
// The same for this module's own record.
std::string ModuleVersionText();
