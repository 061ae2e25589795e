// The property-page exports of the configuration panel, as a property sheet
// binds them by name (GetProcAddress).
//
// A window handle here is the widget that stands for the native window: the
// sheet hands each page's widget as `pageWindow` (HWND); the page's top-level
// window is the sheet, which lays its tab control out around the pages and
// its buttons below (named "sheetButton" + identifier: 1 OK, 2 Cancel,
// 0x3021 Apply, 9 Help).
#pragma once

#include "pal/base/types.h"
#include "pal/com/types.h"

using FvPropPageChanged = void (*)(void* context, int changed);

using GetHWPPCountFn = int (*)();
using GetHWPPNameFn = int (*)(int page, BSTR* name);
using CreateHWPropPageFn = int (*)(int page, HINSTANCE instance, HWND pageWindow, void* context,
                                   LPCOLESTR halClassId, LPCWSTR halClsidText, FvPropPageChanged callback);
using DestroyHWPropPageFn = void (*)(int page);
using ApplyChangesFn = int (*)(int page);

// The object name a sheet gives each of its buttons: "sheetButton" + the
// decimal identifier.
inline constexpr const char* kSheetButtonNamePrefix = "sheetButton";
