#pragma once
// The fixture of the entry tests: a main window made by the test
// application server, with helpers to click, and to read what was sent.

#include "SessionFixture.h"

#include "ui/items/NEntry.h"

namespace {

class EntryTest : public SessionWindowTest {
protected:
    // A main window "100.1" with a box "200.1" holding the items, made by the
    // server's answer to the start-up request.
    void Start(const std::vector<std::string>& items) {
        std::vector<std::string> commands = {kInit, Cmd("NMainWin.new", "100.1", {{"sWinID", "main"}}),
                                             Cmd("NVBox.new", "200.1", {{"opNWin", "100.1"}})};
        commands.insert(commands.end(), items.begin(), items.end());
        server->Answer("startup", commands);
        ASSERT_TRUE(StartSession());
        RunIdleLayout();
        ASSERT_NE(Window("100.1"), nullptr);
        Window("100.1")->Native()->Show();
        // The window becomes active: the current entry's control takes the focus.
        for (int i = 0; i < 5; ++i) ProcessPendingEvents(EventFilter::All);
    }
    NativeControl* Control(const char* id) {
        NEntry* entry = AsEntry(FindItem(id));
        return entry ? entry->control : nullptr;
    }
    // A click: the left button down and up on the control.
    void Click(const char* id) {
        NativeControl* c = Control(id);
        ASSERT_NE(c, nullptr) << id;
        c->SimulateMouse(true);
        if ((c = Control(id))) c->SimulateMouse(false);
    }
    // A request body without the writer's line breaks and indentation.
    std::string Body(int index) {
        std::string out;
        bool lineStart = false;
        for (char c : server->Body(index)) {
            if (c == '\n') lineStart = true;
            else if (!(lineStart && c == ' ')) out += c, lineStart = false;
        }
        return out;
    }
    // Sends what is queued; the body the server received last.
    std::string Sent() {
        const int before = server->Count();
        EXPECT_TRUE(Flush());
        return server->Count() > before ? Body(server->Count() - 1) : std::string();
    }
    // Every request body from index from on, joined.
    std::string BodiesFrom(int from) {
        std::string all;
        for (int i = from; i < server->Count(); ++i) all += Body(i);
        return all;
    }
    static int Occurrences(const std::string& text, const std::string& what) {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
};

} // namespace
