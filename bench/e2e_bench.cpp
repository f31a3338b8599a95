// The end-to-end benchmark: what a user waits for, from the last byte of
// the server's answer to the window painted, on Qt's offscreen platform.
//
// A server on loopback (a thread of this program) answers the client's
// real session: start-up, then, round after round, an answer that builds a
// form (a popup window of texts, edit fields, check boxes, buttons and a
// list view with its first page of rows), an answer that changes 50 texts
// of that form, and one that closes it. Each answer goes through the
// session's own exchange (read, inflate, parse, dispatch with its paint
// pumps), then the idle layout pass and the event loop round that paints,
// as the client's main loop runs them.
//
// Prints one line per answer:
//   "<name> <items> <bytes> <deflated> <rounds> <inflate> <parse> <dispatch>
//    <release> <layout> <paint> <total> <paints> <questions>"
// times in ms, each the median over the rounds after a first one that warms
// up; total is the median of the rounds' own totals. release: the rest of
// the exchange after dispatch (the answer's tree given back). paints: paint
// events in the median round; questions: requests the client sent the
// server on its own meanwhile (in all rounds).
// Usage: bench_e2e [rounds] [items]   (default 15 rounds, 500 items)
#include "LoopbackServer.h"
#include "base/CommandLine.h"
#include "base/NString.h"
#include "session/NApp.h"
#include "session/MessageLoop.h"
#include "session/NServerSettings.h"
#include "session/Session.h"
#include "session/SessionStart.h"
#include "ui/items/ItemCommands.h"
#include "ui/platform/EventLoop.h"
#include "ui/windows/InterfaceFonts.h"
#include "ui/windows/NWin.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr const char* kMain = "100.1";
constexpr const char* kForm = "110.2"; // "<serial>.<slot>": a slot of its own
constexpr int kListRows = 1000;
constexpr int kFirstPage = 20;
constexpr int kChangedTexts = 50;

// --- the answers -----------------------------------------------------------------------------

std::string P(const char* name, const std::string& value) {
    return std::string("<") + name + ">" + value + "</" + name + ">";
}

std::string Command(const std::string& name, const std::string& id, const std::string& params) {
    std::string out = "<" + name;
    if (!id.empty()) out += " id=\"" + id + "\"";
    return out + ">" + params + "</" + name + ">";
}

std::string Deflated(const std::string& commands) {
    const std::string document = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<commands>" + commands + "</commands>";
    NString out;
    NString(document.data(), static_cast<int32_t>(document.size())).Deflate(out);
    return std::string(out.Text(), static_cast<size_t>(out.Length()));
}

// "GetDataResponse" with rows [first, first + count) of the list view.
std::string Rows(const std::string& list, int first, int count) {
    std::string rows = P("iRows", std::to_string(kListRows));
    for (int r = first; r < first + count; ++r) {
        char date[16];
        std::snprintf(date, sizeof date, "%02d/%02d/2026", 1 + r % 28, 1 + r % 12);
        rows += "<ColumnData iRow=\"" + std::to_string(r) + "\">" + P("c", std::to_string(100001 + r)) +
                P("c", r % 2 ? "Brightwater &amp; Sons" : "Cafe Nord") + P("c", date) +
                P("c", std::to_string(r * 7919 % 100000) + ".50") + P("c", "deliver to the back door") +
                "</ColumnData>";
    }
    return Command("NListView.GetDataResponse", list, rows);
}

struct Form {
    std::string commands; // builds the form
    int items = 0;
    std::vector<std::string> texts; // ids of its plain texts, the ones a change answer sets
    std::string list;               // id of its list view
};

// A popup window of about `items` items: sections (a framed box with a
// 4-column grid of prompts and edit fields, check boxes and notes), a list
// view with its first page of rows, a row of buttons.
Form MakeForm(int items) {
    Form f;
    int slot = 0;
    auto id = [&](int kind) { return std::to_string(kind) + "." + std::to_string(++slot); };
    std::string& out = f.commands;
    out += Command("NPopupWin.new", kForm,
                   P("sWinID", "form") + P("opParentNWin", kMain) + P("sTitle", "Customer &amp; orders") +
                       P("lFlags", "40") + P("iWidth", "0") + P("iHeight", "0") + P("sFlags", ""));
    const std::string root = id(200);
    out += Command("NVBox.new", root, P("opNWin", kForm) + P("sID", "") + P("lFlags", "0") + P("sText", "") +
                                          P("sFlags", "\x01LbA8\x01\x01LSA4\x01"));
    f.items = 1;
    auto text = [&](const std::string& parent, const std::string& value) {
        const std::string t = id(300);
        out += Command("NText.new", t, P("opNItem", parent) + P("sID", "") + P("lFlags", "0") + P("sFlags", "") +
                                           P("sText", value) + P("iWidth", "0"));
        f.texts.push_back(t);
        ++f.items;
        return t;
    };
    auto box = [&](const char* kind, const std::string& parent, const std::string& caption, const std::string& flags,
                   int grid) {
        const std::string b = id(200);
        out += Command(std::string(kind) + ".new", b,
                       P("opNItem", parent) + P("sID", "") + P("lFlags", "0") + P("sText", caption) +
                           P("sFlags", flags) + (grid ? P("iGrid", std::to_string(grid)) : ""));
        ++f.items;
        return b;
    };
    text(root, "\x01SB\x01Customer details and the latest orders");
    const int reserved = 2 + 5; // the list view section and the button row
    int section = 0;
    std::string first;
    while (f.items + reserved + 2 < items) {
        ++section;
        const std::string frame = box("NVBox", root, "Section " + std::to_string(section), "\x01LbA8\x01\x01LSA6\x01", 0);
        const std::string grid = box("NHGrid", frame, "", "", 4);
        for (int row = 0; row < 12 && f.items + reserved + 2 <= items; ++row) {
            const std::string prompt = text(grid, "Field " + std::to_string(section) + "." + std::to_string(row) + ":");
            const std::string edit = id(400);
            if (first.empty()) first = edit;
            out += Command("NEdit.new", edit,
                           P("opNItem", grid) + P("sID", "e" + edit) + P("cDataType", "1") + P("iWidth", "0") +
                               P("iChars", "20") + P("iDigits", "0") + P("iDecs", "0") +
                               P("sEditData", "Value &lt;" + std::to_string(row) + "&gt;") + P("bNull", "0") +
                               P("lFlags", "0") + P("sStatus", "Up to 20 characters") + P("sToolTip", "") +
                               P("sPromptOverride", "") + P("sFlags", "") + P("sReadOnlyLookup", "") +
                               P("iKeyboard", "0") + P("opNText", prompt) + P("spPrompt", "NULL"));
            ++f.items;
        }
        for (int row = 0; row < 6 && f.items + reserved + 2 <= items; ++row) {
            const std::string check = id(500);
            out += Command("NCheckbox.new", check,
                           P("opNItem", grid) + P("sID", "c" + check) + P("sText", "Option " + std::to_string(row)) +
                               P("sData", row % 2 ? "Y" : "N") + P("lFlags", "0") + P("sStatus", "An option") +
                               P("sToolTip", "") + P("sPromptOverride", "") + P("sFlags", "") +
                               P("spPrompt", "NULL") + P("opNText", "NULL"));
            ++f.items;
            text(grid, "Note on option " + std::to_string(row) + " of section " + std::to_string(section));
        }
    }
    while (f.items + reserved < items) text(root, "Remark " + std::to_string(f.items));
    const std::string lists = box("NVBox", root, "Orders", "\x01LbA8\x01", 0);
    const std::string list = id(600);
    out += Command("NListView.new", list,
                   P("opNItem", lists) + P("opDropDown", "NULL") + P("sID", "orders") + P("iWidth", "640") +
                       P("iHeight", std::to_string(kFirstPage)) + P("lFlags", "512") + P("sFlags", "") +
                       P("sStatus", "The orders") + P("sToolTip", "") + P("sPromptOverride", "") +
                       P("spPrompt", "NULL") + P("sColumns", "No.[N7]R|Customer[20]|Date[D]|Amount[N,.9]R|Note[24]") +
                       P("iRowLines", "1") + P("iRowPad", "0"));
    ++f.items;
    out += Command("NListView.FillRows", list,
                   P("iRows", std::to_string(kListRows)) + P("iInitialSelect", "0") + P("bForceQuery", "0") +
                       P("bCheckButtons", "0"));
    out += Rows(list, 0, kFirstPage);
    f.list = list;
    const std::string buttons = box("NHBox", root, "", "", 0);
    for (const char* name : {"OK", "Cancel", "Apply", "Help"}) {
        const std::string button = id(700);
        out += Command("NButton.new", button,
                       P("opNItem", buttons) + P("sID", name) + P("iWidth", "80") + P("iHeight", "0") +
                           P("sText", name) + P("lFlags", "0") + P("sStatus", "") + P("sToolTip", "") +
                           P("sPromptOverride", "") + P("sFlags", "") + P("sHTTP", "") + P("sImageOverride", "") +
                           P("iImageWidth", "0") + P("iImageHeight", "0") + P("vpAssociated", "NULL") +
                           P("spPrompt", "NULL"));
        ++f.items;
    }
    if (!first.empty()) out += Command("NWin.SetEntry", kForm, P("opNEntry", first));
    return f;
}

// Sets the first 50 texts of the form; `round` makes each change differ from
// the one before.
std::string MakeChange(const Form& form, int round) {
    std::string out;
    for (int i = 0; i < kChangedTexts && i < static_cast<int>(form.texts.size()); ++i)
        out += Command("NText.SetText", form.texts[i],
                       P("srText", "Changed " + std::to_string(round) + " &amp; text " + std::to_string(i)));
    return out;
}

// --- the server on loopback ----------------------------------------------------------------

// The answers by the last part of the path ("GET /.../<name> HTTP/1.1");
// requests for other paths, and the list view's questions, are counted.
class Server {
public:
    explicit Server(std::map<std::string, std::string> answers) : answers_(std::move(answers)) {}
    int Port() const { return server_.Port(); }
    int Questions() const { return questions_.load(); }

private:
    std::string Answer(const std::string& head) {
        const size_t to = head.find(' ', head.find(' ') + 1), from = head.rfind('/', to) + 1;
        const auto found = answers_.find(head.substr(from, to - from));
        if (found == answers_.end() || found->first == "commands.xml") ++questions_;
        return found == answers_.end() ? std::string() : found->second;
    }

    const std::map<std::string, std::string> answers_;
    std::atomic<int> questions_{0};
    LoopbackServer server_{[this](const std::string& head, const std::string&) { return Answer(head); }};
};

// --- one answer, timed -------------------------------------------------------------------------

struct Round {
    double inflate, parse, dispatch, release, layout, paint, total;
    uint64_t paints;
};

double Ms(int64_t ns) { return ns / 1e6; }

// Fetches the answer `name` through a real exchange, then lays out and
// paints what it changed as the main loop does.
bool Run(const std::string& name, Round& round) {
    ExchangeReport report;
    const uint64_t paintsBefore = PaintEventCount();
    if (!Exchange("GET", NString(("/" + name).c_str()), theApp->clientId, false, nullptr, &report) ||
        !report.dispatched)
        return false;
    const int64_t exchanged = SteadyNanoseconds();
    for (int pass = 0; pass < 10 && theApp->layoutPending; ++pass) RunIdleLayout();
    const int64_t laidOut = SteadyNanoseconds();
    // Rounds of the event loop while they paint something.
    int64_t painted = laidOut;
    for (int pass = 0; pass < 10; ++pass) {
        const uint64_t before = PaintEventCount();
        ProcessPendingEvents(EventFilter::All);
        if (PaintEventCount() == before) break;
        painted = SteadyNanoseconds();
    }
    round = {Ms(report.inflated - report.answerRead),
             Ms(report.parsed - report.inflated),
             Ms(report.dispatched - report.parsed),
             Ms(exchanged - report.dispatched),
             Ms(laidOut - exchanged),
             Ms(painted - laidOut),
             Ms(painted - report.answerRead),
             PaintEventCount() - paintsBefore};
    return true;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void Print(const char* name, int items, size_t bytes, size_t deflated, const std::vector<Round>& rounds,
           int questions) {
    auto median = [&](double Round::*field) {
        std::vector<double> v;
        for (const Round& r : rounds) v.push_back(r.*field);
        return Median(v);
    };
    const double total = median(&Round::total);
    uint64_t paints = 0;
    for (const Round& r : rounds)
        if (r.total == total) paints = r.paints;
    std::printf("%s %d %zu %zu %zu %.3f %.3f %.3f %.3f %.3f %.3f %.3f %llu %d\n", name, items, bytes, deflated,
                rounds.size(), median(&Round::inflate), median(&Round::parse), median(&Round::dispatch),
                median(&Round::release), median(&Round::layout), median(&Round::paint), total,
                static_cast<unsigned long long>(paints), questions);
}

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    const int items = argc > 2 ? std::max(20, std::atoi(argv[2])) : 500;

    CreateApplicationObject("bench_e2e");
    InstallUserInterface();
    PaintEventCount(); // starts counting

    const Form form = MakeForm(items);
    const std::string startup =
        "<NApp.Init><sVersion>1.0</sVersion><sName>bench</sName><sApp>bench</sApp>"
        "<sClientID>bench1</sClientID><lKeepAlive>-1</lKeepAlive></NApp.Init>" +
        Command("NMainWin.new", kMain, P("sWinID", "main") + P("lFlags", "0")) +
        Command("NVBox.new", "200.9000", P("opNWin", kMain)) +
        Command("NText.new", "300.9001", P("opNItem", "200.9000") + P("sText", "Main window"));
    const std::string change[2] = {MakeChange(form, 0), MakeChange(form, 1)};
    Server server({{"startup.xml", Deflated(startup)},
                   {"form.xml", Deflated(form.commands)},
                   {"change0.xml", Deflated(change[0])},
                   {"change1.xml", Deflated(change[1])},
                   {"close.xml", Deflated(Command("NPopupWin.delete", kForm, ""))},
                   // The list view's own questions: the rows it shows.
                   {"commands.xml", Deflated(Rows(form.list, 0, 2 * kFirstPage))}});
    if (!server.Port()) return std::fprintf(stderr, "bench_e2e: no loopback port\n"), 1;

    theApp = new NApp();
    ResetInterfaceFonts();
    ResetOutgoingDocument();
    SetCommandLine("/opt/zil/zilclient",
                   NString(("-s127.0.0.1:" + std::to_string(server.Port()) + " -czil -abench SSL=N").c_str()));
    serverSettings = new NServerSettings();
    if (!StartSession()) return std::fprintf(stderr, "bench_e2e: the session did not start\n"), 1;
    RunIdleLayout();
    for (int i = 0; i < 5; ++i) ProcessPendingEvents(EventFilter::All);

    std::vector<Round> built, changed;
    for (int r = 0; r <= rounds; ++r) {
        Round a, b, closed;
        if (!Run("form.xml", a) || !Run(r % 2 ? "change1.xml" : "change0.xml", b) || !Run("close.xml", closed))
            return std::fprintf(stderr, "bench_e2e: an exchange failed in round %d\n", r), 1;
        DestroyQueuedWindows(); // as the main loop does at its next round
        if (r == 0) continue; // warms up: fonts, the first window of its kind
        built.push_back(a);
        changed.push_back(b);
    }
    Print("form", form.items, form.commands.size(), Deflated(form.commands).size(), built, server.Questions());
    Print("change", kChangedTexts, change[0].size(), Deflated(change[0]).size(), changed, server.Questions());
    std::fflush(stdout);
    std::_Exit(0); // the session and the windows go with the process
}
