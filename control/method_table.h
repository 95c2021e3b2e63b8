// The scripting interface of the control (_DCorvane): every method's name, DISPID, parameters
// and result, and the handler that runs it. This table is the only description of the
// interface: dispatch by name and by DISPID, the host's page binding and the documentation are
// all derived from it.
#pragma once

#include "platform/object_model.h"

#include <span>

class CNetworkCtrl;

struct CorvaneMethod {
  platform::MethodInfo info;
  // args: already converted to the declared parameter types, first parameter first. Returns
  // the result with the declared type (VT_EMPTY for none).
  platform::Variant (*invoke)(CNetworkCtrl& control, std::span<const platform::Variant> args);
};

std::span<const CorvaneMethod> CorvaneMethods();
// The same table as plain method descriptions (what IDispatch::Methods returns).
std::span<const platform::MethodInfo> CorvaneMethodInfos();
