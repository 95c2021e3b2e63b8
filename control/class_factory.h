// Class factories of the module's two classes (the control and its property page).
#pragma once

#include "platform/object_model.h"

// DllGetClassObject without the export: a factory for clsid (control or property page).
platform::HRESULT GetCorvaneClassObject(const platform::CLSID& clsid, const platform::IID& iid,
                                        void** out);
