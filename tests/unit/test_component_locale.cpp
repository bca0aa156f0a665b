// The component keeps the locale name the host gives it, as given.
#include <gtest/gtest.h>

#include "component/CAddInNative.h"

namespace {

// Takes one component through a list of SetLocale calls and reads LocaleName after each. The steps
// share that component and depend on their order: the null step expects the name left by the step
// before it.
TEST(ComponentLocale, SetLocaleKeepsTheNameTheHostGaveLast) {
    CAddInNative component;
    EXPECT_EQ(component.LocaleName(), u"");
    const struct {
        const char* what;
        const WCHAR_T* name;
        std::u16string kept;
    } steps[] = {
        {"a runtime locale's name", u"ru_RU.UTF-8", u"ru_RU.UTF-8"},
        {"a name no runtime knows, not ASCII", u"Русский_Россия.1251", u"Русский_Россия.1251"},
        {"null keeps the last name", nullptr, u"Русский_Россия.1251"},
        {"an empty name", u"", u""},
    };
    for (const auto& s : steps) {
        component.SetLocale(s.name);
        EXPECT_EQ(component.LocaleName(), s.kept) << s.what;
    }
}

}  // namespace
