#pragma once
// NXmlAttrib: one attribute of an element or a processing instruction.

#include "base/NObject.h"
#include "base/NString.h"
#include "xml/NodePool.h"

#include <cstddef>

// Name and value as the document means them: the parser stores them
// unescaped, the writer escapes them.
class NXmlAttrib : public NObject {
public:
    NXmlAttrib(const NString& attribName, const NString& attribValue) : name(attribName), value(attribValue) {}

    NString name;
    NString value;

    // Attributes of a document live in the document's pool (see NodePool).
    static void* operator new(size_t size) { return NodePool::Allocate(nullptr, size); }
    static void* operator new(size_t size, NodePool* pool) { return NodePool::Allocate(pool, size); }
    static void operator delete(void* p, size_t size) { NodePool::Free(p, size); }
    static void operator delete(void* p, NodePool*) { NodePool::Free(p, sizeof(NXmlAttrib)); }
};
