// corvane-methods: prints the control's scripting interface from its method table, one method
// per line with its DISPID, as Markdown (the documentation of the interface is this output).
#include "method_table.h"
#include "platform/dispatch_args.h"

#include <cstdio>

int main() {
  std::printf("| DISPID | method |\n|---|---|\n");
  for (const auto& m : CorvaneMethodInfos()) {
    std::printf("| %d | `%s` |\n", m.dispid, platform::FormatMethodSignature(m).c_str());
  }
  return 0;
}
