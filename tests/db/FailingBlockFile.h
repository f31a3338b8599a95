#pragma once
// A BlockFile over a real one that fails from the Nth change on: a short
// write (part of the bytes reach the file, then ENOSPC), EIO or ENOSPC. The
// files of one opener share their count of changes (writes, flushes,
// truncations), so that "the Nth write" counts across a table's two files.
// Once failed, every later change fails too, as on a full or broken disk.

#include "db/engines/BlockFile.h"

#include <cerrno>
#include <memory>

struct FailurePlan {
    enum Failure { kShortWrite, kEIO, kENOSPC };
    int64_t failAt = -1; // the change that fails first (1 = the first); -1 never
    Failure failure = kEIO;
    int64_t changes = 0; // changes asked for so far
};

class FailingBlockFile : public BlockFile {
public:
    FailingBlockFile(std::unique_ptr<BlockFile> real, std::shared_ptr<FailurePlan> plan)
        : real_(std::move(real)), plan_(std::move(plan)) {}

    // An opener whose files follow plan.
    static BlockFileOpener Opener(const std::shared_ptr<FailurePlan>& plan) {
        return [plan](const NString& name, Mode mode, NString* error) -> std::unique_ptr<BlockFile> {
            std::unique_ptr<BlockFile> real = OpenBlockFile(name, mode, error);
            if (!real) return nullptr;
            return std::make_unique<FailingBlockFile>(std::move(real), plan);
        };
    }

    bool ReadAt(int64_t offset, void* bytes, size_t count) override { return real_->ReadAt(offset, bytes, count); }
    bool WriteAt(int64_t offset, const void* bytes, size_t count) override {
        if (!Fails()) return real_->WriteAt(offset, bytes, count);
        if (plan_->failure == FailurePlan::kShortWrite && count > 1 && plan_->changes == plan_->failAt)
            real_->WriteAt(offset, bytes, count / 2);
        errno = plan_->failure == FailurePlan::kEIO ? EIO : ENOSPC;
        return false;
    }
    bool Flush() override { return Fails() ? (errno = EIO, false) : real_->Flush(); }
    int64_t Length() override { return real_->Length(); }
    bool Truncate(int64_t length) override { return Fails() ? (errno = EIO, false) : real_->Truncate(length); }
    bool Lock(int64_t offset, bool shared, bool wait) override { return real_->Lock(offset, shared, wait); }
    bool Unlock(int64_t offset) override { return real_->Unlock(offset); }

private:
    bool Fails() { return ++plan_->changes >= plan_->failAt && plan_->failAt > 0; }

    std::unique_ptr<BlockFile> real_;
    std::shared_ptr<FailurePlan> plan_;
};
