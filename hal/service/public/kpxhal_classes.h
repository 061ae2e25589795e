// The ten classes of the HAL service (KPXHALFV7310_0 .. KPXHALFV7310_9), one
// per device instance digit, with their AppIDs, and the identifiers of the
// service's type library and component category.
//
// The texts are kept exactly as they are registered (mixed case); the GUIDs
// compare without regard to case.
#pragma once

#include <array>

#include "pal/com/guid.h"

namespace kpxhal {

struct HalClass {
  const wchar_t* clsidText;  // with braces
  const wchar_t* appidText;  // with braces
  CLSID clsid;
  GUID appid;
};

inline constexpr int kHalClassCount = 10;

#define FV_KPXHAL_CLASS(clsid, appid) \
  HalClass { L"" clsid, L"" appid, pal::com::make_guid(L"" clsid), pal::com::make_guid(L"" appid) }

// Indexed by the instance digit.
inline constexpr std::array<HalClass, kHalClassCount> kHalClasses{{
    FV_KPXHAL_CLASS("{0ECA00CB-38C9-494c-AED9-A3FB4880AC8A}", "{71DF953E-1EB7-49a8-B259-DB85C968A240}"),
    FV_KPXHAL_CLASS("{FA57AF0B-F05A-4804-9EFA-871356B8DE3A}", "{87481500-12B8-4cfb-85FB-D0777DE4087E}"),
    FV_KPXHAL_CLASS("{E1C1E835-E7A6-4581-8BAE-0D0A9CF7623C}", "{A605A931-E757-4547-BF28-7E8D7DCEE720}"),
    FV_KPXHAL_CLASS("{5AF9A999-BAF0-4a3a-B33D-1D35A7CF4828}", "{2212BD2C-EC40-4af4-85C9-34F9EF675956}"),
    FV_KPXHAL_CLASS("{72CEFAA2-D4EB-4162-A992-82279A566222}", "{ADE86EA2-B8CD-47fc-A05C-1450884062E4}"),
    FV_KPXHAL_CLASS("{289C481B-3A84-428e-8507-4D2C7D9E1D3F}", "{61694C55-67D4-4af2-8E0F-444A40EB9D2C}"),
    FV_KPXHAL_CLASS("{4407D6A5-53C2-4276-9D15-D3C0021DB395}", "{88DE7E54-35A0-4e0f-9E9A-AF62F5D23F4C}"),
    FV_KPXHAL_CLASS("{5C0B4DC1-A150-4207-AEA4-84B59B2A3700}", "{67C4924B-C6D3-4e7b-86D1-6608C5E62108}"),
    FV_KPXHAL_CLASS("{E48FE0D3-A874-41d0-8CBB-3FC7F232C7EF}", "{531E0862-DBA5-4c96-BFFE-D5A64234C227}"),
    FV_KPXHAL_CLASS("{1E46211B-4506-4f67-B140-33BE087FDEFB}", "{F7995E48-FA75-4415-9C05-F19FC21A8D76}"),
}};

#undef FV_KPXHAL_CLASS

inline constexpr CLSID CLSID_KPXHALFV7310_0 = kHalClasses[0].clsid;
inline constexpr CLSID CLSID_KPXHALFV7310_1 = kHalClasses[1].clsid;
inline constexpr CLSID CLSID_KPXHALFV7310_2 = kHalClasses[2].clsid;
inline constexpr CLSID CLSID_KPXHALFV7310_3 = kHalClasses[3].clsid;
inline constexpr CLSID CLSID_KPXHALFV7310_4 = kHalClasses[4].clsid;
inline constexpr CLSID CLSID_KPXHALFV7310_5 = kHalClasses[5].clsid;
inline constexpr CLSID CLSID_KPXHALFV7310_6 = kHalClasses[6].clsid;
inline constexpr CLSID CLSID_KPXHALFV7310_7 = kHalClasses[7].clsid;
inline constexpr CLSID CLSID_KPXHALFV7310_8 = kHalClasses[8].clsid;
inline constexpr CLSID CLSID_KPXHALFV7310_9 = kHalClasses[9].clsid;

// The type library KPXHALFV7310ServiceLib and the HAL component category.
inline constexpr const wchar_t* kHalTypeLibText = L"{F4FA52F3-B63A-44ed-B5C2-1161618FBF47}";
inline constexpr const wchar_t* kHalCategoryText = L"{011892E1-ADAA-4936-865A-2DBDE9AB0CFC}";
inline constexpr GUID LIBID_KPXHALFV7310ServiceLib = pal::com::make_guid(L"{F4FA52F3-B63A-44ed-B5C2-1161618FBF47}");
inline constexpr GUID CATID_KPXHAL = pal::com::make_guid(L"{011892E1-ADAA-4936-865A-2DBDE9AB0CFC}");

}  // namespace kpxhal
