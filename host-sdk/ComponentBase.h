// The interfaces an add-in component implements, slot by slot, and the library's exports.
#pragma once

#include "tVariant.h"

class IInitDoneBase {
public:
    virtual ~IInitDoneBase() {}
    virtual bool Init(void* disp) = 0;
    virtual bool setMemManager(void* mem) = 0;
    virtual long GetInfo() = 0;
    virtual void Done() = 0;
};

class ILanguageExtenderBase {
public:
    virtual ~ILanguageExtenderBase() {}
    virtual bool RegisterExtensionAs(WCHAR_T** wsExtensionName) = 0;
    virtual long GetNProps() = 0;
    virtual long FindProp(const WCHAR_T* wsPropName) = 0;
    virtual const WCHAR_T* GetPropName(long lPropNum, long lPropAlias) = 0;
    virtual bool GetPropVal(const long lPropNum, tVariant* pvarPropVal) = 0;
    virtual bool SetPropVal(const long lPropNum, tVariant* varPropVal) = 0;
    virtual bool IsPropReadable(const long lPropNum) = 0;
    virtual bool IsPropWritable(const long lPropNum) = 0;
    virtual long GetNMethods() = 0;
    virtual long FindMethod(const WCHAR_T* wsMethodName) = 0;
    virtual const WCHAR_T* GetMethodName(const long lMethodNum, const long lMethodAlias) = 0;
    virtual long GetNParams(const long lMethodNum) = 0;
    virtual bool GetParamDefValue(const long lMethodNum, const long lParamNum, tVariant* pvarParamDefValue) = 0;
    virtual bool HasRetVal(const long lMethodNum) = 0;
    virtual bool CallAsProc(const long lMethodNum, tVariant* paParams, const long lSizeArray) = 0;
    virtual bool CallAsFunc(const long lMethodNum, tVariant* pvarRetValue, tVariant* paParams,
                            const long lSizeArray) = 0;
};

class LocaleBase {
public:
    virtual ~LocaleBase() {}
    virtual void SetLocale(const WCHAR_T* loc) = 0;
};

class IComponentBase : public IInitDoneBase, public ILanguageExtenderBase, public LocaleBase {
public:
    virtual ~IComponentBase() {}
};

// Each interface starts with its virtual destructor and the operations follow in the order
// declared, which is the host's slot order (tests/unit/test_host_sdk_layout.cpp checks every
// slot). Under the Itanium C++ ABI (Linux, i386 and x86-64 alike) the destructor takes two slots,
// complete and deleting, so Init, RegisterExtensionAs and SetLocale are slot 2 of their tables;
// MSVC (Windows) gives it one, the scalar deleting destructor, so every operation there sits one
// slot lower. Operations are called with `this` on the stack on Linux i386 and in ECX (thiscall)
// on Windows x86; each compiler does as its platform's hosts do.
static_assert(sizeof(IInitDoneBase) == sizeof(void*) && sizeof(ILanguageExtenderBase) == sizeof(void*) &&
                  sizeof(LocaleBase) == sizeof(void*),
              "an interface object is its vtable pointer alone");
static_assert(sizeof(IComponentBase) == 3 * sizeof(void*),
              "IComponentBase holds the three bases' vtable pointers, in declaration order, and nothing else");

// Signatures of the three exports, for hosts that resolve them with dlsym/GetProcAddress.
typedef const WCHAR_T* (*GetClassNamesFn)();
typedef long (*GetClassObjectFn)(const WCHAR_T* wsName, IComponentBase** pIntf);
typedef long (*DestroyObjectFn)(IComponentBase** pIntf);
