#pragma once
// NWin: the base of every window the server creates (main, task, tab and
// popup windows) and of the client's own windows.
//
// A window owns one native window, the tree of items rooted in its first
// top layout, and its scrolling state. It is registered in the window
// registry under the identifier of its "new" command and listed in
// NApp::windows (which owns it). Everything runs on the one UI thread.

#include "base/NString.h"
#include "session/NRegistry.h"
#include "ui/platform/NativeWindow.h"
#include "ui/windows/InterfaceFonts.h"
#include "ui/windows/LayoutEngine.h"
#include "ui/windows/LayoutNode.h"
#include "ui/windows/NStyle.h"

#include <cstdint>
#include <memory>
#include <vector>

class NMenu;

class NWin : public NServerObject, public NativeWindowEvents {
public:
    // lFlags bits shared by the kinds.
    static constexpr int32_t kCloseBox = 0x20;              // system menu; Escape closes a popup
    static constexpr int32_t kStartAtContentSize = 0x10000; // main window: sized to its content
    static constexpr int32_t kWiderContent = 0x20000;       // first sizing adds 20 pixels across
    static constexpr int32_t kFillMain = 0x200000;          // popup: fills the main window
    static constexpr int32_t kNoZoom = 0x400000;            // sizes not scaled by the zoom ratio
    static constexpr int32_t kFullHeight = 0x1000000;       // popup: the main window's height

    // registryId: the "id" of the "new" command (empty: not registered);
    // winId: sWinID. styleText: sFlags (blank: no style record).
    NWin(const NString& registryId, const NString& winId, NWin* parent, int32_t flags, const NString& styleText);
    ~NWin() override;

    // --- the kinds' operations -------------------------------------------------------
    virtual bool IsMainWin() const { return false; }
    virtual bool IsTaskWin() const { return false; }
    virtual bool IsTabWin() const { return false; }
    virtual bool IsPopupWin() const { return false; }
    virtual bool IsPrintWin() const { return false; }
    // A print window's device pixels per inch (the layout's target resolution).
    virtual int32_t PrintDpi() const { return 0; }
    // Ends the application with status (the exit code) and returns true;
    // popups and task windows close themselves instead.
    virtual bool Exit(int32_t status);
    // The user asked to close the window (a popup's close box, Escape).
    virtual void ExitWindow();
    virtual bool IsFrameWindow() const { return false; }
    // Popups with fixed contents build them here.
    virtual bool BuildContents() { return true; }
    // Sends "NWin.EventHandler" with the item (or "NULL") and the message.
    virtual bool EventHandler(NServerObject* item, int32_t message, int64_t param1, int64_t param2);

    // The close box of a window that is not a popup: asks the server.
    void WindowClose();

    // Shows the window when it is hidden or in a layout pass.
    void Show(bool checkLayout);
    void Hide();
    // The window layout pass (measure, place, size, scroll bars).
    void LayoutPass(bool propagate);
    // Something inside changed: the idle pass lays the window out again
    // (unless dirty marking is switched off).
    void MarkDirty();
    // The caption; a blank title shows the application's name.
    void SetTitle(const NString& newTitle);
    // Back to offset 0,0 in both directions.
    void ScrollTopLeft();
    // Adds a layout as a top layout; the first becomes the root item.
    void AddTopLayout(LayoutNode* layout);
    // A node is being deleted: this window forgets every reference to it
    // (and is laid out again when the node was its own).
    virtual void ForgetNode(const LayoutNode* node);
    // Reads the client size and the frame size back from the native window.
    void ReadClientSize();
    // Text in a part of the window's status bar (nothing without one).
    void StatusText(int32_t part, const NString& text);
    // The menu shown on the window's menu bar, or null.
    NMenu* ShownMenu() const;
    // The item that hosts this window in its area (a task container), or null.
    virtual LayoutNode* HostItem() const { return nullptr; }

    // The window or one of the windows shown in it or over it.
    bool Contains(const NWin* other) const;
    // The newest popup open over this window (null when none).
    NWin* OpenPopup() const;
    // Deletes every popup open over this window, the newest first.
    void ClosePopups();
    // Up through parents that are not popups.
    NWin* TopWindow();
    // The layout context of this window as it is now.
    LayoutContext MakeContext() const;
    // The font for a style, resolved and cached in the style.
    NFont* FontFor(NStyle& itemStyle);
    // The native window (null once destroyed).
    NativeWindow* Native() const { return native.get(); }
    // The background colour painted behind the items.
    virtual NColour BackgroundColour() const;

    // --- NativeWindowEvents ----------------------------------------------------------------
    void OnMoved(int32_t x, int32_t y) override;
    void OnClientResized(int32_t width, int32_t height) override;
    void OnPaint(Painter& painter, const NRect& dirty) override;
    void OnCloseRequest() override;
    void OnScroll(bool vertical, ScrollAction action, int32_t trackPosition) override;
    void OnWheel(int32_t notches, bool pageModifier) override;
    void OnMouseEnter() override;
    void OnFocusIn() override;
    bool AcceptsInput() override;
    void OnMenuHighlight(int32_t dropDown, int32_t command) override;
    void OnMenuClosed() override;
    void OnMenuCommand(int32_t command) override;
    // The items as a screen reader is told of them (WindowTree.cpp).
    void DescribeContents(std::vector<AccessibleItem>& items) override;

    // --- fields -------------------------------------------------------------------------------
    NMenu* ownMenu = nullptr;            // owned: the menu whose commands come here
    NWin* menuOwner = nullptr;           // the owner of the menu shown here, checked by
    uint64_t menuOwnerIdentity = 0;      // its identity before use (ShownMenu)
    LayoutNode* rootItem = nullptr;      // the first top layout
    NListOf<LayoutNode> topLayouts;      // owned
    NServerObject* currentEntry = nullptr; // the entry that holds (or last held) the focus
    bool laidOut = false;                // a layout pass has completed
    bool layoutDirty = false;            // the idle pass lays the window out again
    bool hidden = false;                 // hidden by Hide and not shown since
    NString clipboardText;               // last text put on or read from the clipboard
    NServerObject* statusBar = nullptr;  // the status bar item, when the window has one
    void (*statusTextHook)(NWin* window, int32_t part, const NString& text) = nullptr;
    bool hScrollShown = false;
    int32_t hScrollPos = 0;
    bool vScrollShown = false;
    int32_t vScrollPos = 0;
    NString winId;                       // sWinID
    NWin* parent = nullptr;
    NString title;
    int32_t flags = 0;                   // lFlags
    NString styleText;                   // sFlags
    std::unique_ptr<NStyle> style;       // parsed sFlags; null when blank
    int32_t* exitWatch = nullptr;        // set to -2 when the window is destroyed
    bool firstLayoutPending = true;      // never sized to its content
    int32_t contentWidth = 0;
    int32_t contentHeight = 0;
    std::vector<NWin*> childWindows;     // task and tab windows hosted here
    bool closing = false;                // the destructor runs
    int32_t clientWidth = 0;
    int32_t clientHeight = 0;
    bool inLayout = false;               // a layout pass is running
    int32_t x = 0;                       // position: screen (top level) or parent's client area
    int32_t y = 0;
    int32_t frameWidth = 0;              // outer size minus client size
    int32_t frameHeight = 0;
    int32_t layoutPasses = 0;            // completed window passes (the window tree shows it)

protected:
    // Makes the native window (the kinds call it from their constructors).
    void CreateNative(NativeWindowKind kind, NativeWindow* owner, const NativeWindowStyle& nativeStyle);
    // The position of a popup at its first sizing.
    virtual void PlaceAtFirstSizing(int32_t width, int32_t height, int32_t& newX, int32_t& newY);

    std::unique_ptr<NativeWindow> native;

private:
    void ScrollBy(bool vertical, int32_t newPosition);
    void UpdateScrollBars();
    void RunPasses(LayoutContext& ctx);

    std::vector<std::unique_ptr<NFont>> fonts_; // fonts made for this window's styles
    uint32_t fontsGeneration_ = 0;
};

// The window of a registry object, or null when it is not a window.
NWin* AsWindow(NServerObject* object);

// An item goes: every window and the application forget it (root item,
// current entry, status bar, task container, tab item, focus frame).
// Windows refer to items only through references cleared here or by
// identifier, so the server may delete any item at any moment.
void ForgetItemInWindows(const LayoutNode* node);

// The window is still alive with that identity (NObject::Identity): found
// among the application's windows, so nothing of a deleted window is read.
bool WindowAlive(const NWin* window, uint64_t identity);

// Lays out every dirty window: from the main window down its hosted
// windows, then the other windows (popups and windows without a main
// window). Then the window tree runs, when there is one.
void RunIdleLayout();

// The window style of a main window's or popup's lFlags.
NativeWindowStyle StyleOfFlags(int32_t flags, bool popup);
