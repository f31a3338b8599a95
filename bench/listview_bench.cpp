// The list view benchmark: scrolling page by page (Page Down) through a
// table of 1,000,000 rows on Qt's offscreen platform.
//
//   bench_listview client [PAGES]   the client's list view, whose rows stay
//                                   on a server on loopback (a thread of this
//                                   program) and are fetched as they are shown
//   bench_listview peer [PAGES]     a plain Qt table view over an in-memory
//                                   model holding all the rows
//
// Prints one line: "<side> <pages> <rows per page> <requests> <median ms>
// <p95 ms> <memory growth MB> <server ms>". A page's time runs from the key
// going down to the view painted; the server's own time (reading, making
// and sending its answers) is left out of it. Memory growth is the resident
// size at its highest during the run less the size before the table was
// made. PAGES (default: all) stops early.
#include "LoopbackServer.h"
#include "base/NString.h"
#include "session/Dispatch.h"
#include "session/NApp.h"
#include "session/NServerSettings.h"
#include "session/Session.h"
#include "session/SessionStart.h"
#include "base/CommandLine.h"
#include "ui/items/ItemCommands.h"
#include "ui/platform/EventLoop.h"
#include "ui/windows/InterfaceFonts.h"
#include "ui/items/NListView.h"
#include "ui/platform/ListControl.h"
#include "ui/windows/NWin.h"

#include <QAbstractScrollArea>
#include <QAbstractTableModel>
#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QTableView>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

// Both sides page through this many rows; Page stops once row kRows - 1 is in view.
constexpr int kRows = 1000000;
constexpr int kColumns = 5;
// The same column layout as the end-to-end benchmark's form: five columns, matching kColumns.
constexpr const char* kColumnDefinitions = "No.[N7]R|Customer[20]|Date[D]|Amount[N,.9]R|Note[24]";
constexpr int kWidth = 640, kHeight = 400;

const char* const kCustomers[] = {"Acme Ltd", "Brightwater and Sons", "Cafe Nord", "Dunmore Freight",
                                  "Elm Street Bakery", "Fjord Marine", "Greenfield Farms", "Harbour Lights"};

// The texts of row r, the same on both sides.
void RowTexts(int r, std::string (&texts)[kColumns]) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%d", 100001 + r);
    texts[0] = buffer;
    // As 7 and 8 share no factor, eight rows in a row take all eight names: r = 0, 1, 2 give
    // indexes 0, 7, 6.
    texts[1] = kCustomers[(r * 7) % 8];
    // The day steps each row, the month every 28 rows and the year every 336 rows over seven
    // years: r = 400 gives "09/03/2021".
    std::snprintf(buffer, sizeof buffer, "%02d/%02d/%04d", 1 + r % 28, 1 + (r / 28) % 12, 2020 + (r / 336) % 7);
    texts[2] = buffer;
    // The product is made in 64 bits since 999999 * 7919 exceeds an int; r = 1000 gives 7919000
    // cents, "79190.00".
    const int cents = static_cast<int>((static_cast<int64_t>(r) * 7919) % 10000000);
    std::snprintf(buffer, sizeof buffer, "%d.%02d", cents / 100, cents % 100);
    texts[3] = buffer;
    texts[4] = (r % 3 == 0) ? "urgent" : "deliver to the back door";
}

double Ms(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The resident size of this process in kB.
long ResidentKb() {
    // Read from Linux's /proc; 0 when the file or its VmRSS line is not there.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

// The number in "<name>n</name>" of a text, or fallback.
long Param(const std::string& text, const char* name, long fallback) {
    // The ">" in the tag keeps "<iRow>" from matching "<iRows>"; only the first occurrence counts,
    // and atol stops at the closing "<", so "<iRow>42</iRow>" gives 42.
    const std::string open = std::string("<") + name + ">";
    const size_t at = text.find(open);
    return at == std::string::npos ? fallback : std::atol(text.c_str() + at + open.size());
}

// --- the server on loopback ----------------------------------------------------------------

class RowServer {
public:
    int Port() const { return server_.Port(); }
    // The time LoopbackServer spent making and writing answers, summed over all its connection
    // threads.
    double ServerMs() const { return server_.ServedMs(); }
    int RowRequests() const { return rowRequests_.load(); }

private:
    // The deflated answer to a request: the window at start-up, the rows
    // asked for, nothing else.
    std::string Answer(const std::string& head, const std::string& deflated) {
        std::string commands;
        // The main window holds list view 300.1 of kRows rows at kWidth by kHeight, and SetEntry
        // makes it the window's entry.
        if (head.find("/startup.xml") != std::string::npos) {
            commands = "<NApp.Init><sVersion>1.0</sVersion><sName>bench</sName><sApp>bench</sApp>"
                       "<sClientID>bench1</sClientID><lKeepAlive>-1</lKeepAlive></NApp.Init>"
                       "<NMainWin.new id=\"100.1\"><sWinID>main</sWinID><lFlags>0</lFlags></NMainWin.new>"
                       "<NVBox.new id=\"200.1\"><opNWin>100.1</opNWin></NVBox.new>"
                       "<NListView.new id=\"300.1\"><opNItem>200.1</opNItem><opDropDown>NULL</opDropDown>"
                       "<sID>rows</sID><iWidth>" + std::to_string(kWidth) + "</iWidth><iHeight>" +
                       std::to_string(kHeight) + "</iHeight><lFlags>0</lFlags><sFlags></sFlags><sStatus></sStatus>"
                       "<sColumns>" + std::string(kColumnDefinitions) + "</sColumns><iRowLines>1</iRowLines>"
                       "<iRowPad>0</iRowPad></NListView.new>"
                       "<NListView.FillRows id=\"300.1\"><iRows>" + std::to_string(kRows) + "</iRows>"
                       "<iInitialSelect>0</iInitialSelect><bForceQuery>0</bForceQuery><bCheckButtons>0</bCheckButtons>"
                       "</NListView.FillRows>"
                       "<NWin.SetEntry id=\"100.1\"><opNEntry>300.1</opNEntry></NWin.SetEntry>";
        } else if (!deflated.empty()) {
            NString text;
            // A body that does not inflate gets an empty answer.
            if (!NString(deflated.data(), static_cast<int32_t>(deflated.size())).Inflate(text)) return {};
            const std::string events(text.Text(), static_cast<size_t>(text.Length()));
            // Only the first GetData event in a body is answered and counted.
            const size_t at = events.find("<NListView.GetData");
            if (at != std::string::npos) {
                ++rowRequests_;
                const std::string event = events.substr(at);
                const long row = Param(event, "iRow", 0);
                long first = Param(event, "iHintFrom", -1), last = Param(event, "iHintTo", -1);
                // The hints are used only when they bracket the asked row; otherwise 20 rows start
                // at it: row 500 with hints 480 to 499 gives 500 to 519.
                if (row < first || row > last) first = row, last = row + 19;
                const long room = std::clamp(Param(event, "iMaxCache", 100), 1L, 1000L);
                first = std::max(0L, first);
                // The range is cut to the table's end and to room rows: row 999990 with no hints
                // gives 999990 to 999999, hints 0 to 500 with the default room give 0 to 99.
                last = std::min({last, static_cast<long>(kRows) - 1, first + room - 1});
                commands = "<NListView.GetDataResponse id=\"300.1\"><iRows>" + std::to_string(kRows) + "</iRows>";
                std::string texts[kColumns];
                for (long r = first; r <= last; ++r) {
                    RowTexts(static_cast<int>(r), texts);
                    commands += "<ColumnData iRow=\"" + std::to_string(r) + "\">";
                    // That one customer name is sent with an escaped ampersand; the other texts
                    // hold no XML markup characters and go as they are.
                    for (const std::string& t : texts) commands += "<c>" + (t == "Brightwater and Sons" ?
                                                                           std::string("Brightwater &amp; Sons") : t) + "</c>";
                    commands += "</ColumnData>";
                }
                commands += "</NListView.GetDataResponse>";
            }
        }
        // Other requests get an empty body, which LoopbackServer still sends as a 200 answer of
        // length 0.
        if (commands.empty()) return {};
        // Wrapped and deflated as the end-to-end benchmark's answers are.
        const std::string document = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<commands>" + commands + "</commands>";
        NString out;
        NString(document.data(), static_cast<int32_t>(document.size())).Deflate(out);
        return std::string(out.Text(), static_cast<size_t>(out.Length()));
    }

    std::atomic<int> rowRequests_{0};
    // Declared after rowRequests_, so the server is built once the counter exists and destroyed
    // before it, its destructor joining the accepting thread.
    LoopbackServer server_{[this](const std::string& head, const std::string& body) { return Answer(head, body); }};
};

// --- the peer: every row in memory ------------------------------------------------------------

class RowsInMemory : public QAbstractTableModel {
public:
    // Every row's five texts are made here, after the peer's "before" size is read, so the peer's
    // memory growth includes them.
    RowsInMemory() : rows_(kRows) {
        std::string texts[kColumns];
        for (int r = 0; r < kRows; ++r) {
            RowTexts(r, texts);
            for (int c = 0; c < kColumns; ++c) rows_[r][c] = QString::fromStdString(texts[c]);
        }
    }
    // A valid parent has no children: the model is a flat table.
    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : kRows; }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : kColumns; }
    QVariant data(const QModelIndex& index, int role) const override {
        // Only the display role has data; other roles and invalid indexes get an empty QVariant.
        if (role != Qt::DisplayRole || !index.isValid()) return {};
        return rows_[index.row()][index.column()];
    }

private:
    std::vector<std::array<QString, kColumns>> rows_;
};

// --- paging -------------------------------------------------------------------------------------

struct Figures {
    int pages = 0;
    // The largest step of the last visible row over one page.
    int rowsPerPage = 0;
    double median = 0, p95 = 0;
    // The highest resident size seen at the samples Page takes.
    long peakKb = 0;
};

// What paging needs of a view: the key, the last row in view, the widget
// that paints the rows.
struct Pager {
    std::function<void()> pageDown;
    std::function<int()> lastVisible;
    // The peer keeps the default, as its rows are always in memory.
    std::function<bool()> rowsAtHand = [] { return true; }; // the rows in view can be painted
    QWidget* viewport = nullptr;
};

// Page Down until the last row shows (or pages run out); each page timed
// from the key to the rows painted, less the server's time meanwhile.
Figures Page(const Pager& pager, int maxPages, const RowServer* server) {
    Figures f;
    std::vector<double> times;
    // The loop ends at maxPages or when the table's last row is in view.
    for (int page = 0; page < maxPages && pager.lastVisible() < kRows - 1; ++page) {
        const int before = pager.lastVisible();
        const double serverBefore = server ? server->ServerMs() : 0;
        const auto start = std::chrono::steady_clock::now();
        pager.pageDown();
        // The key's effects run first; when rows are still missing, each round blocks until more
        // events come, 1000 rounds at most.
        QApplication::processEvents();
        for (int round = 0; round < 1000 && !pager.rowsAtHand(); ++round)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // repaint paints at once, so the page's time takes in the painting.
        pager.viewport->repaint();
        // The server's answering time within the interval is taken off: 12 ms in all with 3 ms of
        // answering counts as 9 ms.
        const double ms = Ms(std::chrono::steady_clock::now() - start) - (server ? server->ServerMs() - serverBefore : 0);
        times.push_back(ms);
        f.rowsPerPage = std::max(f.rowsPerPage, pager.lastVisible() - before);
        // The resident size is sampled every 500 pages and once after the loop, so a peak between
        // samples is not seen.
        if (page % 500 == 0) f.peakKb = std::max(f.peakKb, ResidentKb());
    }
    f.peakKb = std::max(f.peakKb, ResidentKb());
    f.pages = static_cast<int>(times.size());
    std::sort(times.begin(), times.end());
    if (!times.empty()) {
        f.median = times[times.size() / 2];
        // The 95th percentile index: 200 times give 190, a single time gives 0.
        f.p95 = times[std::min(times.size() - 1, times.size() * 95 / 100)];
    }
    return f;
}

int RunClient(int maxPages) {
    CreateApplicationObject("bench_listview");
    InstallUserInterface();
    RowServer server;
    if (!server.Port()) return std::fprintf(stderr, "bench_listview: no loopback port\n"), 1;
    theApp = new NApp();
    ResetInterfaceFonts();
    ResetOutgoingDocument();
    SetCommandLine("/opt/zil/zilclient", NString(("-s127.0.0.1:" + std::to_string(server.Port()) +
                                                   " -czil -abench SSL=N").c_str()));
    serverSettings = new NServerSettings();
    // Taken before StartSession, so growth includes the session's start and the rows the list view
    // fetches.
    const long before = ResidentKb();
    if (!StartSession()) return std::fprintf(stderr, "bench_listview: the session did not start\n"), 1;
    RunIdleLayout();
    NWin* window = AsWindow(FindWindow("100.1"));
    auto* item = dynamic_cast<NListView*>(FindItem("300.1"));
    // The list view must have a native control, as the pager drives it.
    if (!window || !item || !item->control) return std::fprintf(stderr, "bench_listview: no list view\n"), 1;
    window->Native()->Show();
    for (int i = 0; i < 5; ++i) ProcessPendingEvents(EventFilter::All);
    auto* list = static_cast<ListControl*>(item->control);
    QAbstractScrollArea* area = nullptr;
    // The last visible scroll area among all widgets is taken as the list's; its viewport is the
    // widget repainted each page.
    for (QWidget* w : QApplication::allWidgets())
        if (auto* a = qobject_cast<QAbstractScrollArea*>(w); a && a->isVisible()) area = a;
    if (!area) return std::fprintf(stderr, "bench_listview: no list control\n"), 1;
    list->SetFocus();
    Pager pager;
    pager.pageDown = [list] { list->SimulateListKey(ListControl::Key::PageDown); };
    pager.lastVisible = [list] {
        int32_t first, last;
        list->VisibleRange(first, last);
        return static_cast<int>(last);
    };
    // Asks for column 0 of the first and last visible rows; false until both are at hand, which
    // Page waits for.
    pager.rowsAtHand = [list, item] {
        int32_t first, last;
        list->VisibleRange(first, last);
        NString text;
        return static_cast<ListEvents*>(item)->ListCellText(first, 0, text) &&
               static_cast<ListEvents*>(item)->ListCellText(last, 0, text);
    };
    pager.viewport = area->viewport();
    QApplication::processEvents();
    pager.viewport->repaint();
    // Counting starts here, so requests made at start-up and at the first paint are left out.
    const int requestsBefore = server.RowRequests();
    const Figures f = Page(pager, maxPages, &server);
    std::printf("client %d %d %d %.3f %.3f %.1f %.1f\n", f.pages, f.rowsPerPage, server.RowRequests() - requestsBefore,
                f.median, f.p95, (f.peakKb - before) / 1024.0, server.ServerMs());
    std::fflush(stdout);
    // _Exit runs no destructors, so the session, window and server are not torn down.
    std::_Exit(0); // the session and the window go with the process
}

int RunPeer(int maxPages) {
    int argc = 1;
    char name[] = "bench_listview";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    // Read after QApplication exists but before the model, so growth covers the model's rows and
    // the view.
    const long before = ResidentKb();
    RowsInMemory model;
    QTableView view;
    view.setModel(&model);
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    view.setSelectionMode(QAbstractItemView::SingleSelection);
    view.verticalHeader()->hide();
    view.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Fixed rows of the font's height plus 4, with the row numbers hidden.
    view.verticalHeader()->setDefaultSectionSize(view.fontMetrics().height() + 4);
    view.resize(kWidth, kHeight);
    view.show();
    // The current row starts at 0, so the first Page Down moves from the top.
    view.setCurrentIndex(model.index(0, 0));
    view.setFocus();
    QApplication::processEvents();
    view.viewport()->repaint();
    Pager pager;
    pager.pageDown = [&view] {
        // Press and release are delivered at once by sendEvent, not queued.
        QKeyEvent down(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier);
        QKeyEvent up(QEvent::KeyRelease, Qt::Key_PageDown, Qt::NoModifier);
        QApplication::sendEvent(&view, &down);
        QApplication::sendEvent(&view, &up);
    };
    pager.lastVisible = [&view] {
        // The row under a point one pixel inside the viewport's bottom; with no row there, past
        // the table's end, it returns kRows - 1, which ends paging.
        const QModelIndex bottom = view.indexAt(QPoint(1, view.viewport()->height() - 1));
        return bottom.isValid() ? bottom.row() : kRows - 1;
    };
    pager.viewport = view.viewport();
    // With no server nothing is taken off the times, and requests and server time print as 0.
    const Figures f = Page(pager, maxPages, nullptr);
    std::printf("peer %d %d %d %.3f %.3f %.1f %.1f\n", f.pages, f.rowsPerPage, 0, f.median, f.p95,
                (f.peakKb - before) / 1024.0, 0.0);
    std::fflush(stdout);
    std::_Exit(0);
}

} // namespace

int main(int argc, char** argv) {
    // The last argument 0 keeps a QT_QPA_PLATFORM already set.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const std::string side = argc > 1 ? argv[1] : "";
    // The default of kRows pages is more than any run takes, since paging ends at the last row.
    const int pages = argc > 2 ? std::max(1, std::atoi(argv[2])) : kRows;
    if (side == "client") return RunClient(pages);
    if (side == "peer") return RunPeer(pages);
    std::fputs("usage: bench_listview client|peer [PAGES]\n", stderr);
    return 2;
}
