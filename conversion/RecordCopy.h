// Copies of host records and texts from one allocator's blocks into another's, without Python:
// a call handed to a worker thread works on copies in the library's own memory, so that it never
// touches what the host owns once the host has stopped waiting for it.
#pragma once

#include "IMemoryManager.h"
#include "tVariant.h"

// The library's own allocator (malloc and free), for records that never reach the host.
IMemoryManager* LibraryMemory();

// `to` becomes a copy of `from` whose block (codes 8, 22, 23) comes from `alloc`: text with its
// terminator, never read past its length. False, with `to` all zero, when the block was refused.
bool CopyRecord(const tVariant& from, tVariant* to, IMemoryManager* alloc);

// A copy of zero-terminated text in a block of `alloc`; null for null text or a refused block.
WCHAR_T* CopyText(const WCHAR_T* text, IMemoryManager* alloc);
