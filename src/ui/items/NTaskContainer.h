#pragma once
// NTaskContainer: shows one of its task windows at a time in its own
// rectangle. The server gives it task windows ("SetTask", "SetOverlayTask")
// and switches between them ("SetSwitchTask"). Tasks are held by
// identifier and looked up on every use, so the server may delete any of
// them at any moment; deleting the container deletes its tasks.

#include "ui/items/NItem.h"

#include <vector>

class NTaskWin;

class NTaskContainer : public NItem {
public:
    explicit NTaskContainer(const ItemParams& params);
    // Deletes every task window it holds.
    ~NTaskContainer() override;

    int32_t ItemType() const override { return 3; }
    const char* ClassName() const override { return "NTaskContainer"; }
    NString State() const override;
    NWin* HostedWindow() const override;
    void Placed(LayoutContext& ctx) override;
    bool PlaceHostedWindow(NWin* hosted, bool keepHidden, bool defer) override;

    // The task becomes one of the container's and its current task (nothing
    // moves); refused when the task holds this container.
    void AddTask(NTaskWin* task, const NString& label);
    // Whether this container lies in the task, directly or in a task the
    // task hosts.
    bool InsideOf(const NTaskWin* task) const;
    // The task becomes the one shown.
    void SwitchTask(NTaskWin* task);
    // The task shown now, or null.
    NTaskWin* CurrentTask() const;
    // The live tasks, oldest first.
    std::vector<NTaskWin*> Tasks() const;

    NString currentTaskId;          // identifier of the current task
    std::vector<NString> taskIds;   // identifiers of every task given
};
