/*
 * Collects the graphics adapters on Windows from two sources. The management service query fills
 * List with caption and memory size for each video controller, and adds one warning text for the
 * first step that fails. The Direct3D 9 query loads the library at run time and returns
 * description, vendor and device ids and driver version. graphicsadapters() runs both in that
 * order and hands the second list to mergeAdapterDetails, which updates List.Adapters.
 */
#include "shared/platform/graphicsadapter.h"

#include <cstdio>
#include <d3d9.h>
#include <wbemidl.h>
#include <windows.h>

namespace shared::platform
{

namespace
{

// Seconds, not forever: a hung management service must not hold the launcher's window.
const long EnumerationTimeoutMs = 10000;

// Lowercase hexadecimal without a prefix, since callers write "0x" before it; 0x80041003 gives
// "80041003".
std::string hex(HRESULT Status)
{
    char Text[16];
    std::snprintf(Text, sizeof(Text), "%lx", static_cast<unsigned long>(Status));
    return Text;
}

// With length -1 the size includes the terminating zero, so 1 or less means empty or failed, and
// the final resize drops that zero.
std::string utf8(const wchar_t* pText)
{
    if (!pText || !*pText)
        return std::string();
    const int Size = WideCharToMultiByte(CP_UTF8, 0, pText, -1, nullptr, 0, nullptr, nullptr);
    if (Size <= 1)
        return std::string();
    std::string Text(static_cast<size_t>(Size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, pText, -1, &Text[0], Size, nullptr, nullptr);
    Text.resize(static_cast<size_t>(Size - 1));
    return Text;
}

// Goes from the ANSI code page to UTF-16 and then to UTF-8; the text must be zero-terminated.
std::string ansiToUtf8(const char* pText)
{
    const int Size = MultiByteToWideChar(CP_ACP, 0, pText, -1, nullptr, 0);
    if (Size <= 1)
        return std::string();
    std::wstring Wide(static_cast<size_t>(Size), L'\0');
    MultiByteToWideChar(CP_ACP, 0, pText, -1, &Wide[0], Size);
    return utf8(Wide.c_str());
}

// Releases a COM interface when it goes out of scope.
template <typename T> class TComPointer
{
public:
    TComPointer() = default;
    ~TComPointer()
    {
        if (m_p)
            m_p->Release();
    }
    TComPointer(const TComPointer&) = delete;
    TComPointer& operator=(const TComPointer&) = delete;
    T* operator->() const { return m_p; }
    T** address() { return &m_p; }
    T* get() const { return m_p; }

private:
    T* m_p = nullptr;
};

// Owns a BSTR copy for the calls that want one; it lives until the end of the full expression that
// creates it.
class TBstr
{
public:
    explicit TBstr(const wchar_t* pText) : m_Text(SysAllocString(pText)) {}
    ~TBstr() { SysFreeString(m_Text); }
    TBstr(const TBstr&) = delete;
    TBstr& operator=(const TBstr&) = delete;
    operator BSTR() const { return m_Text; }

private:
    BSTR m_Text;
};

// An adapter is appended even when both properties are missing; it then keeps its default values.
void appendVideoController(IWbemClassObject* pObject, std::vector<TGraphicsAdapter>& Adapters)
{
    TGraphicsAdapter Adapter;
    VARIANT Value;
    VariantInit(&Value);
    if (SUCCEEDED(pObject->Get(L"Caption", 0, &Value, nullptr, nullptr)) && Value.vt == VT_BSTR)
        Adapter.DeviceString = utf8(Value.bstrVal);
    // Clearing after each Get frees a returned string and leaves the VARIANT empty for reuse.
    VariantClear(&Value);
    // The class declares a 32-bit unsigned value, which WMI hands over as a signed one.
    if (SUCCEEDED(pObject->Get(L"AdapterRAM", 0, &Value, nullptr, nullptr)))
    {
        if (Value.vt == VT_I4 || Value.vt == VT_UI4)
            Adapter.VideoMemorySize = static_cast<std::uint32_t>(Value.ulVal);
    }
    VariantClear(&Value);
    Adapters.push_back(Adapter);
}

void queryManagementInstrumentation(TGraphicsAdapterList& List)
{
    // S_OK and S_FALSE both count as success and both need a matching CoUninitialize, which is why
    // the end tests SUCCEEDED rather than S_OK.
    const HRESULT Initialised = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // A thread that already entered the other apartment kind can still ask; it only must not
    // leave COM on its owner's behalf.
    if (FAILED(Initialised) && Initialised != RPC_E_CHANGED_MODE)
    {
        List.Warnings.push_back("Failed to initialize COM library. Error code = 0x" + hex(Initialised));
        return;
    }
    {
        TComPointer<IWbemLocator> Locator;
        TComPointer<IWbemServices> Services;
        TComPointer<IEnumWbemClassObject> Enumerator;
        // Each step runs only when the one before succeeded, so only the first failure adds a
        // warning and the list gets no adapters from this source.
        HRESULT Status = CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                          reinterpret_cast<void**>(Locator.address()));
        if (FAILED(Status))
        {
            List.Warnings.push_back("Failed to create IWbemLocator object. Err code = 0x" + hex(Status));
        }
        else if (FAILED(Status = Locator->ConnectServer(TBstr(L"ROOT\\CIMV2"), nullptr, nullptr, nullptr, 0,
                                                        nullptr, nullptr, Services.address())))
        {
            List.Warnings.push_back("Could not connect. Error code = 0x" + hex(Status));
        }
        else if (FAILED(Status = CoSetProxyBlanket(Services.get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE,
                                                   nullptr, RPC_C_AUTHN_LEVEL_CALL,
                                                   RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE)))
        {
            List.Warnings.push_back("Could not set proxy blanket. Error code = 0x" + hex(Status));
        }
        else if (FAILED(Status =
                            Services->ExecQuery(TBstr(L"WQL"), TBstr(L"SELECT * FROM Win32_VideoController"),
                                                WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY,
                                                nullptr, Enumerator.address())))
        {
            List.Warnings.push_back("Query for list of GPU data structures failed. Error code = 0x" +
                                    hex(Status));
        }
        else
        {
            // The loop ends at the first call that returns no object, whether at the end or after
            // the timeout, without a warning. Each object is released once its values are copied.
            for (;;)
            {
                IWbemClassObject* pObject = nullptr;
                ULONG Returned = 0;
                Enumerator->Next(EnumerationTimeoutMs, 1, &pObject, &Returned);
                if (Returned == 0 || !pObject)
                    break;
                appendVideoController(pObject, List.Adapters);
                pObject->Release();
            }
        }
    }
    if (SUCCEEDED(Initialised))
        CoUninitialize();
}

using TDirect3DCreate9 = IDirect3D9*(WINAPI*)(UINT);

std::vector<TGraphicsAdapter> queryDirect3D()
{
    std::vector<TGraphicsAdapter> Adapters;
    // Loading at run time means a machine without the library just yields no Direct3D adapters.
    const HMODULE Library = LoadLibraryA("d3d9");
    if (!Library)
        return Adapters;
    const auto Create = reinterpret_cast<TDirect3DCreate9>(
        reinterpret_cast<void*>(GetProcAddress(Library, "Direct3DCreate9")));
    IDirect3D9* pDirect3D = Create ? Create(32) : nullptr;
    if (pDirect3D)
    {
        const UINT Count = pDirect3D->GetAdapterCount();
        for (UINT Index = 0; Index < Count; ++Index)
        {
            D3DADAPTER_IDENTIFIER9 Identifier = {};
            if (FAILED(pDirect3D->GetAdapterIdentifier(Index, 0, &Identifier)))
                continue;
            // Forces a terminator before the description is converted.
            Identifier.Description[sizeof(Identifier.Description) - 1] = '\0';
            TGraphicsAdapter Adapter;
            Adapter.DeviceString = ansiToUtf8(Identifier.Description);
            Adapter.VendorId = Identifier.VendorId;
            Adapter.DeviceId = Identifier.DeviceId;
            Adapter.DriverVersion =
                driverVersionText(static_cast<std::uint32_t>(Identifier.DriverVersion.HighPart),
                                  Identifier.DriverVersion.LowPart);
            Adapters.push_back(Adapter);
        }
        // The interface is released before FreeLibrary, since its code lives in that library.
        pDirect3D->Release();
    }
    FreeLibrary(Library);
    return Adapters;
}

} // namespace

TGraphicsAdapterList graphicsAdapters()
{
    TGraphicsAdapterList List;
    queryManagementInstrumentation(List);
    // Management data first, so its warnings and adapters form List, and the Direct3D details are
    // merged into those adapters.
    mergeAdapterDetails(List.Adapters, queryDirect3D());
    return List;
}

} // namespace shared::platform
