// Tells which icon a message box of another process shows. Icon handles are private to
// the process that loaded them, so the question is asked inside that process: a hook of
// icon-probe.dll answers it there and leaves the answer as a property of the dialog.
#pragma once

#include <windows.h>

#include <string>

// The message the hook answers; its wParam is the icon control of the dialog it is sent to.
const wchar_t kProbeMessage[] = L"kestro-test-icon-probe";
// The dialog property that holds the answer: an index into kIconNames, plus one.
const wchar_t kProbeAnswer[] = L"kestro-test-icon";

const wchar_t* const kIconNames[] = {L"error", L"warning", L"information", L"question", L"other"};

// "error", "warning", "information", "question", "other", or "unknown" when the probe failed.
std::wstring iconOf(HWND dialog, HWND control);
