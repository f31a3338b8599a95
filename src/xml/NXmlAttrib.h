#pragma once
// NXmlAttrib: one attribute of an element or a processing instruction.

#include "base/NString.h"
#include "xml/NodePool.h"

#include <cstddef>

// Name and value as the document means them: the parser stores them
// unescaped, the writer escapes them. Only the node that holds an attribute
// sets them (it keeps account of the texts its document must give back).
class NXmlAttrib {
public:
    NXmlAttrib(const NXmlAttrib&) = delete;
    NXmlAttrib& operator=(const NXmlAttrib&) = delete;

    const NString& Name() const { return name_; }
    const NString& Value() const { return value_; }
    // The node's next attribute, or null.
    NXmlAttrib* Next() const { return next_; }

    // Attributes of a document live in the document's pool (see NodePool).
    static void operator delete(void* p, size_t size) { NodePool::Free(p, size); }

private:
    friend class NXmlNode;

    NXmlAttrib(NString&& name, NString&& value) : name_(std::move(name)), value_(std::move(value)) {}
    static void* operator new(size_t size, NodePool* pool) { return NodePool::Allocate(pool, size); }
    static void operator delete(void* p, NodePool*) { NodePool::Free(p, sizeof(NXmlAttrib)); }

    NString name_;
    NString value_;
    NXmlAttrib* next_ = nullptr;
};
