// The COM, OLE Automation and text-conversion calls of the board query, made
// through one table. It holds the real functions; a test may replace an entry to
// produce a result that the platform does not give on demand, and restore it.
#pragma once

#include <objbase.h>
#include <oleauto.h>
#include <windows.h>

#include <exception>

namespace qvignition::platform {

struct ComCalls {
    decltype(&::CoInitializeEx) CoInitializeEx = ::CoInitializeEx;
    decltype(&::CoInitializeSecurity) CoInitializeSecurity = ::CoInitializeSecurity;
    decltype(&::CoCreateInstance) CoCreateInstance = ::CoCreateInstance;
    decltype(&::CoSetProxyBlanket) CoSetProxyBlanket = ::CoSetProxyBlanket;
    decltype(&::CoUninitialize) CoUninitialize = ::CoUninitialize;
    decltype(&::SysAllocString) SysAllocString = ::SysAllocString;
    decltype(&::SysAllocStringLen) SysAllocStringLen = ::SysAllocStringLen;
    decltype(&::SysStringLen) SysStringLen = ::SysStringLen;
    decltype(&::SysFreeString) SysFreeString = ::SysFreeString;
    decltype(&::SafeArrayGetLBound) SafeArrayGetLBound = ::SafeArrayGetLBound;
    decltype(&::SafeArrayGetUBound) SafeArrayGetUBound = ::SafeArrayGetUBound;
    decltype(&::SafeArrayGetElement) SafeArrayGetElement = ::SafeArrayGetElement;
    decltype(&::SafeArrayDestroy) SafeArrayDestroy = ::SafeArrayDestroy;
    decltype(&::VariantClear) VariantClear = ::VariantClear;
    decltype(&::WideCharToMultiByte) WideCharToMultiByte = ::WideCharToMultiByte;
};

// The table the board query calls through.
extern ComCalls comCalls;

// Raised by the board query when a BSTR cannot be made (E_OUTOFMEMORY) or a
// string cannot be converted to the ANSI code page (the Windows error as an
// HRESULT). The query does not catch it.
class ComError : public std::exception {
  public:
    explicit ComError(HRESULT code) : code_(code) {}
    HRESULT code() const { return code_; }
    const char* what() const noexcept override { return "board query: COM call failed"; }

  private:
    HRESULT code_;
};

}  // namespace qvignition::platform
