#include "session/NApp.h"

#include "ui/platform/Services.h"
#include "xml/NXmlDoc.h"

NApp* theApp = nullptr;

NApp::NApp(int32_t initialShowCommand) : showCommand(initialShowCommand) {
    const ScreenSize screen = PrimaryScreenSize();
    screenWidth = screen.width;
    screenHeight = screen.height;
}

NApp::~NApp() {
    // The windows go with the application (their destructors clear what
    // still points at them).
    mainWindow = currentWindow = messageWindow = errorWindow = jumpTarget = nullptr;
    windows.Clear();
}
