/*
 * Keeps a process-wide registry that maps configuration Type texts to engine factories and their
 * check-on-connect setting. RegisterType replaces the entry of a matching type or appends a new
 * one. FactoryFor, which NDB::Connect calls, looks a type up.
 */
#include "db/NDBEngine.h"

namespace {

struct EngineType {
    NString type;
    NDBEngine::Factory factory;
    bool checkOnConnect;
};

std::vector<EngineType>& Types() {
    // Allocated on the heap and never destroyed, so registrations stay usable until the process
    // ends.
    static auto* types = new std::vector<EngineType>;
    return *types;
}

} // namespace

void NDBEngine::RegisterType(const NString& type, Factory factory, bool checkOnConnect) {
    for (EngineType& entry : Types())
        if (entry.type == type) {
            entry.factory = factory;
            entry.checkOnConnect = checkOnConnect;
            return;
        }
    Types().push_back({type, factory, checkOnConnect});
}

NDBEngine::Factory NDBEngine::FactoryFor(const NString& type, bool* checkOnConnect) {
    // A blank type matches nothing and leaves *checkOnConnect unchanged.
    if (type.IsBlank()) return nullptr;
    for (const EngineType& entry : Types())
        if (entry.type == type) {
            if (checkOnConnect) *checkOnConnect = entry.checkOnConnect;
            return entry.factory;
        }
    return nullptr;
}
