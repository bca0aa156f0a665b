// A host services object that records every call and keeps a settings store in memory.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "IAddInDefBase.h"
#include "IMemoryManager.h"
#include "Variants.h"

struct HostMessage {
    unsigned short code;
    std::string source, description;  // UTF-8 (lone surrogates kept, WTF-8 style)
    long scode;
    std::thread::id thread = std::this_thread::get_id();  // the thread the host was called on
};

struct ExternalEventRecord {
    std::string source, message, data;
};

enum class HostOp {
    AddError,
    Read,
    Write,
    RegisterProfileAs,
    SetEventBufferDepth,
    GetEventBufferDepth,
    ExternalEvent,
    CleanEventBuffer,
    SetStatusLine,
    ResetStatusLine,
};

// Thread-safe: a background Python thread may call it while the test thread reads it.
class RecordingAddInDefBase : public IAddInDefBase {
public:
    // The allocator serves the blocks Read hands out (values, error descriptions).
    explicit RecordingAddInDefBase(IMemoryManager* alloc = nullptr);
    ~RecordingAddInDefBase() override;
    RecordingAddInDefBase(const RecordingAddInDefBase&) = delete;
    RecordingAddInDefBase& operator=(const RecordingAddInDefBase&) = delete;

    void setAllocator(IMemoryManager* alloc);

    // --- IAddInDefBase ---------------------------------------------------------------------
    bool AddError(unsigned short wcode, const WCHAR_T* source, const WCHAR_T* descr, long scode) override;
    // A stored name: true, *pVal a copy (text and bytes in blocks from the allocator; the caller
    // frees them). A refused name: false, the code, the description in an allocator block or
    // no block. An unknown name: false, code 0, no block. No allocator for a buffer: as unknown.
    bool Read(WCHAR_T* wszPropName, tVariant* pVal, long* pErrCode, WCHAR_T** errDescriptor) override;
    // Keeps an owned copy of the record (the caller keeps and frees its own buffers).
    bool Write(WCHAR_T* wszPropName, tVariant* pVar) override;
    bool RegisterProfileAs(WCHAR_T* wszProfileName) override;
    bool SetEventBufferDepth(long lDepth) override;
    long GetEventBufferDepth() override;
    bool ExternalEvent(WCHAR_T* wszSource, WCHAR_T* wszMessage, WCHAR_T* wszData) override;
    void CleanEventBuffer() override;
    bool SetStatusLine(WCHAR_T* wszStatusLine) override;
    void ResetStatusLine() override;

    // --- what was recorded -----------------------------------------------------------------
    std::vector<HostMessage> messages() const;
    void clearMessages();
    std::vector<std::string> profiles() const;
    long eventBufferDepth() const;  // starts at 1
    std::vector<ExternalEventRecord> externalEvents() const;
    std::optional<std::string> statusLine() const;  // nullopt before any, and after a reset
    int resetStatusCount() const;
    int cleanEventBufferCount() const;
    std::size_t callCount(HostOp op) const;

    // --- the settings store ----------------------------------------------------------------
    void putSetting(const std::string& name, const tVariant& value);  // an owned copy
    std::optional<HostValue> setting(const std::string& name) const;
    std::vector<std::string> settingNames() const;
    void clearSettings();
    // Read of this name answers false with the code; the description, if any, in a block.
    void refuseRead(std::string name, long code, std::optional<std::string> description);
    void clearReadRefusals();

    // --- chosen answers (true unless set) --------------------------------------------------
    void setAddErrorResult(bool r);
    void setResult(HostOp op, bool r);  // for the operations that answer bool

    // Runs `hook` on the calling thread each time `op` is called, before it is recorded, as a
    // host that does more in its callbacks (calls a component) would; an empty one removes it.
    void setHook(HostOp op, std::function<void()> hook);

private:
    struct Refusal {
        long code;
        std::optional<std::string> description;
    };
    bool resultLocked(HostOp op) const;
    void countLocked(HostOp op);
    void runHook(HostOp op);

    mutable std::mutex mutex_;
    IMemoryManager* alloc_;
    std::vector<HostMessage> messages_;
    std::map<std::string, HostValue> settings_;
    std::map<std::string, Refusal> refusals_;
    std::vector<std::string> profiles_;
    long depth_ = 1;
    std::vector<ExternalEventRecord> events_;
    std::optional<std::string> status_;
    int resets_ = 0;
    int cleans_ = 0;
    std::map<HostOp, std::size_t> calls_;
    std::map<HostOp, bool> results_;
    std::map<HostOp, std::function<void()>> hooks_;
};

// A services object as a host with a message loop has one: a call made on another thread is
// handed to the owner thread (the one that made this object) and waits until the owner serves
// it; a call made on the owner thread goes straight to the target.
class ForwardingAddInDefBase : public IAddInDefBase {
public:
    explicit ForwardingAddInDefBase(IAddInDefBase& target);
    ~ForwardingAddInDefBase() override;
    ForwardingAddInDefBase(const ForwardingAddInDefBase&) = delete;
    ForwardingAddInDefBase& operator=(const ForwardingAddInDefBase&) = delete;

    // --- the owner's side ------------------------------------------------------------------
    // Blocks until a call from another thread is waiting.
    void waitForCall();
    // Runs the waiting calls on this thread and lets their callers go on; how many ran.
    std::size_t serve();
    // Calls that came from other threads so far.
    std::size_t forwardedCount() const;

    // --- IAddInDefBase ---------------------------------------------------------------------
    bool AddError(unsigned short wcode, const WCHAR_T* source, const WCHAR_T* descr, long scode) override;
    bool Read(WCHAR_T* wszPropName, tVariant* pVal, long* pErrCode, WCHAR_T** errDescriptor) override;
    bool Write(WCHAR_T* wszPropName, tVariant* pVar) override;
    bool RegisterProfileAs(WCHAR_T* wszProfileName) override;
    bool SetEventBufferDepth(long lDepth) override;
    long GetEventBufferDepth() override;
    bool ExternalEvent(WCHAR_T* wszSource, WCHAR_T* wszMessage, WCHAR_T* wszData) override;
    void CleanEventBuffer() override;
    bool SetStatusLine(WCHAR_T* wszStatusLine) override;
    void ResetStatusLine() override;

private:
    struct Task {
        std::function<void()> run;
        bool done = false;
    };
    template <typename R>
    R forward(const std::function<R()>& call);

    IAddInDefBase& target_;
    const std::thread::id owner_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Task*> waiting_;
    std::size_t forwarded_ = 0;
};
