#pragma once
// NApp: the application object of client mode, holding the process-wide
// state of the client. One instance exists from the start of client mode to
// the exit sequence; everything reaches it through theApp.
//
// Windows and items are kept as NServerObject pointers: the window classes
// (NWin) and item classes (NItem) derive from it.

#include "base/NObject.h"
#include "base/NString.h"
#include "session/NRegistry.h"

#include <cstdint>
#include <memory>

class NXmlDoc;

class NApp {
public:
    // Reads the screen size from the windowing system (0 x 0 without it).
    explicit NApp(int32_t showCommand = 1);
    ~NApp();
    NApp(const NApp&) = delete;
    NApp& operator=(const NApp&) = delete;

    // --- client identity (ClientIdentity.cpp) ---------------------------------
    // Sets appKey, name, version and showCommand and rebuilds the start-up
    // document from them and from the stored settings.
    void SetIdentity(const NString& newAppKey, const NString& newName, const NString& newVersion,
                     int32_t newShowCommand);
    // The text of the child `name` of the element `section` ("NApp", "User",
    // "Machine") of the start-up document; empty when missing.
    NString StoredValue(const NString& section, const NString& valueName) const;
    // Sets that text, creating the section and the child when missing.
    void SetStoredValue(const NString& section, const NString& valueName, const NString& value);
    // Stores one setting in the user's settings file (whatever mainKey says);
    // failures are silent. The start-up document changes only with the next
    // SetIdentity. The setting VERIFY (the certificate check) is never written.
    void WriteSetting(const NString& mainKey, const NString& key, const NString& value);

    NString clientId;            // the session's client identifier, set by "Init"
    NString appKey;              // settings key: "vandorel", later the server's sApp
    NString name;                // application name
    NString version;             // client version
    int32_t showCommand = 1;     // how the program was asked to show its window
    int32_t keepAlive = 0;       // keep-alive in seconds from "Init"; -1 = none
    NString fontName = "Standard";
    int32_t fontSize = 0;
    std::unique_ptr<NXmlDoc> startupDocument; // the client identity sent at start-up
    NList windows;               // the windows the server created (owned)
    NServerObject* mainWindow = nullptr;    // the first main window; the connection window until "Init"
    NServerObject* currentWindow = nullptr; // the window whose current entry holds the focus
    NServerObject* messageWindow = nullptr; // while set, only this window takes input ("SetMessageWin")
    NServerObject* errorWindow = nullptr;   // the window opened after a fatal error
    NServerObject* jumpTarget = nullptr;    // the entry a mouse jump is heading for
    int32_t exitCode = 0;        // set by a window's Exit(status)
    uint64_t requestDeadline = 0; // deferred "NApp.Request" time on the elapsed counter; 0 = none
    int32_t screenWidth = 0;
    int32_t screenHeight = 0;
    bool layoutPending = false;  // some window needs a layout pass
    bool layoutSuspended = false; // "StopSetLayoutDirty" is in force
    NString oldClient;           // the "VEVARUD=" argument
    NString connectTo;           // the "CONNECTTO=" argument or its default
    bool quitPosted = false;     // the quit request has been posted once
    bool busy = false;           // "SetBusy": the wait cursor is shown
};

// The application object; null outside client mode and after the exit sequence.
extern NApp* theApp;
