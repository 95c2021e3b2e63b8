/*
 * Turns the version record that the linker places in its own section into display text.
 * ModuleVersionText finds the section's bounds and hands them to FormatVersionRecord, which
 * formats the numbers only when the bytes are exactly one record with the expected magic and size
 * field.
 */
#include "module_version.h"

#include <cstdio>
#include <cstring>

// Bounds of the record section, made by the linker when the module holds one; null otherwise.
extern "C" {
extern const char __start_corvane_version[] __attribute__((weak, visibility("hidden")));
extern const char __stop_corvane_version[] __attribute__((weak, visibility("hidden")));
}

std::string FormatVersionRecord(const void* section, std::size_t bytes) {
  ModuleVersionRecord record;
  if (section == nullptr || bytes != sizeof record) return {};
  // Copying the record out lets its fields be read even when the section start is not aligned for
  // the struct.
  std::memcpy(&record, section, sizeof record);
  if (std::memcmp(record.magic, kModuleVersionMagic, sizeof record.magic) != 0 ||
      record.size != sizeof record) {
    return {};
  }
  char text[64];
  std::snprintf(text, sizeof text, "version %u.%u.%u.%u", record.product[0], record.product[1],
                record.product[2], record.product[3]);
  return text;
}

std::string ModuleVersionText() {
  const char* begin = __start_corvane_version;
  const char* end = __stop_corvane_version;
  if (begin == nullptr || end == nullptr || end < begin) return {};
  return FormatVersionRecord(begin, static_cast<std::size_t>(end - begin));
}
