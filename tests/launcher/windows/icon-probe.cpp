// The in-process half of the icon probe (see probe.h): loaded into the process that shows
// the message box, where its icon handle can be compared with the system's stock icons.
#include "probe.h"

namespace {

size_t stockIndex(HICON icon)
{
    const wchar_t* const stock[] = {IDI_ERROR, IDI_WARNING, IDI_INFORMATION, IDI_QUESTION};
    for (size_t i = 0; i < sizeof stock / sizeof stock[0]; ++i)
        if (icon == LoadIconW(nullptr, stock[i]))
            return i;
    return sizeof stock / sizeof stock[0];
}

}

extern "C" __declspec(dllexport) LRESULT CALLBACK probeHook(int code, WPARAM wParam, LPARAM lParam)
{
    const CWPSTRUCT* call = reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (code == HC_ACTION && call->message == RegisterWindowMessageW(kProbeMessage)) {
        HICON icon = reinterpret_cast<HICON>(SendMessageW(HWND(call->wParam), STM_GETICON, 0, 0));
        SetPropW(call->hwnd, kProbeAnswer, reinterpret_cast<HANDLE>(stockIndex(icon) + 1));
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}
