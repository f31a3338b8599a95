#pragma once
// Helpers of the user-interface tests: item trees without a window, and
// the application with its windows on Qt's offscreen platform.

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include "base/ProcessFlags.h"
#include "session/Dispatch.h"
#include "session/MessageLoop.h"
#include "session/NApp.h"
#include "session/Session.h"
#include "ui/items/ItemCommands.h"
#include "ui/platform/EventLoop.h"
#include "ui/windows/InterfaceFonts.h"
#include "ui/windows/LayoutEngine.h"
#include "ui/windows/LayoutNode.h"
#include "ui/windows/NWin.h"
#include "ui/windows/UiState.h"
#include "xml/NXmlDoc.h"

#include <memory>
#include <string>
#include <vector>

// A node of a fixed preferred size, for trees built without a window.
class Leaf : public LayoutNode {
public:
    Leaf(int32_t width, int32_t height, const char* styleText = "") : width_(width), height_(height) {
        style = std::make_unique<NStyle>();
        style->Reset(96);
        ParseStyle(*style, styleText, 96, nullptr);
    }
    void Measure(LayoutContext&) override {
        preferredWidth = width_;
        preferredHeight = height_;
    }

private:
    int32_t width_, height_;
};

// A box or grid without a window.
inline LayoutNode* Box(bool vertical, bool grid = false, int32_t cells = 0, const char* styleText = "") {
    auto* node = new LayoutNode();
    node->box = std::make_unique<BoxData>();
    node->box->vertical = vertical;
    node->box->grid = grid;
    node->box->cellsPerLine = cells;
    node->style = std::make_unique<NStyle>();
    node->style->Reset(96);
    ParseStyle(*node->style, styleText, 96, nullptr);
    return node;
}

template <class T>
T* Add(LayoutNode* parent, T* child) {
    parent->AppendChild(child);
    return child;
}

inline NRect Rect(const LayoutNode* n) {
    return NRect{n->left, n->top, n->preferredWidth + n->extraWidth, n->preferredHeight + n->extraHeight};
}

// Qt on its offscreen platform (ZIL_TEST_PLATFORM names another, such as
// xcb for the X11 run of some tests) with the application object, the
// window and item handlers installed and an outgoing document ready.
inline void StartUi() {
    const char* platform = getenv("ZIL_TEST_PLATFORM");
    setenv("QT_QPA_PLATFORM", platform && *platform ? platform : "offscreen", 1);
    CreateApplicationObject("test_ui");
    InstallUserInterface();
}

inline void NewApp() {
    delete theApp;
    theApp = new NApp();
    theApp->name = "Test App";
    ResetInterfaceFonts();
    session = SessionState();
    ResetOutgoingDocument();
    quitRequested = false;
    shuttingDown = false;
    fatalErrors = 0;
    ui.serverDrivenLayout = false;
}

inline void EndApp() {
    delete theApp;
    theApp = nullptr;
    session = SessionState();
    while (QuitRequestPending()) WaitForEvents(EventFilter::All, 0);
    quitRequested = false;
}

// Runs the commands of a document text "<commands>...</commands>" (the
// root is added) as an answer from the server would.
inline void Commands(const std::string& commands) {
    NXmlDoc doc;
    const std::string text = "<commands>" + commands + "</commands>";
    ASSERT_TRUE(doc.Parse(N(text))) << text;
    for (NXmlNode* c = doc.Root()->FirstChild(); c; c = c->NextSibling())
        if (c->Kind() == NXmlNode::kElement) Dispatch(c);
}

// Carries out the commands of a document text as the exchange carries out
// an answer (a paint pump between commands, "NTerminate" ends them); when
// they end the application, the exit sequence of the main loop follows.
// True when the application ended (theApp is then gone).
inline bool Answer(const std::string& commands) {
    NXmlDoc doc;
    const std::string text = "<commands>" + commands + "</commands>";
    EXPECT_TRUE(doc.Parse(N(text))) << text;
    if (!doc.Root()) return false;
    RunCommands(doc.Root());
    if (!quitRequested) return false;
    ExitSequence();
    shuttingDown = false;
    return true;
}

// The names of the events queued in the outgoing document.
inline std::vector<std::string> QueuedEvents() {
    std::vector<std::string> names;
    if (!SessionReady()) return names;
    for (NXmlNode* n = session.outgoing->Root()->FirstChild(); n; n = n->NextSibling())
        names.push_back(S(n->Name()));
    return names;
}

inline NWin* Window(const char* id) { return AsWindow(FindWindow(id)); }
inline LayoutNode* Item(const char* id) { return dynamic_cast<LayoutNode*>(FindItem(id)); }

// One command element: name, "id" (empty for none) and parameters.
inline std::string Cmd(const std::string& name, const std::string& id,
                       const std::vector<std::pair<std::string, std::string>>& params = {}) {
    std::string out = "<" + name;
    if (!id.empty()) out += " id=\"" + id + "\"";
    out += ">";
    for (const auto& [key, value] : params) {
        out += "<" + key + ">";
        // Bytes as the server writes them: markup characters as entities,
        // other bytes outside printable ASCII (pictures) as character references.
        for (char c : value) {
            const auto b = static_cast<unsigned char>(c);
            if (c == '<') out += "&lt;";
            else if (c == '>') out += "&gt;";
            else if (c == '&') out += "&amp;";
            else if ((b < 0x20 && b != 0x01) || b >= 0x7F) out += "&#" + std::to_string(b) + ";";
            else out += c;
        }
        out += "</" + key + ">";
    }
    return out + "</" + name + ">";
}

// The line of the window tree that names an object, or "".
inline std::string WindowTreeLine(const std::string& text, const std::string& id) {
    const std::string key = " id=" + id + " ";
    size_t at = text.find(key);
    if (at == std::string::npos) return "";
    const size_t start = text.rfind('\n', at);
    const size_t end = text.find('\n', at);
    return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
}

// The value of "name=" in a window tree line ("" when absent).
inline std::string Field(const std::string& line, const std::string& name) {
    const std::string key = " " + name + "=";
    const size_t at = line.find(key);
    if (at == std::string::npos) return "";
    size_t end = line.find(' ', at + key.size());
    return line.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
}
