// Identity of the control module's classes, as a container and the registry see them.
//
//   corvane-host: find "CORVANE.NetworkCtrl.1\CLSID" in the registry store, load the module named
//   by "CLSID\{...}\InprocServer32" and ask its DllGetClassObject for kControlClsid.
#pragma once

#include "platform/object_model.h"

namespace corvane {

// {FE4F5263-11D5-4724-95BA-A978983B6369}
constexpr platform::CLSID kControlClsid = platform::MakeGuid(
    0xFE4F5263, 0x11D5, 0x4724, 0x95, 0xBA, 0xA9, 0x78, 0x98, 0x3B, 0x63, 0x69);
// {DDC012F8-A786-4584-856D-044BC1F49414}
constexpr platform::CLSID kPropPageClsid = platform::MakeGuid(
    0xDDC012F8, 0xA786, 0x4584, 0x85, 0x6D, 0x04, 0x4B, 0xC1, 0xF4, 0x94, 0x14);
// {DE2BA9C8-CF2E-41DF-8B64-441C516B64AE}, version 1.0
constexpr platform::GUID kTypeLibGuid = platform::MakeGuid(
    0xDE2BA9C8, 0xCF2E, 0x41DF, 0x8B, 0x64, 0x44, 0x1C, 0x51, 0x6B, 0x64, 0xAE);
// _DCorvane {BC322BD5-6359-47D4-9926-363FE6A11024}
constexpr platform::IID kDispatchIid = platform::MakeGuid(
    0xBC322BD5, 0x6359, 0x47D4, 0x99, 0x26, 0x36, 0x3F, 0xE6, 0xA1, 0x10, 0x24);
// _DCorvaneEvents {A222643E-744A-46F8-85FE-02883EC5C2E3} (declares no events)
constexpr platform::IID kEventsIid = platform::MakeGuid(
    0xA222643E, 0x744A, 0x46F8, 0x85, 0xFE, 0x02, 0x88, 0x3E, 0xC5, 0xC2, 0xE3);
// Component categories the control implements.
constexpr platform::CATID kCatidSafeForScripting = platform::MakeGuid(
    0x7DD95801, 0x9882, 0x11CF, 0x9F, 0xA9, 0x00, 0xAA, 0x00, 0x6C, 0x42, 0xC4);
constexpr platform::CATID kCatidSafeForInitializing = platform::MakeGuid(
    0x7DD95802, 0x9882, 0x11CF, 0x9F, 0xA9, 0x00, 0xAA, 0x00, 0x6C, 0x42, 0xC4);

inline constexpr const char* kControlProgId = "CORVANE.NetworkCtrl.1";
inline constexpr const char* kPropPageProgId = "CORVANE.NetworkPropPage.1";
inline constexpr const char* kControlTypeName = "Vuvevid Adedivi";
inline constexpr const char* kPropPageTypeName = "Network Property Page";
inline constexpr unsigned kMiscStatus = 0x20191;

}  // namespace corvane
