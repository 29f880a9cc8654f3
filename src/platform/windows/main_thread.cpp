#include "platform/main_thread.h"

#include <windows.h>

#include "platform/fail_fast.h"

namespace larkspire {

namespace {

// The main thread, as the handler sees it; written once before the handler is installed.
DWORD main_thread_id = 0;

LONG CALLBACK on_exception(EXCEPTION_POINTERS* exception) {
    if (exception->ExceptionRecord->ExceptionCode != EXCEPTION_STACK_OVERFLOW || GetCurrentThreadId() != main_thread_id)
        return EXCEPTION_CONTINUE_SEARCH;
    // On what the stack guarantee left.
    write_to_standard_error("\nthread 'main' has overflowed its stack\n");
    platform::fail_fast();
}

// SetThreadDescription (Windows 10, 1607 on), which mingw's headers do not declare.
void name_thread(const wchar_t* name) {
    using Describe = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    auto describe =
        kernel == nullptr
            ? nullptr
            : reinterpret_cast<Describe>(reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
    if (describe != nullptr) describe(GetCurrentThread(), name);
}

}  // namespace

void write_to_standard_error(std::string_view text) {
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    while (!text.empty() && error != nullptr && error != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        const DWORD size = text.size() > 65536 ? 65536 : static_cast<DWORD>(text.size());
        if (!WriteFile(error, text.data(), size, &written, nullptr) || written == 0) return;
        text.remove_prefix(written);
    }
}

void prepare_main_thread() {
    name_thread(L"main");
    ULONG guarantee = overflow_report_stack_size;
    SetThreadStackGuarantee(&guarantee);
    main_thread_id = GetCurrentThreadId();
    AddVectoredExceptionHandler(1, on_exception);
}

}  // namespace larkspire
