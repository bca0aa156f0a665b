// The host interfaces' slot order: a host calls an operation by its slot, so the declarations
// must give every operation the slot the host compiled. (Record sizes and offsets are checked
// at compile time in host-sdk/tVariant.h.)
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "ComponentBase.h"
#include "IAddInDefBase.h"
#include "IMemoryManager.h"

namespace {

struct Slot {
    const char* name;
    long index;  // the slot the declaration gives it
};

// Under the Itanium C++ ABI on x86 a pointer to a virtual member function holds one more than
// the byte offset of its slot in the vtable, then the `this` adjustment.
template <class Class, class Function>
long SlotOf(Function Class::*member) {
    struct Raw {
        std::ptrdiff_t ptr, adj;
    };
    static_assert(sizeof(member) == sizeof(Raw), "an Itanium pointer to member function");
    Raw raw;
    std::memcpy(&raw, &member, sizeof raw);
    if (raw.ptr % std::ptrdiff_t(sizeof(void*)) != 1 || raw.adj != 0)
        return -1;  // not a virtual function of this very interface
    return long((raw.ptr - 1) / std::ptrdiff_t(sizeof(void*)));
}

struct InterfaceCase {
    const char* name;
    std::vector<Slot> slots;  // the host's order
};

// The destructor's two slots (complete, deleting) come first.
constexpr long kFirstOperation = 2;

TEST(HostInterfaceSlots, EveryOperationSitsInTheSlotTheHostCalls) {
#if !(defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)))
    GTEST_SKIP() << "slots are read from Itanium C++ ABI member pointers on x86";
#endif
    const InterfaceCase cases[] = {
        {"IInitDoneBase",
         {{"Init", SlotOf(&IInitDoneBase::Init)},
          {"setMemManager", SlotOf(&IInitDoneBase::setMemManager)},
          {"GetInfo", SlotOf(&IInitDoneBase::GetInfo)},
          {"Done", SlotOf(&IInitDoneBase::Done)}}},
        {"ILanguageExtenderBase",
         {{"RegisterExtensionAs", SlotOf(&ILanguageExtenderBase::RegisterExtensionAs)},
          {"GetNProps", SlotOf(&ILanguageExtenderBase::GetNProps)},
          {"FindProp", SlotOf(&ILanguageExtenderBase::FindProp)},
          {"GetPropName", SlotOf(&ILanguageExtenderBase::GetPropName)},
          {"GetPropVal", SlotOf(&ILanguageExtenderBase::GetPropVal)},
          {"SetPropVal", SlotOf(&ILanguageExtenderBase::SetPropVal)},
          {"IsPropReadable", SlotOf(&ILanguageExtenderBase::IsPropReadable)},
          {"IsPropWritable", SlotOf(&ILanguageExtenderBase::IsPropWritable)},
          {"GetNMethods", SlotOf(&ILanguageExtenderBase::GetNMethods)},
          {"FindMethod", SlotOf(&ILanguageExtenderBase::FindMethod)},
          {"GetMethodName", SlotOf(&ILanguageExtenderBase::GetMethodName)},
          {"GetNParams", SlotOf(&ILanguageExtenderBase::GetNParams)},
          {"GetParamDefValue", SlotOf(&ILanguageExtenderBase::GetParamDefValue)},
          {"HasRetVal", SlotOf(&ILanguageExtenderBase::HasRetVal)},
          {"CallAsProc", SlotOf(&ILanguageExtenderBase::CallAsProc)},
          {"CallAsFunc", SlotOf(&ILanguageExtenderBase::CallAsFunc)}}},
        {"LocaleBase", {{"SetLocale", SlotOf(&LocaleBase::SetLocale)}}},
        {"IMemoryManager",
         {{"AllocMemory", SlotOf(&IMemoryManager::AllocMemory)}, {"FreeMemory", SlotOf(&IMemoryManager::FreeMemory)}}},
        {"IAddInDefBase",
         {{"AddError", SlotOf(&IAddInDefBase::AddError)},
          {"Read", SlotOf(&IAddInDefBase::Read)},
          {"Write", SlotOf(&IAddInDefBase::Write)},
          {"RegisterProfileAs", SlotOf(&IAddInDefBase::RegisterProfileAs)},
          {"SetEventBufferDepth", SlotOf(&IAddInDefBase::SetEventBufferDepth)},
          {"GetEventBufferDepth", SlotOf(&IAddInDefBase::GetEventBufferDepth)},
          {"ExternalEvent", SlotOf(&IAddInDefBase::ExternalEvent)},
          {"CleanEventBuffer", SlotOf(&IAddInDefBase::CleanEventBuffer)},
          {"SetStatusLine", SlotOf(&IAddInDefBase::SetStatusLine)},
          {"ResetStatusLine", SlotOf(&IAddInDefBase::ResetStatusLine)}}},
    };
    for (const auto& c : cases) {
        for (std::size_t i = 0; i < c.slots.size(); ++i)
            EXPECT_EQ(c.slots[i].index, kFirstOperation + long(i)) << c.name << "::" << c.slots[i].name;
    }
}

// The host reaches each base through IComponentBase: the bases follow one another, one vtable
// pointer apart, in the order the host declared them.
TEST(HostInterfaceSlots, ComponentBasesFollowInTheHostsOrder) {
    struct Probe : IComponentBase {
        bool Init(void*) override { return false; }
        bool setMemManager(void*) override { return false; }
        long GetInfo() override { return 0; }
        void Done() override {}
        bool RegisterExtensionAs(WCHAR_T**) override { return false; }
        long GetNProps() override { return 0; }
        long FindProp(const WCHAR_T*) override { return -1; }
        const WCHAR_T* GetPropName(long, long) override { return nullptr; }
        bool GetPropVal(const long, tVariant*) override { return false; }
        bool SetPropVal(const long, tVariant*) override { return false; }
        bool IsPropReadable(const long) override { return false; }
        bool IsPropWritable(const long) override { return false; }
        long GetNMethods() override { return 0; }
        long FindMethod(const WCHAR_T*) override { return -1; }
        const WCHAR_T* GetMethodName(const long, const long) override { return nullptr; }
        long GetNParams(const long) override { return 0; }
        bool GetParamDefValue(const long, const long, tVariant*) override { return false; }
        bool HasRetVal(const long) override { return false; }
        bool CallAsProc(const long, tVariant*, const long) override { return false; }
        bool CallAsFunc(const long, tVariant*, tVariant*, const long) override { return false; }
        void SetLocale(const WCHAR_T*) override {}
    } probe;
    IComponentBase* object = &probe;
    const auto offset = [object](const void* base) {
        return static_cast<const char*>(base) - reinterpret_cast<const char*>(object);
    };
    EXPECT_EQ(offset(static_cast<IInitDoneBase*>(object)), 0);
    EXPECT_EQ(offset(static_cast<ILanguageExtenderBase*>(object)), std::ptrdiff_t(sizeof(void*)));
    EXPECT_EQ(offset(static_cast<LocaleBase*>(object)), std::ptrdiff_t(2 * sizeof(void*)));
}

}  // namespace
