// Fuzzes Variant2Object with random records whose pointers point into the fuzz input, and
// checks that text and bytes come back unchanged through Object2Variant.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "TrackingMemoryManager.h"
#include "conversion/utilsTarvoNative.h"
#include "support/PyRef.h"

namespace {

TrackingMemoryManager* gAlloc = nullptr;

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "check failed: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    PyImport_AppendInittab("utilsTarvoNative", PyInit_utilsTarvoNative);
    Py_InitializeEx(0);
    PyRef utils = PyRef::steal(PyImport_ImportModule("utilsTarvoNative"));
    // Overflowing integers are reported as unraisable; the fuzzer needs no such noise.
    PyRun_SimpleString("import sys\nsys.unraisablehook = lambda args: None\n");
    Check(static_cast<bool>(utils), "utilsTarvoNative imports");
    gAlloc = new TrackingMemoryManager;
    return 0;
}

// Input: the record (sizeof(tVariant) bytes, zero-padded), then the payload that codes 8,
// 22 and 23 point into. The payload gets a block of its own size, so any read past the
// length the record states shows up under the address sanitizer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    tVariant v;
    std::memset(&v, 0, sizeof v);
    std::memcpy(&v, data, size < sizeof v ? size : sizeof v);
    const std::size_t payloadSize = size > sizeof v ? size - sizeof v : 0;
    std::unique_ptr<uint8_t[]> payload(new uint8_t[payloadSize ? payloadSize : 1]);
    if (payloadSize) std::memcpy(payload.get(), data + sizeof v, payloadSize);

    // A host promises that its stated length is readable; the fuzzer keeps that promise and
    // nothing more (no terminator). The top bit of the element count asks for a null pointer.
    const bool nullPointer = (v.cbElements & 0x80000000u) != 0;
    switch (v.vt) {
    case VTYPE_PSTR:
    case VTYPE_BLOB:
        v.strLen = static_cast<uint32_t>(v.strLen % (payloadSize + 1));
        v.pstrVal = nullPointer ? nullptr : reinterpret_cast<char*>(payload.get()) + (payloadSize - v.strLen);
        break;
    case VTYPE_PWSTR: {
        const std::size_t units = payloadSize / 2;
        v.wstrLen = static_cast<uint32_t>(v.wstrLen % (units + 1));
        v.pwstrVal = nullPointer ? nullptr : reinterpret_cast<WCHAR_T*>(payload.get()) + (units - v.wstrLen);
        break;
    }
    default: break;
    }

    PyGILState_STATE gil = PyGILState_Ensure();
    {
        PyRef obj = PyRef::steal(Variant2Object(&v, gAlloc));
        if (!obj) {
            PyErr_Clear();  // dates the datetime module refuses
        } else {
            tVariant back;
            Object2Variant(&back, obj.get(), gAlloc);
            if (PyUnicode_Check(obj.get())) {
                std::size_t n = 0;
                while (n < v.wstrLen && v.pwstrVal[n] != 0) ++n;
                Check(back.vt == VTYPE_PWSTR && back.wstrLen == n, "text length survives");
                Check(std::memcmp(back.pwstrVal, v.pwstrVal, n * sizeof(WCHAR_T)) == 0, "text units survive");
            } else if (PyBytes_Check(obj.get()) && v.strLen > 0) {
                Check(back.vt == VTYPE_BLOB && back.strLen == v.strLen, "bytes length survives");
                Check(std::memcmp(back.pstrVal, v.pstrVal, v.strLen) == 0, "bytes survive");
            }
            VariantFree(&back, gAlloc);
            PyRef list = PyRef::steal(VarArr2ObjList(&v, 1, gAlloc));
            if (!list) PyErr_Clear();
        }
        Check(!PyErr_Occurred(), "no error left raised");
    }
    PyGILState_Release(gil);
    Check(gAlloc->liveBlocks() == 0, "no host block left live");
    return 0;
}
