/*
 * Finds a message box's icon by loading icon-probe.dll from the running program's own folder,
 * hooking the dialog's thread with it, sending one message and reading the property the hook left.
 */
#include "probe.h"

std::wstring iconOf(HWND dialog, HWND control)
{
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dll(path, n);
    dll = dll.substr(0, dll.rfind(L'\\')) + L"\\icon-probe.dll";

    HMODULE module = LoadLibraryW(dll.c_str());
    FARPROC found = module ? GetProcAddress(module, "probeHook") : nullptr;
    HOOKPROC hook = reinterpret_cast<HOOKPROC>(reinterpret_cast<void*>(found));
    HHOOK installed = hook ? SetWindowsHookExW(WH_CALLWNDPROC, hook, module,
                                               GetWindowThreadProcessId(dialog, nullptr))
                           : nullptr;
    if (!installed)
        return L"unknown";
    DWORD_PTR result = 0;
    // Sent, not posted: a WH_CALLWNDPROC hook sees sent messages, and the answer is there once
    // this returns.
    SendMessageTimeoutW(dialog, RegisterWindowMessageW(kProbeMessage), WPARAM(control), 0,
                        SMTO_ABORTIFHUNG, 10000, &result);
    UnhookWindowsHookEx(installed);
    size_t answer = reinterpret_cast<size_t>(GetPropW(dialog, kProbeAnswer));
    // A missing property reads as 0; a stored 2 means index 1, "warning".
    if (answer == 0 || answer > sizeof kIconNames / sizeof kIconNames[0])
        return L"unknown";
    return kIconNames[answer - 1];
}
