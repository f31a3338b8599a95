// The layout benchmark: one window layout pass of a window holding N items
// (nested boxes and grids of texts), on Qt's offscreen platform. Prints one
// line per size: "<items> <first pass ms> <median pass ms>".
// Usage: bench_ui [repetitions] [size ...]   (default 15; 5000 10000)
#include "session/Dispatch.h"
#include "session/NApp.h"
#include "session/Session.h"
#include "ui/items/ItemCommands.h"
#include "ui/platform/EventLoop.h"
#include "ui/windows/InterfaceFonts.h"
#include "ui/windows/NWin.h"
#include "xml/NXmlDoc.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Reset to 1 for each window size in main, so every document numbers its items the same way.
int nextSlot = 1;

// Slot 1 gives "1001.1", slot 2 gives "1002.2"; the window itself is fixed at "1.1".
std::string Id() {
    const int slot = nextSlot++;
    return std::to_string(1000 + slot) + "." + std::to_string(slot);
}

// Appends <name id="id">params</name>; params is inserted as it stands.
void Element(std::string& out, const char* name, const std::string& id, const std::string& params) {
    out += "<";
    out += name;
    out += " id=\"" + id + "\">" + params + "</" + name + ">";
}

std::string P(const char* name, const std::string& value) {
    return std::string("<") + name + ">" + value + "</" + name + ">";
}

// The command document of a window with about `items` items: sections of
// a framed vertical box holding a grid of 4 x 5 texts and a row of 4
// texts with a weighted spacer (30 items each).
std::string WindowDocument(int items) {
    std::string out = "<commands>";
    Element(out, "NMainWin.new", "1.1", P("sWinID", "bench") + P("lFlags", "0"));
    const std::string root = Id();
    Element(out, "NVBox.new", root, P("opNWin", "1.1") + P("sFlags", "\x01LbA5\x01"));
    int made = 1;
    int section = 0;
    while (made < items) {
        const std::string box = Id();
        Element(out, "NVBox.new", box,
                P("opNItem", root) + P("sText", "Section " + std::to_string(++section)) + P("sFlags", "\x01LSY2\x01"));
        const std::string grid = Id();
        Element(out, "NHGrid.new", grid, P("opNItem", box) + P("iGrid", "4") + P("lFlags", "256"));
        made += 2;
        for (int i = 0; i < 20 && made < items; ++i, ++made)
            Element(out, "NText.new", Id(),
                    P("opNItem", grid) + P("sText", (i % 4 == 0 ? "\x01SBItem " : "Value ") + std::to_string(made)));
        const std::string row = Id();
        Element(out, "NHBox.new", row, P("opNItem", box) + P("sFlags", "\x01LSX4\x01"));
        ++made;
        for (int i = 0; i < 4 && made < items; ++i, ++made)
            Element(out, "NText.new", Id(), P("opNItem", row) + P("sText", "Total " + std::to_string(i)));
        if (made < items) {
            Element(out, "NEmpty.new", Id(), P("opNItem", row) + P("sFlags", "\x01LX1\x01"));
            ++made;
        }
    }
    return out + "</commands>";
}

double Ms(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

} // namespace

int main(int argc, char** argv) {
    // Passing 0 keeps an already set QT_QPA_PLATFORM.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    std::vector<int> sizes;
    for (int i = 2; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {5000, 10000};

    // The application and interface are set up once; each size gets its own NApp and fonts.
    CreateApplicationObject("bench_ui");
    InstallUserInterface();
    for (int items : sizes) {
        theApp = new NApp();
        ResetInterfaceFonts();
        nextSlot = 1;
        NXmlDoc doc;
        if (!doc.Parse(NString(WindowDocument(items)))) return 1;
        // Commands are dispatched in document order, which creates each parent before its
        // children.
        for (NXmlNode* c = doc.Root()->FirstChild(); c; c = c->NextSibling()) Dispatch(c);
        NWin* window = AsWindow(FindWindow("1.1"));
        if (!window) return 1;

        // The first pass is timed apart from the repeated ones, since it runs on a window never
        // laid out before.
        const auto start = std::chrono::steady_clock::now();
        window->LayoutPass(true);
        const double first = Ms(std::chrono::steady_clock::now() - start);
        std::vector<double> times;
        for (int r = 0; r < repetitions; ++r) {
            window->MarkDirty();
            const auto t0 = std::chrono::steady_clock::now();
            window->LayoutPass(true);
            times.push_back(Ms(std::chrono::steady_clock::now() - t0));
        }
        // repetitions is at least 1, so times is never empty; with 15 the median is the 8th
        // fastest pass.
        std::sort(times.begin(), times.end());
        std::printf("%d %.3f %.3f\n", items, first, times[times.size() / 2]);
        std::fflush(stdout);
        delete theApp;
        theApp = nullptr;
        // Pending events are processed after the app is deleted, before the next size builds a new
        // one.
        ProcessPendingEvents(EventFilter::All);
    }
    return 0;
}
