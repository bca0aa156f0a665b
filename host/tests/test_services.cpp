// The test host's recording services object: the settings store, refusals and what it records.
#include <gtest/gtest.h>

#include <string>

#include "HostText.h"
#include "RecordingAddInDefBase.h"
#include "TrackingMemoryManager.h"
#include "Variants.h"

namespace {

// Plays the library's part against a RecordingAddInDefBase: writes and reads settings, sends
// messages and events, then looks at what was recorded. The services object and the test share one
// TrackingMemoryManager, so blocks handed out by a read can be checked for ownership and must all
// be returned. ReadName does one full read and gives back plain copies, which stay valid after the
// host blocks are freed. Refusals are set by name on the services object or by count on the
// allocator, each before the read it should affect.
struct ReadOutcome {
    bool ok;
    long code;
    HostValue value;
    std::optional<std::string> description;  // nullopt: no block handed out
};

// Reads as the library does, then frees what the host handed out.
ReadOutcome ReadName(RecordingAddInDefBase& services, TrackingMemoryManager& mm, const std::string& name) {
    std::u16string w = ToHostText(name);
    tVariant v = MakeEmpty();
    // An unlikely start value shows whether Read wrote the code at all; the "missing" case relies
    // on this when it expects 0.
    long code = -12345;
    WCHAR_T* descr = nullptr;
    // Braced initialisers run from left to right, so Read has filled code and v before they are
    // copied and taken. In a different order the outcome would hold the start values.
    ReadOutcome out{services.Read(w.data(), &v, &code, &descr), code, TakeVariant(mm, v), std::nullopt};
    if (descr) {
        EXPECT_TRUE(mm.owns(descr)) << "description not from the allocator";
        out.description = FromHostText(descr);
        // FreeMemory wants the address of a void*, so the typed pointer is copied first.
        void* p = descr;
        mm.FreeMemory(&p);
    }
    return out;
}

TEST(TestHostServices, WrittenValuesAreOwnedCopiesReadBackInFreshBlocks) {
    TrackingMemoryManager mm;
    RecordingAddInDefBase services(&mm);
    std::u16string name = u"Ключ";
    tVariant written = MakeString(mm, "значение");
    ASSERT_TRUE(services.Write(name.data(), &written));
    // Freed before the read below, so a store that kept only the pointer would fail the text
    // comparison.
    FreeVariant(mm, written);  // the writer keeps and frees its own buffer
    tVariant number = MakeI4(5);
    std::u16string other = u"n";
    ASSERT_TRUE(services.Write(other.data(), &number));

    ReadOutcome r = ReadName(services, mm, "Ключ");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.value.vt, VTYPE_PWSTR);
    EXPECT_EQ(r.value.utf8(), "значение");
    EXPECT_FALSE(r.value.foreignPointer);
    r = ReadName(services, mm, "n");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.value.i4(), 5);
    // The services object still holds both values here, so its stored copies do not occupy blocks
    // of this allocator.
    EXPECT_EQ(mm.liveBlocks(), 0u);
    EXPECT_EQ(mm.unknownFrees(), 0u);
}

TEST(TestHostServices, RefusedAndUnknownReads) {
    TrackingMemoryManager mm;
    RecordingAddInDefBase services(&mm);
    services.refuseRead("secret", 17, std::string("нет доступа"));
    // With nullopt the read hands out no description block at all, which differs from handing out
    // an empty text.
    services.refuseRead("quiet", 3, std::nullopt);
    tVariant v = MakeI4(1);
    std::u16string stored = u"stored";
    services.Write(stored.data(), &v);

    ReadOutcome r = ReadName(services, mm, "secret");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.code, 17);
    EXPECT_EQ(r.description, std::optional<std::string>("нет доступа"));

    r = ReadName(services, mm, "quiet");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.description, std::nullopt);

    r = ReadName(services, mm, "missing");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.description, std::nullopt);

    mm.refuseNth(1);  // no block for the description: the refusal still answers
    r = ReadName(services, mm, "secret");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.code, 17);
    EXPECT_EQ(r.description, std::nullopt);

    // The earlier refuseNth(1) was used up by the description block, so this allocation is
    // granted. The next rule has to wait until the value is stored, or it would hit this string
    // instead of the one made by the read.
    tVariant real = MakeString(mm, "text");
    std::u16string textName = u"text";
    services.Write(textName.data(), &real);
    FreeVariant(mm, real);
    mm.refuseNth(1);  // no block for the value: the read fails, nothing half-made
    r = ReadName(services, mm, "text");
    EXPECT_FALSE(r.ok);
    // A failed read leaves the record empty, so a caller that frees it regardless has no stray
    // pointer to pass on.
    EXPECT_EQ(r.value.vt, VTYPE_EMPTY);
    EXPECT_EQ(mm.liveBlocks(), 0u);
    EXPECT_EQ(mm.unknownFrees(), 0u);
}

TEST(TestHostServices, RecordsMessagesEventsProfilesAndStatus) {
    TrackingMemoryManager mm;
    RecordingAddInDefBase services(&mm);
    std::u16string descr = u"пара \U0001F600";
    EXPECT_TRUE(services.AddError(1006, u"TarvoNative", descr.c_str(), 0));
    services.setAddErrorResult(false);
    // The result set above changes only the answer: the message is still recorded, which is why
    // two are expected below.
    EXPECT_FALSE(services.AddError(1001, nullptr, u"x", -5));
    ASSERT_EQ(services.messages().size(), 2u);
    EXPECT_EQ(services.messages()[0].description, "пара \U0001F600");
    // A null source is recorded as an empty text.
    EXPECT_EQ(services.messages()[1].source, "");
    EXPECT_EQ(services.messages()[1].scode, -5);

    std::u16string src = u"src", msg = u"msg", data = u"data", profile = u"prof", status = u"42";
    EXPECT_TRUE(services.ExternalEvent(src.data(), msg.data(), data.data()));
    EXPECT_TRUE(services.RegisterProfileAs(profile.data()));
    EXPECT_TRUE(services.SetEventBufferDepth(7));
    EXPECT_EQ(services.GetEventBufferDepth(), 7);
    services.setResult(HostOp::SetEventBufferDepth, false);
    EXPECT_FALSE(services.SetEventBufferDepth(9));
    // A call set to fail must not change the state, so the depth stays at 7 and 9 is dropped.
    EXPECT_EQ(services.eventBufferDepth(), 7);
    services.CleanEventBuffer();
    // No status line is nullopt rather than "", both before the first set and after a reset.
    EXPECT_EQ(services.statusLine(), std::nullopt);
    EXPECT_TRUE(services.SetStatusLine(status.data()));
    EXPECT_EQ(services.statusLine(), std::optional<std::string>("42"));
    services.ResetStatusLine();
    EXPECT_EQ(services.statusLine(), std::nullopt);

    ASSERT_EQ(services.externalEvents().size(), 1u);
    EXPECT_EQ(services.externalEvents()[0].data, "data");
    EXPECT_EQ(services.profiles(), std::vector<std::string>{"prof"});
    EXPECT_EQ(services.resetStatusCount(), 1);
    EXPECT_EQ(services.cleanEventBufferCount(), 1);
    // Calls are counted whatever they return: one with depth 7 succeeded and one with depth 9
    // failed.
    EXPECT_EQ(services.callCount(HostOp::SetEventBufferDepth), 2u);
    EXPECT_EQ(services.callCount(HostOp::Read), 0u);
    EXPECT_EQ(mm.liveBlocks(), 0u);
}

}  // namespace
