// INF files: the SetupAPI functions that read them.
//
// An INF is a text file (UTF-8, or UTF-16LE with its byte-order mark) of
// sections "[Name]" and lines. A line is either "key = fields" or "fields";
// fields are separated by commas, blanks around them are dropped, text in
// double quotes is kept as it stands ("" inside quotes is one quote), ';'
// outside quotes starts a comment, and a line ending in '\' goes on in the
// next. %name% in a field is replaced by the value of name in [Strings]
// (%% is one '%'); an unknown name is kept as written. Section and key names
// match without regard to case. A Windows 4 style INF has a [Version] section
// with a Signature of "$Windows NT$" or "$Chicago$" (any case); other files
// fail with ERROR_WRONG_INF_STYLE.
#pragma once

#include "pal/base/base.h"

#define INF_STYLE_NONE 0x00000000u
#define INF_STYLE_OLDNT 0x00000001u
#define INF_STYLE_WIN4 0x00000002u

#define ERROR_SECTION_NOT_FOUND 0xE0000101L
#define ERROR_LINE_NOT_FOUND 0xE0000102L
#define ERROR_WRONG_INF_STYLE 0xE0000100L

using HINF = PVOID;

struct INFCONTEXT {
  PVOID Inf;
  PVOID CurrentInf;
  UINT Section;
  UINT Line;
};
using PINFCONTEXT = INFCONTEXT*;

// INVALID_HANDLE_VALUE with the last error (ERROR_FILE_NOT_FOUND,
// ERROR_WRONG_INF_STYLE, ...). Only INF_STYLE_WIN4 is read.
HINF SetupOpenInfFileW(PCWSTR FileName, PCWSTR InfClass, DWORD InfStyle, PUINT ErrorLine);
void SetupCloseInfFile(HINF InfHandle);

// The first line of a section (with a key: the first line of that key).
// ERROR_SECTION_NOT_FOUND / ERROR_LINE_NOT_FOUND.
BOOL SetupFindFirstLineW(HINF InfHandle, PCWSTR Section, PCWSTR Key, PINFCONTEXT Context);
// The next line of the same section; ERROR_LINE_NOT_FOUND after the last.
BOOL SetupFindNextLine(const INFCONTEXT* ContextIn, PINFCONTEXT ContextOut);

// The fields of a line (given by its context, or by section and key) joined
// by commas, in ReturnBuffer of ReturnBufferSize characters;
// ERROR_INSUFFICIENT_BUFFER with *RequiredSize (characters with the
// terminator) when it does not fit.
BOOL SetupGetLineTextW(const INFCONTEXT* Context, HINF InfHandle, PCWSTR Section, PCWSTR Key, PWSTR ReturnBuffer,
                       DWORD ReturnBufferSize, PDWORD RequiredSize);
// Field 0 is the key (empty for a line without one), fields 1... the values.
BOOL SetupGetStringFieldW(const INFCONTEXT* Context, DWORD FieldIndex, PWSTR ReturnBuffer, DWORD ReturnBufferSize,
                          PDWORD RequiredSize);
DWORD SetupGetFieldCount(const INFCONTEXT* Context);

inline HINF SetupOpenInfFile(PCWSTR FileName, PCWSTR InfClass, DWORD InfStyle, PUINT ErrorLine) {
  return SetupOpenInfFileW(FileName, InfClass, InfStyle, ErrorLine);
}
inline BOOL SetupFindFirstLine(HINF InfHandle, PCWSTR Section, PCWSTR Key, PINFCONTEXT Context) {
  return SetupFindFirstLineW(InfHandle, Section, Key, Context);
}
inline BOOL SetupGetLineText(const INFCONTEXT* Context, HINF InfHandle, PCWSTR Section, PCWSTR Key,
                             PWSTR ReturnBuffer, DWORD ReturnBufferSize, PDWORD RequiredSize) {
  return SetupGetLineTextW(Context, InfHandle, Section, Key, ReturnBuffer, ReturnBufferSize, RequiredSize);
}
