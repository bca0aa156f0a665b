// The host services object AddInDefBase: Python's access to the host's IAddInDefBase and to
// the component's error buffer.
#include "services/AddInDefBaseTarvoNative.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "conversion/StrConvertors.h"
#include "conversion/VariantConversion.h"
#include "services/AddInDefBaseText.h"
#include "support/HandedCall.h"
#include "support/HostBuffer.h"
#include "support/Platform.h"

namespace {

// The units of exception text the component's error buffer holds before its terminator.
constexpr int kExceptionTextUnits = static_cast<int>(kErrorBufferUnits) - 1;

struct AddInDefBaseObject {
    PyObject_HEAD
        // None of these is owned: they belong to the component that made the object.
        IAddInDefBase* connection;
    IMemoryManager* allocator;
    ErrorBuffer* errorBuffer;  // names the component, and holds what is left outside its calls
    // Objects holding pointers are linked, so a component's destruction can find its own.
    AddInDefBaseObject* prevBound;
    AddInDefBaseObject* nextBound;
};

AddInDefBaseObject* boundHead = nullptr;  // guarded by the interpreter lock

AddInDefBaseObject* Self(PyObject* o) { return reinterpret_cast<AddInDefBaseObject*>(o); }

void Bind(AddInDefBaseObject* self) {
    self->prevBound = nullptr;
    self->nextBound = boundHead;
    if (boundHead) boundHead->prevBound = self;
    boundHead = self;
}

void Unbind(AddInDefBaseObject* self) {
    if (self->prevBound)
        self->prevBound->nextBound = self->nextBound;
    else if (boundHead == self)
        boundHead = self->nextBound;
    if (self->nextBound) self->nextBound->prevBound = self->prevBound;
    self->prevBound = self->nextBound = nullptr;
}

void Detach(AddInDefBaseObject* self) {
    Unbind(self);
    self->connection = nullptr;
    self->allocator = nullptr;
    self->errorBuffer = nullptr;
}

// The type and the interned names the methods use. Kept for the life of the process: the
// interpreter is never finalised, and dropping references at exit would run without the lock.
struct ServicesState {
    PyRef type;
    PyRef isBadCondName;
    PyRef classAttr;
    PyRef nameAttr;
};
ServicesState* services = nullptr;

void Dealloc(PyObject* o) {
    PyTypeObject* type = Py_TYPE(o);
    Unbind(Self(o));
    type->tp_free(o);
    Py_DECREF(type);  // instances of heap types own a reference to their type
}

void RaiseLate();
bool Refused(const ErrorBuffer* errorBuffer);

// _IsBadCond through an ordinary method call, so a subclass may answer for itself; an
// object without pointers stays unusable whatever an override says.
// 1: bad, 0: usable, -1: error set.
int BadCondition(PyObject* self) {
    if (handed_call::CurrentAbandoned()) {
        RaiseLate();
        return -1;
    }
    PyRef answer = PyRef::steal(PyObject_CallMethodNoArgs(self, services->isBadCondName.get()));
    if (!answer) return -1;
    int bad = PyObject_IsTrue(answer.get());
    if (bad != 0) return bad;
    AddInDefBaseObject* o = Self(self);
    return o->connection && o->allocator && !Refused(o->errorBuffer) ? 0 : 1;
}

PyObject* FromBool(bool b) { return PyBool_FromLong(b ? 1 : 0); }

// Integer arguments for the host's 32-bit and 16-bit fields; the error texts are CPython's own.
bool Int32Arg(PyObject* arg, long* out) {
    PyRef index = PyRef::steal(PyNumber_Index(arg));
    if (!index) return false;
    int overflow = 0;
    long v = PyLong_AsLongAndOverflow(index.get(), &overflow);
    if (v == -1 && PyErr_Occurred()) return false;
    if (overflow > 0 || (overflow == 0 && v > INT32_MAX)) {
        PyErr_SetString(PyExc_OverflowError, "signed integer is greater than maximum");
        return false;
    }
    if (overflow < 0 || v < INT32_MIN) {
        PyErr_SetString(PyExc_OverflowError, "signed integer is less than minimum");
        return false;
    }
    *out = v;
    return true;
}

bool UnsignedShortArg(PyObject* arg, unsigned short* out) {
    PyRef index = PyRef::steal(PyNumber_Index(arg));
    if (!index) return false;
    int overflow = 0;
    long v = PyLong_AsLongAndOverflow(index.get(), &overflow);
    if (v == -1 && PyErr_Occurred()) return false;
    if (overflow > 0 || (overflow == 0 && v > 0xFFFF)) {
        PyErr_SetString(PyExc_OverflowError, "value too large to convert to unsigned short");
        return false;
    }
    if (overflow < 0 || v < 0) {
        PyErr_SetString(PyExc_OverflowError, "can't convert negative value to unsigned short");
        return false;
    }
    *out = static_cast<unsigned short>(v);
    return true;
}

// The host's value record with its buffers freed on scope exit, or earlier by free().
class OwnedVariant {
public:
    explicit OwnedVariant(IMemoryManager* alloc) : alloc_(alloc) { std::memset(&var_, 0, sizeof var_); }
    ~OwnedVariant() { free(); }
    OwnedVariant(const OwnedVariant&) = delete;
    OwnedVariant& operator=(const OwnedVariant&) = delete;
    tVariant* get() { return &var_; }
    void free() { free(alloc_); }
    // Through the allocator given, where the one the record was made with must not be asked.
    void free(IMemoryManager* through) {
        VariantFree(&var_, through);
        std::memset(&var_, 0, sizeof var_);
    }

private:
    IMemoryManager* alloc_;
    tVariant var_;
};

// Python code run during a call (str(), __index__, the type tests of a value) may switch to
// another thread, which may destroy the component; its host then frees the allocator and the
// connection. So the pointers are read again after the last Python code of a call, and no
// host block is held across Python code.
bool Attached(const AddInDefBaseObject* self) {
    return self->connection && self->allocator && !Refused(self->errorBuffer);
}

// Calls into the host ---------------------------------------------------------------------
//
// They run without the interpreter lock: a host may hand a call to a thread of its own and wait
// for it, and that thread may itself be waiting for the lock inside a call into a component.
// Meanwhile another thread may destroy the component. Its destruction nulls the pointers under
// the interpreter lock, so no call starts after it, then waits, without the interpreter lock,
// until the calls that had read them have returned and given back their blocks. A call under
// way on the destroying thread itself (a host that destroys a component from inside one of its
// callbacks) is not waited for: it could never end.

struct HostCallRecord {
    const ErrorBuffer* errorBuffer;  // whose component the call was made for
    std::thread::id thread;
    HostCallRecord* prev;
    HostCallRecord* next;
};

std::mutex hostCallsMutex;  // never held while waiting for the interpreter lock
std::condition_variable hostCallsEnded;
HostCallRecord* hostCalls = nullptr;

// Components released later, whose objects answer as detached ones until then (under the mutex).
std::vector<const ErrorBuffer*> refusedComponents;

bool RefusedLocked(const ErrorBuffer* errorBuffer) {
    for (const ErrorBuffer* r : refusedComponents)
        if (r == errorBuffer) return true;
    return false;
}

bool Refused(const ErrorBuffer* errorBuffer) {
    std::lock_guard<std::mutex> lock(hostCallsMutex);
    return RefusedLocked(errorBuffer);
}

bool HostCallsUnderWay(const ErrorBuffer* errorBuffer, std::thread::id except) {
    for (const HostCallRecord* r = hostCalls; r; r = r->next)
        if (r->errorBuffer == errorBuffer && r->thread != except) return true;
    return false;
}

// One call into the host for self's component, from the moment its pointers are read (with the
// lock, the component known to be there) until its blocks are given back.
class HostCall {
public:
    explicit HostCall(const AddInDefBaseObject* self) {
        // A call relayed to a waiting host thread is made there: a host that destroys the component
        // from inside it must not wait for it.
        record_ = HostCallRecord{self->errorBuffer, handed_call::CallingThread(), nullptr, nullptr};
        std::lock_guard<std::mutex> lock(hostCallsMutex);
        refused_ = RefusedLocked(self->errorBuffer);
        record_.next = hostCalls;
        if (hostCalls) hostCalls->prev = &record_;
        hostCalls = &record_;
    }
    ~HostCall() { End(); }
    // The call is over (its blocks given back); also before the scope ends.
    void End() {
        if (ended_) return;
        ended_ = true;
        {
            std::lock_guard<std::mutex> lock(hostCallsMutex);
            if (record_.prev)
                record_.prev->next = record_.next;
            else
                hostCalls = record_.next;
            if (record_.next) record_.next->prev = record_.prev;
        }
        hostCallsEnded.notify_all();
    }
    HostCall(const HostCall&) = delete;
    HostCall& operator=(const HostCall&) = delete;
    // The component goes: nothing may reach its host any more.
    bool refused() const { return refused_; }

private:
    HostCallRecord record_;
    bool refused_ = false;
    bool ended_ = false;
};

// The interpreter lock given up for the scope (the thread holds it on entry).
class WithoutLock {
public:
    WithoutLock() : state_(PyEval_SaveThread()) {}
    ~WithoutLock() { PyEval_RestoreThread(state_); }
    WithoutLock(const WithoutLock&) = delete;
    WithoutLock& operator=(const WithoutLock&) = delete;

private:
    PyThreadState* state_;
};

// Raised in a member whose host call has passed its deadline when it calls the services: the
// host has had its answer, and the member must not reach it any more.
void RaiseLate() {
    PyRef interfacing = PyRef::steal(PyImport_ImportModule("interfacing"));
    PyRef timeout = interfacing ? PyRef::steal(PyObject_GetAttrString(interfacing.get(), "CallTimeout")) : PyRef();
    if (!timeout) return;
    PyErr_SetString(timeout.get(), "the host call passed its deadline: the services no longer reach the host");
}

// Makes `call` without the interpreter lock: on the host thread that waits for this thread's
// call when it has a deadline, else here. False (nothing made) when that call has passed its
// deadline.
bool MakeHostCallUnlocked(const std::function<void()>& call) {
    switch (handed_call::ToHostThread(call)) {
    case handed_call::Relayed::NotHanded: call(); return true;
    case handed_call::Relayed::Served: return true;
    case handed_call::Relayed::Refused: break;
    }
    return false;
}

bool MakeHostCall(const std::function<void()>& call) {
    WithoutLock unlocked;
    return MakeHostCallUnlocked(call);
}

// Runs call(true) into the host without the interpreter lock, as a host call of self's
// component; call(false) only gives back the host blocks when the host may not be called. `call`
// may use only what was read before (pointers, host blocks), never self or Python. Nothing
// (CallTimeout raised) when a call that passed its deadline was refused.
// `under` was registered (with the lock) before the call's host blocks were asked for: a
// destruction after that waits for it, so the allocator they came from is there until they are
// given back.
template <typename Call>
auto CallHost(HostCall& under, Call call) -> std::optional<decltype(call(true))> {
    std::optional<decltype(call(true))> answer;
    bool made = true;
    {
        WithoutLock unlocked;
        if (under.refused()) {
            answer = call(false);  // as a detached object answers
        } else {
            made = MakeHostCallUnlocked([&] { answer = call(true); });
            if (!made) call(false);
        }
        // Over before the lock is taken again: a destruction waiting for it must not wait for the lock.
        under.End();
    }
    if (!made) {
        RaiseLate();
        return std::nullopt;
    }
    return answer;
}

// The same for a call that asks for no host block before it.
template <typename Call>
auto CallHost(const AddInDefBaseObject* self, Call call) -> std::optional<decltype(call(true))> {
    HostCall under(self);  // with the lock: a destruction after this waits for it
    return CallHost(under, call);
}

PyObject* Truth(const std::optional<bool>& answer) { return answer ? FromBool(*answer) : nullptr; }

// Methods -----------------------------------------------------------------------------------

PyObject* IsBadCond(PyObject* o, PyObject*) {
    AddInDefBaseObject* self = Self(o);
    return FromBool(!self->connection || !self->allocator || !self->errorBuffer);
}

PyObject* AddError(PyObject* o, PyObject* args, PyObject* kwds) {
    static const char* kwlist[] = {"wcode", "source", "descr", "scode", nullptr};
    PyObject *wcodeArg, *sourceArg, *descrArg, *scodeArg;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "OOOO:AddError", const_cast<char**>(kwlist), &wcodeArg, &sourceArg,
                                     &descrArg, &scodeArg))
        return nullptr;
    int bad = BadCondition(o);
    if (bad != 0) return bad < 0 ? nullptr : FromBool(false);
    AddInDefBaseObject* self = Self(o);
    HostTextArg source, descr;
    unsigned short wcode = 0;
    long scode = 0;
    if (!source.set(sourceArg) || !descr.set(descrArg) || !UnsignedShortArg(wcodeArg, &wcode) ||
        !Int32Arg(scodeArg, &scode))
        return nullptr;
    if (!Attached(self)) return FromBool(false);
    HostCall under(self);  // before the blocks: a destruction from now on waits for their return
    if (under.refused()) return FromBool(false);
    if (!source.toHost(self->allocator) || !descr.toHost(self->allocator)) return nullptr;
    IAddInDefBase* connection = self->connection;
    return Truth(CallHost(under, [&](bool make) {
        const bool answer = make && connection->AddError(wcode, source.get(), descr.get(), scode);
        source.free();
        descr.free();
        return answer;
    }));
}

PyObject* Read(PyObject* o, PyObject* args) {
    PyObject* nameArg;
    if (!PyArg_ParseTuple(args, "O:Read", &nameArg)) return nullptr;
    int bad = BadCondition(o);
    if (bad != 0) return bad < 0 ? nullptr : FromBool(false);
    AddInDefBaseObject* self = Self(o);
    HostTextArg name;
    if (!name.set(nameArg)) return nullptr;
    if (!Attached(self)) return FromBool(false);
    // Until the host's blocks have gone back, with the lock taken again to read them: the
    // component's destruction waits for that.
    HostCall under(self);
    if (under.refused()) return FromBool(false);
    IMemoryManager* alloc = self->allocator;
    IAddInDefBase* connection = self->connection;
    OwnedVariant value(alloc);
    long errorCode = 0;
    HostBuffer<WCHAR_T> description(alloc);
    if (!name.toHost(alloc)) return nullptr;
    bool found = false;
    if (!MakeHostCall([&] {
            found = connection->Read(name.get(), value.get(), &errorCode, description.out());
            name.free();
        })) {
        name.free();  // while the call still counts: the component may go once it does not
        RaiseLate();
        return nullptr;
    }
    if (found) {
        description.reset();
        PyRef obj = PyRef::steal(Variant2Object(value.get(), alloc));
        value.free();
        if (!obj) return nullptr;
        return PyTuple_Pack(1, obj.get());
    }
    value.free();
    // A refusal may come without a description: then the third element is None.
    PyRef text = description ? PyRef::steal(Sh_WideCharToPyString(description.get(), alloc)) : PyRef::borrow(Py_None);
    description.reset();
    if (!text) return nullptr;
    PyRef code = PyRef::steal(PyLong_FromLong(errorCode));
    if (!code) return nullptr;
    return PyTuple_Pack(3, Py_None, code.get(), text.get());
}

PyObject* Write(PyObject* o, PyObject* args, PyObject* kwds) {
    static const char* kwlist[] = {"PropName", "Var", nullptr};
    PyObject *nameArg, *varArg;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "OO:Write", const_cast<char**>(kwlist), &nameArg, &varArg))
        return nullptr;
    int bad = BadCondition(o);
    if (bad != 0) return bad < 0 ? nullptr : FromBool(false);
    AddInDefBaseObject* self = Self(o);
    HostTextArg name;
    if (!name.set(nameArg)) return nullptr;
    // The value's tests run Python code before its block is asked for, and none after.
    NotingAllocator live(&self->allocator);
    OwnedVariant value(&live);
    Object2Variant(value.get(), varArg, &live);
    if (!Attached(self)) return FromBool(false);
    if (live.refused()) {
        // Sending the record as it is would store an empty value in the value's place.
        PyErr_SetString(PyExc_MemoryError, "the host allocator refused a block for the value");
        return nullptr;
    }
    HostCall under(self);  // before the name's block: a destruction from now on waits for its return
    if (under.refused()) {
        value.free(self->allocator);
        return FromBool(false);
    }
    IMemoryManager* alloc = self->allocator;
    if (!name.toHost(alloc)) return nullptr;
    IAddInDefBase* connection = self->connection;
    return Truth(CallHost(under, [&](bool make) {
        const bool answer = make && connection->Write(name.get(), value.get());
        name.free();
        value.free(alloc);
        return answer;
    }));
}

// Methods of one text argument that answer the host's bool.
template <bool (IAddInDefBase::*Op)(WCHAR_T*)>
PyObject* OneText(PyObject* o, PyObject* arg) {
    int bad = BadCondition(o);
    if (bad != 0) return bad < 0 ? nullptr : FromBool(false);
    AddInDefBaseObject* self = Self(o);
    HostTextArg text;
    if (!text.set(arg)) return nullptr;
    if (!Attached(self)) return FromBool(false);
    HostCall under(self);  // before the block: a destruction from now on waits for its return
    if (under.refused()) return FromBool(false);
    if (!text.toHost(self->allocator)) return nullptr;
    IAddInDefBase* connection = self->connection;
    return Truth(CallHost(under, [&](bool make) {
        const bool answer = make && (connection->*Op)(text.get());
        text.free();
        return answer;
    }));
}

PyObject* ExternalEvent(PyObject* o, PyObject* args, PyObject* kwds) {
    static const char* kwlist[] = {"Source", "Message", "Data", nullptr};
    PyObject *sourceArg, *messageArg, *dataArg;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "OOO:ExternalEvent", const_cast<char**>(kwlist), &sourceArg,
                                     &messageArg, &dataArg))
        return nullptr;
    int bad = BadCondition(o);
    if (bad != 0) return bad < 0 ? nullptr : FromBool(false);
    AddInDefBaseObject* self = Self(o);
    HostTextArg source, message, data;
    if (!source.set(sourceArg) || !message.set(messageArg) || !data.set(dataArg)) return nullptr;
    if (!Attached(self)) return FromBool(false);
    HostCall under(self);  // before the blocks: a destruction from now on waits for their return
    if (under.refused()) return FromBool(false);
    IMemoryManager* alloc = self->allocator;
    if (!source.toHost(alloc) || !message.toHost(alloc) || !data.toHost(alloc)) return nullptr;
    IAddInDefBase* connection = self->connection;
    return Truth(CallHost(under, [&](bool make) {
        const bool answer = make && connection->ExternalEvent(source.get(), message.get(), data.get());
        source.free();
        message.free();
        data.free();
        return answer;
    }));
}

// The four methods below do not consult _IsBadCond; without a connection they call nothing.
PyObject* SetEventBufferDepth(PyObject* o, PyObject* arg) {
    long depth = 0;
    if (!Int32Arg(arg, &depth)) return nullptr;
    AddInDefBaseObject* self = Self(o);
    IAddInDefBase* connection = self->connection;
    if (!connection) return FromBool(false);
    return Truth(CallHost(self, [&](bool make) { return make && connection->SetEventBufferDepth(depth); }));
}

PyObject* GetEventBufferDepth(PyObject* o, PyObject*) {
    AddInDefBaseObject* self = Self(o);
    IAddInDefBase* connection = self->connection;
    if (!connection) return PyLong_FromLong(0);
    const std::optional<long> depth = CallHost(
        self, [&](bool make) { return make ? connection->GetEventBufferDepth() : 0L; });
    return depth ? PyLong_FromLong(*depth) : nullptr;
}

PyObject* CleanEventBuffer(PyObject* o, PyObject*) {
    AddInDefBaseObject* self = Self(o);
    IAddInDefBase* connection = self->connection;
    if (connection && !CallHost(self, [&](bool make) {
            if (make) connection->CleanEventBuffer();
            return true;
        }))
        return nullptr;
    Py_RETURN_NONE;
}

PyObject* ResetStatusLine(PyObject* o, PyObject*) {
    AddInDefBaseObject* self = Self(o);
    IAddInDefBase* connection = self->connection;
    if (connection && !CallHost(self, [&](bool make) {
            if (make) connection->ResetStatusLine();
            return true;
        }))
        return nullptr;
    Py_RETURN_NONE;
}

// "ClassName: text" of the exception, at most 255 units, never ending in half a surrogate pair,
// for the host call of the component under way on this thread: the component relays it to the
// host when that call returns. Outside such a call it goes into the component's error buffer,
// relayed after its next call. The text goes straight into place: no host block is needed, so an
// allocator that refuses cannot keep an exception from the host.
PyObject* PutExceptionMessage(PyObject* o, PyObject* exc) {
    AddInDefBaseObject* self = Self(o);
    // The host has had the answer of a call that passed its deadline: its late failure is only logged.
    if (handed_call::CurrentAbandoned()) Py_RETURN_NONE;
    if (!self->allocator || !self->errorBuffer) Py_RETURN_NONE;
    PyRef cls = PyRef::steal(PyObject_GetAttr(exc, services->classAttr.get()));
    if (!cls) return nullptr;
    PyRef name = PyRef::steal(PyObject_GetAttr(cls.get(), services->nameAttr.get()));
    if (!name) return nullptr;
    PyRef detail = PyRef::steal(PyObject_Str(exc));
    if (!detail) {
        // As the traceback module shows an exception that cannot say what it is: the host
        // still learns which exception it was, and nothing else goes wrong on the way.
        PyErr_Clear();
        detail = PyRef::steal(PyUnicode_FromString("<exception str() failed>"));
        if (!detail) return nullptr;
    }
    PyRef text = PyRef::steal(PyUnicode_FromFormat("%S: %S", name.get(), detail.get()));
    if (!text) return nullptr;
    // Building the text ran Python code, which may have let the component go.
    ErrorBuffer* component = self->errorBuffer;
    if (!self->allocator || !component) Py_RETURN_NONE;
    WCHAR_T* ownCall = CallErrorText::Of(component);
    WCHAR_T* buffer = ownCall ? ownCall : component->text;
    int count = Sh_PyStringToWideCharLen(text.get(), nullptr, &buffer, kExceptionTextUnits);
    if (PyErr_Occurred()) return nullptr;
    if (count < 0) count = 0;
    if (count > kExceptionTextUnits) count = kExceptionTextUnits;
    buffer[count] = 0;
    if (!ownCall) component->waiting.store(count > 0, std::memory_order_release);
    Py_RETURN_NONE;
}

PyMethodDef methods[] = {
    {"AddError", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(AddError)),
     METH_VARARGS | METH_KEYWORDS, "AddError(wcode, source, descr, scode): a message to the host."},
    {"Read", Read, METH_VARARGS,
     "Read(name): (value,) from the host's store, or (None, code, description) when refused."},
    {"Write", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(Write)), METH_VARARGS | METH_KEYWORDS,
     "Write(PropName, Var): stores a value in the host's store."},
    {"RegisterProfileAs", OneText<&IAddInDefBase::RegisterProfileAs>, METH_O,
     "RegisterProfileAs(name): registers a profile with the host."},
    {"SetEventBufferDepth", SetEventBufferDepth, METH_O, "SetEventBufferDepth(depth)"},
    {"GetEventBufferDepth", GetEventBufferDepth, METH_NOARGS, "GetEventBufferDepth() -> int"},
    {"ExternalEvent", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(ExternalEvent)),
     METH_VARARGS | METH_KEYWORDS, "ExternalEvent(Source, Message, Data): raises an event in the host."},
    {"CleanEventBuffer", CleanEventBuffer, METH_NOARGS, "CleanEventBuffer()"},
    {"SetStatusLine", OneText<&IAddInDefBase::SetStatusLine>, METH_O, "SetStatusLine(text)"},
    {"ResetStatusLine", ResetStatusLine, METH_NOARGS, "ResetStatusLine()"},
    {"PutExceptionMessage", PutExceptionMessage, METH_O,
     "PutExceptionMessage(exception): leaves 'Class: text' in the component's error buffer."},
    {"_IsBadCond", IsBadCond, METH_NOARGS, "True when the connection, allocator or error buffer is missing."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot typeSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(Dealloc)},
    {Py_tp_methods, methods},
    {Py_tp_doc, const_cast<char*>("The host's services for Python code of one component.")},
    {0, nullptr},
};

PyType_Spec typeSpec = {
    "AddInDefBaseTarvoNative.AddInDefBase",
    sizeof(AddInDefBaseObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    typeSlots,
};

PyModuleDef moduleDef = {PyModuleDef_HEAD_INIT,
                         "AddInDefBaseTarvoNative",
                         "The host services object of TarvoNative components.",
                         -1,
                         nullptr,
                         nullptr,
                         nullptr,
                         nullptr,
                         nullptr};

}  // namespace

PyObject* NewAddInDefBase(IAddInDefBase* connection, IMemoryManager* alloc, ErrorBuffer* errorBuffer) {
    if (!services) {
        PyErr_SetString(PyExc_RuntimeError, "AddInDefBaseTarvoNative is not initialised");
        return nullptr;
    }
    PyRef obj = PyRef::steal(PyObject_CallNoArgs(services->type.get()));
    if (!obj) return nullptr;
    AddInDefBaseObject* self = Self(obj.get());
    self->connection = connection;
    self->allocator = alloc;
    self->errorBuffer = errorBuffer;
    Bind(self);
    return obj.release();
}

void RefuseHostCalls(const ErrorBuffer* errorBuffer) {
    if (!errorBuffer) return;
    const std::thread::id me = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(hostCallsMutex);
    if (!RefusedLocked(errorBuffer)) refusedComponents.push_back(errorBuffer);
    hostCallsEnded.wait(lock, [&] { return !HostCallsUnderWay(errorBuffer, me); });
}

void DetachAddInDefBase(ErrorBuffer* errorBuffer) {
    if (!errorBuffer) return;
    for (AddInDefBaseObject* o = boundHead; o;) {
        AddInDefBaseObject* next = o->nextBound;
        if (o->errorBuffer == errorBuffer) Detach(o);
        o = next;
    }
    {
        // Its objects are detached now; the buffer's address may serve another component later.
        std::lock_guard<std::mutex> lock(hostCallsMutex);
        for (auto it = refusedComponents.begin(); it != refusedComponents.end();)
            it = *it == errorBuffer ? refusedComponents.erase(it) : it + 1;
    }
    // No call starts now; those that read the pointers before may still be in the host.
    const std::thread::id me = std::this_thread::get_id();
    {
        std::lock_guard<std::mutex> lock(hostCallsMutex);
        if (!HostCallsUnderWay(errorBuffer, me)) return;
    }
    WithoutLock unlocked;  // they may need the lock to finish
    std::unique_lock<std::mutex> lock(hostCallsMutex);
    hostCallsEnded.wait(lock, [&] { return !HostCallsUnderWay(errorBuffer, me); });
}

extern "C" TARVO_EXPORT PyObject* PyInit_AddInDefBaseTarvoNative(void) {
    // The conversions keep their state in utilsTarvoNative: it must be initialised first.
    PyRef utils = PyRef::steal(PyImport_ImportModule("utilsTarvoNative"));
    if (!utils) return nullptr;
    PyRef module = PyRef::steal(PyModule_Create(&moduleDef));
    if (!module) return nullptr;
    auto* fresh = new (std::nothrow) ServicesState;
    if (!fresh) return PyErr_NoMemory();
    fresh->type = PyRef::steal(PyType_FromSpec(&typeSpec));
    fresh->isBadCondName = PyRef::steal(PyUnicode_InternFromString("_IsBadCond"));
    fresh->classAttr = PyRef::steal(PyUnicode_InternFromString("__class__"));
    fresh->nameAttr = PyRef::steal(PyUnicode_InternFromString("__name__"));
    if (!fresh->type || !fresh->isBadCondName || !fresh->classAttr || !fresh->nameAttr ||
        PyModule_AddObjectRef(module.get(), "AddInDefBase", fresh->type.get()) < 0) {
        delete fresh;
        return nullptr;
    }
    delete services;
    services = fresh;
    return module.release();
}
