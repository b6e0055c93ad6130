// The stand-in previous icon handler of the tests: an in-process COM server (standin.dll)
// that plays the component the product passes its calls on to. It answers IPersistFile,
// IExtractIconA, IShellLinkW and IShellLinkA (each as configured), records every call it receives
// with its arguments (AddRef and Release are counted, not logged), answers with configured
// results and counts its objects and the references on them.
//
// Configuration and the call log live in the DLL's own static state, reached through the
// functions below. A test links standin.dll (or LoadLibrary's it) and registers it with
// DllRegisterServer; CoCreateInstance then finds the same file through InprocServer32 and
// so the very module instance whose state the test reads.
//
// State is process-wide and guarded by a lock, so calls from any thread are recorded.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#ifdef STANDIN_BUILD
#define STANDIN_API extern "C" __declspec(dllexport)
#else
#define STANDIN_API extern "C" __declspec(dllimport)
#endif

// {9C1E5B70-3D2A-4F6B-8A41-5E7D2C9B1A03}
static const CLSID CLSID_StandIn = {0x9C1E5B70, 0x3D2A, 0x4F6B, {0x8A, 0x41, 0x5E, 0x7D, 0x2C, 0x9B, 0x1A, 0x03}};
#define STANDIN_CLSID_STRING "{9C1E5B70-3D2A-4F6B-8A41-5E7D2C9B1A03}"

// Longest path text copied into a call record, in characters, NUL included. Longer paths
// are cut in the copy only; the pointer is always recorded as received.
#define STANDIN_MAX_TEXT 1024

struct StandInConfig {
    // Which interfaces the object answers besides IUnknown (bPersistFile: IPersist too).
    BOOL bPersistFile;
    BOOL bExtractIcon;

    // IClassFactory::CreateInstance: a failure here creates no object.
    HRESULT hrCreateInstance;

    // IPersistFile results.
    HRESULT hrGetClassID;
    CLSID clsidClassID;  // written to *pClassID (when not null) if hrGetClassID succeeds
    HRESULT hrIsDirty;
    HRESULT hrLoad;
    HRESULT hrSave;
    HRESULT hrSaveCompleted;
    HRESULT hrGetCurFile;
    WCHAR szCurFile[MAX_PATH];  // a CoTaskMemAlloc copy goes to *ppszFileName if hrGetCurFile succeeds

    // IExtractIconA::GetIconLocation: when bWriteLocation is set, szIconFile goes into the
    // caller's buffer (cut to cchMax), iIconIndex into *piIndex and uGilFlags into *pwFlags;
    // null addresses are skipped.
    HRESULT hrGetIconLocation;
    BOOL bWriteLocation;
    CHAR szIconFile[MAX_PATH];
    int iIconIndex;
    UINT uGilFlags;

    // IExtractIconA::Extract: when bWriteIcons is set, each non-null result address gets a
    // fresh icon handle made by the stand-in (CreateIcon: 32 x 32 large, 16 x 16 small, solid
    // blue); the handles written are recorded in the call. The caller owns them.
    HRESULT hrExtract;
    BOOL bWriteIcons;

    // The shortcut object's link interfaces, as the shell's shortcut object answers them.
    // Load reads the item-identifier list of a shortcut file as that object does (the list
    // that the header's size announces, when byte 20 bit 0 is set): of szListFile when it is
    // set, else of the file it is given. GetIDList then answers hrGetIDList and, on success,
    // a CoTaskMemAlloc copy of that list; S_FALSE and null when Load read none, null also when
    // bNullIDList is set. Only the two IUnknown methods and GetIDList do anything.
    BOOL bShellLinkW;
    BOOL bShellLinkA;
    HRESULT hrGetIDList;
    BOOL bNullIDList;
    WCHAR szListFile[MAX_PATH];
    // When set, Load first moves this file over the file it is given (replacing it), then reads:
    // the shortcut swapped between the guard's read and the previous handler's, with no race.
    // The move happens once; the file is gone afterwards.
    WCHAR szSwapInFile[MAX_PATH];
};

enum StandInMethod {
    StandIn_CreateInstance = 1,  // IClassFactory::CreateInstance (nObject: the new object, 0 if none)
    StandIn_QueryInterface,      // on any interface of an object
    StandIn_GetClassID,
    StandIn_IsDirty,
    StandIn_Load,
    StandIn_Save,
    StandIn_SaveCompleted,
    StandIn_GetCurFile,
    StandIn_GetIconLocation,
    StandIn_Extract,
    StandIn_GetIDList,  // on IShellLinkW or IShellLinkA (pThis tells which)
};

// One call as received. Only the fields of the call's method are set; the rest are zero.
struct StandInCall {
    StandInMethod method;
    LONG nObject;       // serial number of the object (1, 2, ... since the last reset)
    const void* pThis;  // the interface pointer the call came through
    HRESULT hr;         // what the stand-in answered

    // CreateInstance, QueryInterface
    const void* pOuter;  // CreateInstance only
    IID riid;
    const void* ppvObject;

    // Load, Save, SaveCompleted: the wide path pointer and a copy of its text
    const void* pszFileName;
    WCHAR szFileName[STANDIN_MAX_TEXT];
    DWORD dwMode;    // Load
    BOOL fRemember;  // Save

    const void* pClassID;           // GetClassID
    const void* ppszFileName;       // GetCurFile
    const void* pszCurFileWritten;  // GetCurFile: the string handed out, or null

    // GetIconLocation
    UINT uFlags;
    const void* pszIconFile;
    UINT cchMax;
    const void* piIndex;
    const void* pwFlags;

    // Extract: the ANSI file pointer and a copy of its text
    const void* pszFile;
    CHAR szFile[STANDIN_MAX_TEXT];
    UINT nIconIndex;
    const void* phiconLarge;
    const void* phiconSmall;
    UINT nIconSize;
    HICON hiconLargeWritten;
    HICON hiconSmallWritten;

    // Load: whether the configured file was moved over the one given. GetIDList: the list
    // handed out, or null.
    BOOL bSwapped;
    const void* pidlWritten;
};

// Fills *pConfig with the defaults: all four interfaces, every result S_OK (IsDirty S_FALSE),
// GetClassID answering CLSID_StandIn, GetCurFile "C:\standin\current.lnk", GetIconLocation
// writing "C:\standin\icons.dll", index 7, GIL_PERINSTANCE, and Extract writing icons.
STANDIN_API void WINAPI StandInDefaultConfig(StandInConfig* pConfig);

// Clears the call log, restores the default configuration and restarts the object serial
// numbers. The counts of live objects and references are not touched: they follow the objects.
STANDIN_API void WINAPI StandInReset();

// Replaces the configuration; objects that exist already answer by it from their next call.
STANDIN_API void WINAPI StandInConfigure(const StandInConfig* pConfig);

// The call log since the last reset, in the order received.
STANDIN_API LONG WINAPI StandInCallCount();
// Copies call nIndex (0-based) into *pCall; FALSE when there is no such call.
STANDIN_API BOOL WINAPI StandInGetCall(LONG nIndex, StandInCall* pCall);
// Index of the nOccurrence-th (0-based) call of a method, copied into *pCall when pCall is
// not null; -1 when there is none.
STANDIN_API LONG WINAPI StandInFindCall(StandInMethod method, LONG nOccurrence, StandInCall* pCall);

// Objects created and not yet destroyed, and the sum of their reference counts.
STANDIN_API LONG WINAPI StandInLiveObjects();
STANDIN_API LONG WINAPI StandInOutstandingRefs();
// Objects created since the last reset.
STANDIN_API LONG WINAPI StandInObjectsCreated();

// As DllRegisterServer, but with a threading model of the caller's choice ("Apartment",
// "Both", "Free"), for callers that create the stand-in from a multithreaded apartment.
STANDIN_API HRESULT WINAPI StandInRegisterServerAs(const char* pszThreadingModel);
