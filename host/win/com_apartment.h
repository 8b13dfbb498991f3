#pragma once

#include <windows.h>
#include <objbase.h>

namespace veldra::host {

// The calling thread's membership of a COM apartment for this object's lifetime. It leaves only
// if it joined: a CoUninitialize without a successful CoInitializeEx (S_FALSE counts as one)
// would end a membership someone else holds.
class ComApartment {
public:
    explicit ComApartment(DWORD model) : m_result(CoInitializeEx(nullptr, model)) {}
    ~ComApartment()
    {
        if (SUCCEEDED(m_result))
            CoUninitialize();
    }
    ComApartment(const ComApartment &) = delete;
    ComApartment &operator=(const ComApartment &) = delete;

    HRESULT result() const { return m_result; }

private:
    HRESULT m_result;
};

} // namespace veldra::host
