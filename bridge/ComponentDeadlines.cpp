// The deadlines of a component's calls and its busy state, read by host threads without the lock.
#include "bridge/ComponentDeadlines.h"

#include "bridge/BridgeState.h"
#include "conversion/PyStrUtf16.h"

#include <cmath>
#include <cstdio>
#include <map>

namespace {

// Method calls and property calls count their member numbers in separate tables, so the same
// number can mean a method in one request and a property in another.
bool IsMemberCall(BridgeCall call) { return call == BridgeCall::CallAsProc || call == BridgeCall::CallAsFunc; }
bool IsPropertyCall(BridgeCall call) { return call == BridgeCall::GetPropVal || call == BridgeCall::SetPropVal; }

std::mutex registryMutex;
// Keyed by the bare pointer, with no reference held: an entry left behind after its connector is
// freed would be found again by a new object at the same address.
std::map<PyObject*, std::shared_ptr<ComponentDeadlines>>* registry = nullptr;  // made at the first use, kept

// A deadline given from Python: a number of seconds, 0 or more; -1 with an error set otherwise.
double SecondsArg(PyObject* arg, const char* where) {
    // None means no deadline, the same as 0.
    if (arg == Py_None) return 0;
    // A Python bool is an int and would pass as 0 or 1 second, so it is refused by name.
    if (PyBool_Check(arg) || !PyNumber_Check(arg)) {
        PyErr_Format(PyExc_TypeError, "%s: %R is not a number of seconds", where, arg);
        return -1;
    }
    const double seconds = PyFloat_AsDouble(arg);
    // -1 is also a value the caller may have passed; only a pending error tells the two apart. A
    // plain -1 goes on to the range check and gets the ValueError.
    if (seconds == -1 && PyErr_Occurred()) return -1;
    if (!std::isfinite(seconds) || seconds < 0) {
        PyErr_Format(PyExc_ValueError, "%s: %R is not a number of seconds (0 or more)", where, arg);
        return -1;
    }
    return seconds;
}

// Appends one Member per pair, keeping the order, since a request's member number is an index into
// the result. On false a Python error is set and `out` may be partly filled.
bool ReadMembers(PyObject* seq, std::vector<ComponentDeadlines::Member>* out) {
    PyRef fast = PyRef::steal(PySequence_Fast(seq, "_publish_deadlines: a sequence of (name, seconds)"));
    if (!fast) return false;
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(fast.get());
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = PySequence_Fast_GET_ITEM(fast.get(), i);
        PyObject *name, *seconds;
        if (!PyArg_ParseTuple(item, "UO:_publish_deadlines", &name, &seconds)) return false;
        Py_ssize_t size = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(name, &size);
        if (!utf8) return false;
        // Units written here, not through the utf-16-le codec, whose lookup is an import at start.
        utf16::StrText text;
        if (!utf16::ViewStr(name, &text)) return false;
        // None becomes -1, which PlanFor reads as no deadline of the member's own.
        double value = seconds == Py_None ? -1 : PyFloat_AsDouble(seconds);
        if (value == -1 && PyErr_Occurred()) return false;
        // Sized for the most units the text can need, then cut to the number Write reports.
        std::u16string name16(text.units, u'\0');
        name16.resize(utf16::Write(text, name16.data(), name16.size()));
        out->push_back({std::string(utf8, static_cast<std::size_t>(size)), std::move(name16), value});
    }
    return true;
}

}  // namespace

ComponentDeadlines::ComponentDeadlines(double seconds) : component_(seconds > 0 ? seconds : 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    Rewatch();
}

// Recomputes the flag from scratch, so every change to the deadlines or the busy text must end
// here. With no component deadline and members at -1 and 0 it is false; one member at 2.5 makes it
// true. Relaxed order is enough because the flag guards no data: PlanFor reads the values under
// the mutex.
void ComponentDeadlines::Rewatch() {
    bool watched = component_ > 0 || !busy_.empty();
    for (const Member& m : methods_) watched = watched || m.seconds > 0;
    for (const Member& m : properties_) watched = watched || m.seconds > 0;
    watched_.store(watched, std::memory_order_relaxed);
}

const std::vector<ComponentDeadlines::Member>* ComponentDeadlines::TableFor(BridgeCall call) const {
    return IsMemberCall(call) ? &methods_ : IsPropertyCall(call) ? &properties_ : nullptr;
}

// A member's own deadline wins over the component's, even when it is 0. With the component at 30,
// a member at 5 gets 5, one at 0 runs without a deadline, and one at -1 gets 30. A number outside
// the table, or a request that has no table, also gets the component's.
ComponentDeadlines::Plan ComponentDeadlines::PlanFor(BridgeCall call, long member) {
    Plan plan;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!busy_.empty()) plan.busy = busy_;
    plan.seconds = component_;
    const std::vector<Member>* table = TableFor(call);
    if (table && member >= 0 && static_cast<std::size_t>(member) < table->size()) {
        const double own = (*table)[static_cast<std::size_t>(member)].seconds;
        if (own >= 0) plan.seconds = own;
    }
    return plan;
}

ComponentDeadlines::Name ComponentDeadlines::NameOf(BridgeCall call, long member) {
    Name name;
    std::lock_guard<std::mutex> lock(mutex_);
    const std::vector<Member>* table = TableFor(call);
    if (!table) {
        name.text = RowOf(call).method;
    } else if (member >= 0 && static_cast<std::size_t>(member) < table->size()) {
        const Member& m = (*table)[static_cast<std::size_t>(member)];
        // Returned with its stored UTF-16 form, as Ascii16 below would garble a name that is not
        // ASCII.
        return Name{m.name, m.name16};
    } else {
        name.text = std::string(table == &methods_ ? "method " : "property ") + std::to_string(member);
    }
    name.text16 = Ascii16(name.text);
    return name;
}

void ComponentDeadlines::SetComponentDeadline(double seconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    component_ = seconds > 0 ? seconds : 0;
    Rewatch();
}

double ComponentDeadlines::ComponentDeadline() {
    std::lock_guard<std::mutex> lock(mutex_);
    return component_;
}

// Both tables change under one lock, so a host thread never plans with the methods of one scope
// and the properties of another.
void ComponentDeadlines::Publish(std::vector<Member> methods, std::vector<Member> properties) {
    std::lock_guard<std::mutex> lock(mutex_);
    methods_ = std::move(methods);
    properties_ = std::move(properties);
    Rewatch();
}

void ComponentDeadlines::MarkBusy(const std::u16string& member, double seconds,
                                  std::shared_ptr<DeadlineWorker> worker) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The text doubles as the busy flag: it is never empty here, and empty means not busy. For a
    // member Load and 0.5 seconds it reads "busy: Load passed its deadline of 0.5 s and has not
    // stopped yet".
    busy_ = u"busy: " + member +
            Ascii16(" passed its deadline of " + DeadlineText(seconds) + " and has not stopped yet");
    busyWorker_ = std::move(worker);
    Rewatch();
}

void ComponentDeadlines::ClearBusy() {
    // Declared before the lock, so it is destroyed after the mutex is released.
    std::shared_ptr<DeadlineWorker> worker;  // let go outside the mutex
    std::lock_guard<std::mutex> lock(mutex_);
    busy_.clear();
    worker.swap(busyWorker_);
    Rewatch();
}

// The caller shares ownership, so the worker stays alive even if ClearBusy runs right after.
std::shared_ptr<DeadlineWorker> ComponentDeadlines::BusyWorker() {
    std::lock_guard<std::mutex> lock(mutex_);
    return busyWorker_;
}

std::string DeadlineText(double seconds) {
    char text[32];
    // %g drops trailing zeros and keeps six significant digits, so 30.0 gives "30 s".
    std::snprintf(text, sizeof text, "%g s", seconds);
    return text;
}

std::u16string Ascii16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

void RegisterDeadlines(PyObject* connector, std::shared_ptr<ComponentDeadlines> deadlines) {
    std::lock_guard<std::mutex> lock(registryMutex);
    if (!registry) registry = new std::map<PyObject*, std::shared_ptr<ComponentDeadlines>>;
    (*registry)[connector] = std::move(deadlines);
}

void ForgetDeadlines(PyObject* connector) {
    std::shared_ptr<ComponentDeadlines> gone;  // let go outside the mutex
    std::lock_guard<std::mutex> lock(registryMutex);
    if (!registry) return;
    auto it = registry->find(connector);
    if (it == registry->end()) return;
    gone = std::move(it->second);
    registry->erase(it);
}

// Hands out a shared reference, so the deadlines outlive a ForgetDeadlines on another thread, and
// the registry's mutex is free before the object's own is taken.
std::shared_ptr<ComponentDeadlines> DeadlinesOf(PyObject* connector) {
    std::lock_guard<std::mutex> lock(registryMutex);
    if (!registry || !connector) return nullptr;
    auto it = registry->find(connector);
    return it == registry->end() ? nullptr : it->second;
}

PyObject* PublishDeadlinesPy(PyObject*, PyObject* args) {
    PyObject *connector, *methods, *properties;
    if (!PyArg_ParseTuple(args, "OOO:_publish_deadlines", &connector, &methods, &properties)) return nullptr;
    std::vector<ComponentDeadlines::Member> m, p;
    try {
        // Both sequences are read in full before anything is published, so an error in the second
        // leaves the old tables in force. A connector that is not registered is passed over
        // without an error.
        if (!ReadMembers(methods, &m) || !ReadMembers(properties, &p)) return nullptr;
        if (std::shared_ptr<ComponentDeadlines> d = DeadlinesOf(connector)) d->Publish(std::move(m), std::move(p));
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
    Py_RETURN_NONE;
}

// Returns the deadline that was in force, so a caller can put it back later. The new one counts
// for requests planned from now on; a plan already made holds its own copy of the seconds.
PyObject* SetCallTimeoutPy(PyObject*, PyObject* arg) {
    const double seconds = SecondsArg(arg, "set_call_timeout");
    if (seconds < 0) return nullptr;
    std::shared_ptr<ComponentDeadlines> d = DeadlinesOf(CalledComponent::Current());
    if (!d) {
        PyErr_SetString(PyExc_RuntimeError, "set_call_timeout: no host call of a component runs on this thread");
        return nullptr;
    }
    const double before = d->ComponentDeadline();
    d->SetComponentDeadline(seconds);
    return PyFloat_FromDouble(before);
}

PyObject* CallTimeoutPy(PyObject*, PyObject*) {
    std::shared_ptr<ComponentDeadlines> d = DeadlinesOf(CalledComponent::Current());
    if (!d) {
        PyErr_SetString(PyExc_RuntimeError, "call_timeout: no host call of a component runs on this thread");
        return nullptr;
    }
    // The component's own value, 0.0 for none, even when the running member has a deadline of its
    // own.
    return PyFloat_FromDouble(d->ComponentDeadline());
}
