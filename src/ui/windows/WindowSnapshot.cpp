/*
 * Captures the client area of each visible, laid-out window as a PNG when it differs from that
 * window's last capture, and keeps the last picture per window identity so unchanged windows are
 * not rewritten. StartWindowSnapshots sets the directory, resets the per-window and per-name
 * state, and reinstalls the after-layout hook. WriteWindowSnapshots runs from that hook: it skips
 * the pass when no paint happened since its last look, then compares each window's picture with
 * the stored one and writes changed ones through WriteSnapshot. The per-name counters in numbers
 * outlive closed windows, so a name that returns continues its numbering until the next start.
 */
#include "ui/windows/WindowSnapshot.h"

#include "io/NDirectory.h"
#include "io/NFile.h"
#include "session/NApp.h"
#include "ui/platform/EventLoop.h"
#include "ui/platform/Image.h"
#include "ui/windows/NWin.h"
#include "ui/windows/WindowTree.h"

#include <map>
#include <string>

namespace {

// Names longer than this are cut (the number and ".png" follow).
constexpr int kMaxNameLength = 64;

// Per-window record: seen is cleared before each pass and set for each window found, so entries
// left false belong to windows no longer shown and are erased.
struct Shown {
    NImage last; // the picture written last
    bool seen = false;
};

NString snapshotDirectory;
std::map<uint64_t, Shown> shown;  // by window identity
uint64_t paintsSeen = 0; // PaintEventCount() after the last look
// False after each start, so the first pass runs even when the paint count happens to equal
// paintsSeen from an earlier run.
bool looked = false;
std::map<std::string, int64_t> numbers; // the last number written per name (bytes: names differ by case)

bool SameImage(const NImage& a, const NImage& b) {
    return a.width == b.width && a.height == b.height && a.rgb.SameBytes(b.rgb);
}

bool WriteSnapshot(NWin* window, const NImage& image) {
    // Encoding comes before the counter moves, so a failed encoding uses up no number.
    const NString png = WritePlatformImage(image, "PNG");
    if (png.IsEmpty()) return false;
    const NString name = SnapshotName(window);
    const NString base = snapshotDirectory + "/" + name;
    // The counter moves before any file is written, so a failed write still uses its number: if
    // main-1.png cannot be written, the next attempt writes main-2.png.
    const int64_t number = ++numbers[std::string(name.View())];
    // Because of the &&, the latest copy is written only when the numbered copy succeeded.
    return ReplaceFileText(base + "-" + NString::FromInt64(number) + ".png", png) &&
           ReplaceFileText(base + ".png", png);
}

} // namespace

// Falls back from winId to IdentifierOf to "client". A dot is kept only after some output, so
// winId ".a b" gives "_a_b".
NString SnapshotName(const NWin* window) {
    NString name = window->winId;
    if (name.IsBlank()) name = IdentifierOf(window);
    if (name.IsBlank()) return "client";
    // The cut comes before the byte filter, which turns each byte into exactly one byte, so the
    // cut length is the final length.
    if (name.Length() > kMaxNameLength) name = name.Left(kMaxNameLength);
    NString safe;
    for (char c : name.View()) {
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '_' || (c == '.' && !safe.IsEmpty());
        safe.Append(kept ? c : '_');
    }
    return safe;
}

void StartWindowSnapshots(const NString& directory) {
    snapshotDirectory = directory;
    // Trailing slashes are dropped so that joined paths get a single separator; a lone "/" is
    // kept.
    while (snapshotDirectory.Length() > 1 && snapshotDirectory.EndsWith("/"))
        snapshotDirectory = snapshotDirectory.Left(snapshotDirectory.Length() - 1);
    shown.clear();
    numbers.clear();
    looked = false;
    // A blank directory creates nothing, and through UpdateAfterLayout it lets the hook be removed
    // when the window tree is off too.
    if (!snapshotDirectory.IsBlank()) NewDirectory(snapshotDirectory, false);
    UpdateAfterLayout();
}

bool WindowSnapshotsOn() { return !snapshotDirectory.IsBlank(); }

bool WriteWindowSnapshots() {
    // Being off, or having no application, counts as success.
    if (snapshotDirectory.IsBlank() || !theApp) return true;
    // Nothing painted, nothing changed: pictures are taken only after paints.
    if (looked && PaintEventCount() == paintsSeen) return true;
    bool ok = true;
    for (auto& [identity, window] : shown) window.seen = false;
    for (NObject* o = theApp->windows.Head(); o; o = o->Next()) {
        NWin* w = dynamic_cast<NWin*>(o);
        // Skipped windows get no seen mark, so they lose their entry below, and a window that is
        // shown again gets a fresh picture.
        if (!w || !w->laidOut || !w->Native() || !w->Native()->IsVisible()) continue;
        Shown& entry = shown[w->Identity()];
        entry.seen = true;
        NImage image = w->Native()->ClientImage();
        if (image.IsNull() || SameImage(image, entry.last)) continue;
        // On failure entry.last keeps the older picture, so a later pass still sees a difference
        // and tries again.
        if (!WriteSnapshot(w, image)) {
            ok = false;
            continue;
        }
        entry.last = std::move(image);
    }
    // Windows no longer shown are forgotten.
    std::erase_if(shown, [](const auto& item) { return !item.second.seen; });
    paintsSeen = PaintEventCount(); // taking the pictures painted too
    looked = true;
    return ok;
}
