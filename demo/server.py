#!/usr/bin/env python3
"""The demo application server: a small application for the desktop client.

usage: server.py [--host HOST] [--port PORT] [--plain] [--state DIR]
                 [--zoom PERCENT] [--form] [--tour] [--quiet]

Serves one application (any application name is accepted; the README uses
"demo") to the client over HTTP/1.1 with keep-alive. Without --plain the
server speaks TLS with a self-signed certificate that it makes with the
openssl command on its first run (kept in DIR, default demo/.state/); a
TLS server also answers a client that connects without TLS. With --plain it
speaks HTTP only and needs no openssl.

When it listens it prints one line to standard output,
    URL https://127.0.0.1:<port>
and then a line per request to standard error (unless --quiet).

The protocol, as the client expects it: the client's "PUT" (or "GET") of
"/<application>/startup.xml" is answered with "NApp.Init", which gives the
client its identifier, and the commands that build the main window; every
later "PUT" of "/<client id>/commands.xml" carries the client's events and is
answered with the commands they lead to. Request and answer bodies are
zlib-deflated XML documents whose root element is "commands"; an empty answer
body means nothing to do.

Python 3 standard library only.
"""
import argparse
import datetime
import http.server
import os
import pathlib
import re
import secrets
import signal
import socket
import socketserver
import ssl
import struct
import subprocess
import sys
import threading
import time
import zlib
from array import array

HERE = os.path.dirname(os.path.abspath(__file__))

# --- pictures -----------------------------------------------------------------------------
#
# Made at start-up with zlib and struct. PNG pictures are decoded by the
# client's own decoder, so they use every colour type it reads and every row
# filter; the BMP goes through the platform's image readers.


def _png_chunk(name, data):
    return struct.pack(">I", len(data)) + name + data + struct.pack(">I", zlib.crc32(name + data) & 0xFFFFFFFF)


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def _filter_row(kind, row, prev, bpp):
    out = bytearray([kind])
    for i, x in enumerate(row):
        a = row[i - bpp] if i >= bpp else 0
        b = prev[i]
        c = prev[i - bpp] if i >= bpp else 0
        predictor = (0, a, b, (a + b) // 2, _paeth(a, b, c))[kind]
        out.append((x - predictor) & 0xFF)
    return bytes(out)


def make_png(width, height, colour_type, pixel, palette=None):
    """A PNG of 8-bit channels; pixel(x, y) gives the channel values of one
    pixel (a tuple). Row y uses filter type y % 5."""
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour_type]
    raw = bytearray()
    prev = bytes(width * channels)
    for y in range(height):
        row = bytes(v for x in range(width) for v in pixel(x, y))
        raw += _filter_row(y % 5, row, prev, channels)
        prev = row
    png = b"\x89PNG\r\n\x1a\n" + _png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0))
    if palette:
        png += _png_chunk(b"PLTE", b"".join(bytes(entry) for entry in palette))
    return png + _png_chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + _png_chunk(b"IEND", b"")


def make_bmp(width, height, pixel):
    """A 24-bit BMP (rows bottom-up, blue-green-red, padded to 4 bytes)."""
    stride = (width * 3 + 3) & ~3
    rows = bytearray()
    for y in reversed(range(height)):
        row = bytearray()
        for x in range(width):
            r, g, b = pixel(x, y)
            row += bytes((b, g, r))
        rows += row + bytes(stride - len(row))
    header = struct.pack("<2sIHHI", b"BM", 54 + len(rows), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    return header + info + bytes(rows)


def _logo(size):
    """A disc shading from orange to red, with soft transparent edges."""
    centre = (size - 1) / 2.0

    def pixel(x, y):
        distance = ((x - centre) ** 2 + (y - centre) ** 2) ** 0.5
        alpha = max(0.0, min(1.0, centre + 0.5 - distance))
        shade = y / float(size - 1)
        return (230, int(150 - 110 * shade), int(40 - 30 * shade), int(round(alpha * 255)))
    return pixel


def make_pictures():
    palette = [(255, 255, 255), (0, 70, 213), (0, 160, 90), (240, 190, 0)]
    return {
        # RGBA with transparent corners (blended over white by the client).
        "logo": make_png(48, 48, 6, _logo(48)),
        "caption": make_png(16, 16, 6, _logo(16)),
        # Palette: a chequer of four colours; white where the cells meet.
        "palette": make_png(32, 32, 3, lambda x, y: ((x // 8 + y // 8) % 4,), palette),
        # Grey: a horizontal ramp; grey + alpha: a ramp that fades out.
        "grey": make_png(48, 24, 0, lambda x, y: (x * 255 // 47,)),
        "grey_alpha": make_png(48, 24, 4, lambda x, y: (40, 255 - y * 255 // 23)),
        # RGB: colour bars.
        "bars": make_png(48, 24, 2, lambda x, y: ((255, 0, 0), (0, 200, 0), (0, 0, 255), (255, 200, 0))[x // 12]),
        # BMP: diagonal stripes, read by the platform's readers.
        "stripes": make_bmp(32, 32, lambda x, y: (0, 120, 200) if (x + y) // 4 % 2 else (255, 255, 255)),
    }


PICTURES = make_pictures()

# --- command documents ----------------------------------------------------------------------

S = "\x01"  # starts a style directive in flag texts and in texts


def num(directive, value):
    """A style directive with a number, ended by the byte the client consumes."""
    return "%s%s%d%s" % (S, directive, value, S)


def rgb(directive, red, green, blue):
    """A colour directive by components: "FC", "BC" or "OC"."""
    return "%s%s%d;%d;%d;" % (S, directive, red, green, blue)


def escape(data):
    """Bytes as XML text the client reads back unchanged: the three markup
    bytes and NUL as references, every other byte as it is (pictures travel
    this way, and so do the style bytes 0x01)."""
    return (data.replace(b"&", b"&amp;").replace(b"<", b"&lt;").replace(b">", b"&gt;")
            .replace(b"\0", b"&#0;"))


def value_bytes(value):
    if isinstance(value, bool):
        return b"1" if value else b"0"
    if isinstance(value, int):
        return str(value).encode("ascii")
    if isinstance(value, bytes):
        return value
    return value.encode("latin-1")


def command(name, ident=None, **params):
    """One command element: parameters are child elements in the given order."""
    out = b"<" + name.encode("ascii")
    if ident:
        out += b' id="' + ident.encode("ascii") + b'"'
    if not params:
        return out + b" />\n"
    out += b">"
    for key, value in params.items():
        out += b"<%s>%s</%s>" % (key.encode("ascii"), escape(value_bytes(value)), key.encode("ascii"))
    return out + b"</" + name.encode("ascii") + b">\n"


def menu_item(short, level, sub=False, number=0, help_text=""):
    """One entry of an "AddMenu" command."""
    return command("NMenuItem", None, sShort=short, sLong=help_text, iLevel=level, bIsSub=sub, iID=number)


# The menu bar of the main window: (text, level, drop-down, command, help).
MENU = (
    ("&Windows", 0, True, 0, "Opens the other windows"),
    ("&Form", 1, False, 101, "A window of buttons, check boxes and a status box"),
    ("&Edit fields", 1, False, 102, "A window of edit fields of every type"),
    ("A &million orders", 1, False, 103, "A list of 1,000,000 orders that stay on the server"),
    ("&Tabs and trees", 1, False, 104, "A window of tabs, a tree and a calendar"),
    ("line", 1, False, 0, ""),
    ("E&xit", 1, False, 109, "Ends the demo"),
    ("T&asks", 0, True, 0, "Shows a window in the task area of the main window"),
    ("&Today", 1, False, 121, "The day's figures"),
    ("The &form", 1, False, 122, "The form, as a task"),
    ("The &orders", 1, False, 123, "The list of orders, as a task"),
    ("The t&abs", 1, False, 124, "The tabs, the tree and the calendar, as a task"),
    ("&Report", 0, True, 0, "A report of two pages: text, a table drawn with rules, a picture"),
    ("Save as &PDF...", 1, False, 131, "Makes the report as a PDF file and asks where to keep it"),
    ("&Print...", 1, False, 132, "Prints the report on a printer you choose"),
    ("Send to the &server", 1, False, 133, "Makes the report as a PDF file and sends it to the server"),
    ("Send by &e-mail...", 1, False, 134, "Makes the report as a PDF file and attaches it to a new e-mail"),
    ("Pre&view", 1, False, 135, "Makes the report as a PDF file and shows it in the desktop's PDF viewer"),
    ("&Desktop", 0, True, 0, "This desktop's dialogs and programs"),
    ("&Export orders...", 1, False, 141, "Saves the first orders as a CSV file where you choose"),
    ("&Upload a file...", 1, False, 142, "Sends a file you pick to the server"),
    ("&Open a document", 1, False, 143, "Opens a text from the server with the desktop's program for it"),
    ("Add an &appointment", 1, False, 144, "Puts a meeting at 14:30 today into the desktop's calendar"),
    ("Pick a &colour...", 1, False, 145, "Colours the status line as you choose"),
)
# What each entry of the Report menu does with the report: the print
# window's device ("P" a PDF document, "W" a printer) and how it ends.
REPORT_WAYS = {131: ("PDF", "NPrintWin.SaveAs"), 132: ("Windows printer", "NPrintWin.Close"),
               133: ("PDF", "NPrintWin.Close"), 134: ("PDF", "NPrintWin.Email"),
               135: ("PDF", "NPrintWin.Close", True)}
# The Desktop menu: the service of the class "static" each entry asks for.
DESKTOP_CHOICES = {141: "export_orders", 142: "upload_file", 143: "open_document", 144: "add_appointment",
                   145: "pick_colour"}
MENU_OPENERS = {101: "open_form", 102: "open_edits", 103: "open_orders", 104: "open_views"}
MENU_TASKS = {121: "open_today", 122: "open_form", 123: "open_orders", 124: "open_views"}
MENU_CHOICE = 22


def document(commands):
    """A command document; an empty list gives an empty body (nothing to do)."""
    if not commands:
        return b""
    return b'<?xml version="1.0" encoding="UTF-8"?>\n<commands>\n' + b"".join(commands) + b"</commands>\n"


# --- the client's documents ---------------------------------------------------------------------

_ENTITIES = {"lt": "<", "gt": ">", "amp": "&", "apos": "'", "quot": '"', "nbsp": " "}


def unescape(text):
    def one(match):
        body = match.group(1)
        if body.startswith(("#x", "#X")):
            return chr(int(body[2:] or "0", 16) & 0xFF)
        if body.startswith("#"):
            return chr(int(body[1:] or "0") & 0xFF)
        return _ENTITIES.get(body.lower(), match.group(0))
    return re.sub(r"&(#[xX]?[0-9a-fA-F]*|[A-Za-z]+);", one, text)


_TAG = re.compile(r"<(/?)([^\s/>?!]+)([^>]*?)(/?)>|<[?!][^>]*>")
_ID = re.compile(r'\bid\s*=\s*"([^"]*)"')


class Event:
    def __init__(self, name, ident):
        self.name = name      # e.g. "NWin.WindowClose", "NApp:KeepAlive"
        self.id = ident       # the raiser's identifier, "" for application events
        self.params = {}      # parameter name -> text

    def having(self, **params):
        self.params.update(params)
        return self


def parse_events(body):
    """The events of a document the client sent (root "commands"), in order.
    Element names may hold a colon ("NApp:KeepAlive"), so this is a small
    reader of its own rather than a namespace-aware XML parser."""
    text = body.decode("latin-1")
    events = []
    depth = 0
    param = None
    last = 0
    for match in _TAG.finditer(text):
        if param is not None and depth == 3:
            param[1].append(text[last:match.start()])
        last = match.end()
        closing, name, attributes, empty = match.group(1), match.group(2), match.group(3), match.group(4)
        if not name:
            continue  # declaration, comment
        if closing:
            if depth == 3 and param is not None:
                events[-1].params[param[0]] = unescape("".join(param[1]))
                param = None
            depth -= 1
            continue
        if depth == 1:
            ident = _ID.search(attributes or "")
            events.append(Event(name, unescape(ident.group(1)) if ident else ""))
        elif depth == 2 and events:
            if empty:
                events[-1].params[name] = ""
            else:
                param = (name, [])
        if not empty:
            depth += 1
    return events


def cookie_matches(header, cookie):
    """Checks an x-cookie header ("<d>=<t + s>") against the cookie it was
    made from: d is the time t with digit i raised by n - i + 17, s the sum
    of the cookie's bytes taken as signed 8-bit values."""
    if not header or "=" not in header:
        return False
    digits, _, total = header.partition("=")
    n = len(digits)
    try:
        t = int("".join(chr(ord(c) - (n - i + 17)) for i, c in enumerate(digits)))
        s = sum(b - 256 if b > 127 else b for b in cookie.encode("latin-1"))
        return int(total) == t + s
    except ValueError:
        return False


# --- the application --------------------------------------------------------------------------

MAIN_WINDOW_FLAGS = 0x10000 | 0x10 | 0x40 | 0x80  # content size; sizing frame, minimise, maximise
POPUP_FLAGS = 0x8 | 0x20                          # caption and close box (Escape closes it too)
PROGRESS_TOTAL = 20
PROGRESS_WAIT = 2500                              # between animation steps, in 0.1 ms

# Button lFlags: the look in the low bits, the action code in the high ones
# (action 0 sends "NWin.EventHandler" with uiMsg 16 when the button is pressed).
RADIO_LOOK, CHECK_LOOK, LATCHING, PICTURE_BUTTON, MULTI_LINE = 0x1, 0x2, 0x80, 0x100, 0x200
LINK_LOOK, FLAT_LOOK, OPEN_HTTP = 0x800, 0x1000, 0x2000
CLOSE_ACTION = 0x100000                           # the button closes its window ("NWin.ExitWindow")
PRESSED = "16"
ALERT_ICON = 0x1000002
README_URL = pathlib.Path(HERE, "README.md").as_uri()
# Edit field lFlags.
UPPER_CASE, LOOKUP, DROP_DOWN, NEGATIVE, READ_ONLY, ZERO_IS_NULL = 0x2, 0x8, 0x10, 0x20, 0x80, 0x4000
# The customers the look-up offers: code, name.
CUSTOMERS = (("C1001", "Acme Ltd"), ("C1002", "Brightwater & Sons"), ("C1003", "Caf\u00e9 Nord"))
# List view lFlags, the messages a list view sends (uiMsg of "NListView.ListMessage")
# and the button template's "not a button" text.
LIST_SELECTION_EVENTS, LIST_DRAG, LIST_HEIGHT_IN_LINES, LIST_CHECKS_IN_LAST_COLUMN = 0x2, 0x8, 0x200, 0x800010
ROW_ACTIVATED, ROW_SELECTED, ROW_CHECK_TOGGLED = "25", "27", "29"
# The orders the list view serves: generated from the order's number, never stored.
ORDER_COUNT = 1_000_000
ORDER_CUSTOMERS = ("Acme Ltd", "Brightwater & Sons", "Caf\u00e9 Nord", "Dunmore Freight", "Elm Street Bakery",
                   "Fjord Marine", "Greenfield Farms", "Harbour Lights", "Ivy Press", "Juniper Tools")
# Columns: a right-aligned number, a link, a date, an amount, a button, and the
# check state in a last column that is not shown.
ORDER_COLUMNS = ("No.[N7]R", "Customer[K20]", "Date[D]", "Amount[N,.9]R", "Details[BOpen* 8]N", "Done[1]")
# The most rows one answer to "NListView.GetData" carries.
MAX_ROWS_PER_ANSWER = 1000
# The pictures the image button shows in turn, each with the size it is drawn at.
BUTTON_IMAGES = (("palette", 24, 24), ("bars", 36, 18), ("stripes", 24, 24))


class Registry:
    """Identifiers "<serial>.<slot>" for one of the client's two registries:
    serials are never reused, slots are the lowest free ones."""

    def __init__(self, serials):
        self.serials = serials
        self.slots = set()

    def new(self):
        slot = 1
        while slot in self.slots:
            slot += 1
        self.slots.add(slot)
        return "%d.%d" % (next(self.serials), slot)

    def free(self, ident):
        self.slots.discard(int(ident.split(".")[1]))


def _counter(start):
    while True:
        start += 1
        yield start


class EditsState:
    """What the server keeps of the open window of edit fields."""

    def __init__(self, window):
        self.window = window
        self.ids = {}          # field name -> id
        self.values = {}       # field id -> the last sEditData the client sent
        self.picker = None     # the customer look-up popup while it is open
        self.choices = {}      # picker button id -> customer code


def order_texts(key, checked):
    """The column texts of the order with key 0 .. ORDER_COUNT - 1."""
    day = 1 + key % 28
    month = 1 + (key // 28) % 12
    year = 2020 + (key // 336) % 7
    cents = (key * 7919) % 10_000_000
    return ["%d" % (100001 + key), ORDER_CUSTOMERS[(key * 7) % len(ORDER_CUSTOMERS)],
            "%02d/%02d/%04d" % (day, month, year), "%d.%02d" % (cents // 100, cents % 100),
            "%d" % (100001 + key), "Y" if checked else "N"]


def order_sort_key(column):
    """The sort key of a column, for an order's key."""
    n = ORDER_COUNT
    if column == 1:
        return lambda key: ((key * 7) % len(ORDER_CUSTOMERS)) * n + key
    if column == 2:
        return lambda key: (((2020 + (key // 336) % 7) * 12 + (key // 28) % 12) * 28 + key % 28) * n + key
    if column == 3:
        return lambda key: ((key * 7919) % 10_000_000) * n + key
    return lambda key: key


class OrdersState:
    """What the server keeps of the open window of orders: which order each
    row shows (sorting and dragging change it) and the orders checked."""

    def __init__(self, window):
        self.window = window
        self.ids = {}                        # name -> id
        self.order = array("l", range(ORDER_COUNT))  # row -> order key
        self.sort_column = 0
        self.ascending = True
        self.checked = set()                 # order keys
        self.detail = None                   # the popup of one order while it is open

    def sort(self, column, ascending):
        self.sort_column, self.ascending = column, ascending
        keys = sorted(range(ORDER_COUNT), key=order_sort_key(column), reverse=not ascending)
        self.order = array("l", keys)

    def move(self, row, to_row):
        """Moves a row so that it stands before the row to_row was; the row
        the client names as the target is one of the table's rows."""
        key = self.order.pop(row)
        self.order.insert(to_row if to_row < row else to_row - 1, key)
        return to_row if to_row < row else to_row - 1

    def texts(self, row):
        key = self.order[row]
        return order_texts(key, key in self.checked)


def rows_answer(ident, count, rows):
    """"NListView.GetDataResponse": the row count and, per row, its texts in
    column order."""
    out = b'<NListView.GetDataResponse id="%s"><iRows>%d</iRows>' % (ident.encode("ascii"), count)
    for row, texts in rows:
        out += b'<ColumnData iRow="%d">' % row
        out += b"".join(b"<c>" + escape(value_bytes(text)) + b"</c>" for text in texts)
        out += b"</ColumnData>"
    return out + b"</NListView.GetDataResponse>\n"


class Entry:
    """An item that takes the focus, as the server knows it."""

    def __init__(self, window, name, label, status):
        self.window = window  # the window it is in
        self.name = name      # its sID
        self.label = label    # how the status box names it
        self.status = status  # its sStatus, which F1 repeats in the status box


class FormState:
    """What the server keeps of the open form window."""

    def __init__(self, window):
        self.window = window
        self.ids = {}          # entry name -> id
        self.pushes = 0        # presses of "Push"
        self.held = None       # the latching button held down
        self.checked = {}      # check box id -> checked
        self.created = {}      # check box id -> checked when created
        self.image = 0         # index in BUTTON_IMAGES of the image button's picture
        self.picture_hidden = False
        self.push_disabled = False
        self.push_in_error = False


class ViewsState:
    """What the server keeps of the open window of tabs, a tree and a calendar."""

    def __init__(self, window):
        self.window = window
        self.ids = {}          # item or tab window name -> id
        self.tab_windows = []  # the tab windows, one per tab
        self.tab = 0           # the tab shown
        self.done = False      # the check box that lets the user leave the first tab
        self.pattern = "*sub|Ab"


def datetime_of(number):
    """The date of a day number of the client (None for 0 and beyond the calendar)."""
    try:
        return datetime.date.fromordinal(number - 365) if number > 365 else None
    except (ValueError, OverflowError):
        return None


def day_number(day):
    """The client's day number of a date: 1 January of year 1 is day 366."""
    return day.toordinal() + 365


class DemoSession:
    """One client: its identifier, the identifiers of its windows and items,
    and the state of the application it shows."""

    def __init__(self, client_id, app, zoom, form_at_start=False, tour=False):
        self.client_id = client_id
        self.app = app
        self.zoom = zoom
        self.form_at_start = form_at_start
        self.tour = tour         # takes the client through a tour, then ends it
        self.tour_step = 0
        serials = _counter(1000)
        self.windows = Registry(serials)
        self.items = Registry(serials)
        self.children = {}       # item or window id -> ids of the items created in it
        self.named = {}          # item name -> id (main window)
        self.main = None
        self.second = None
        self.second_opened = 0
        self.form = None         # FormState while the form window is open
        self.edits = None        # EditsState while the edit fields window is open
        self.orders = None       # OrdersState while the window of orders is open
        self.today = None        # the task window of the day's figures while it is open
        self.tasks = []          # the task windows in the main window's task area, oldest first
        self.reports = {}        # print window id -> how the report ends (its last command)
        self.status_colour = None  # of the status line, once chosen in the colour dialog
        self.report_dir = None   # where reports sent to the server are kept (None: not kept)
        self.last_report = None  # the path of the last one kept
        self.as_task = False     # windows opened now go into the task area instead of a popup
        self.views = None        # ViewsState while the window of tabs, a tree and a calendar is open
        self.alert = None
        self.parents = {}        # popup window id -> the window it was opened over
        self.current = None      # the window the client gives the focus to (its current window)
        self.entries = {}        # entry id -> Entry
        self.tab_order = {}      # window id -> its entry ids in Tab order
        self.focus = {}          # window id -> its current entry
        self.unfocusable = set() # entries hidden, disabled, held down or read-only: Tab passes them by
        self.progress = 0
        self.animating = True
        self.requests = 0
        self.keep_alives = 0
        self.ended = False
        self.out = []

    # --- building --------------------------------------------------------------------------------
    def item(self, cls, parent, name="", in_window=False, **params):
        """Queues the creation of an item; parent is a container item, or the
        window for a window's root layout."""
        ident = self.items.new()
        where = {"opNWin": parent} if in_window else {"opNItem": parent}
        self.out.append(command(cls + ".new", ident, **where, sID=name, **params))
        self.children.setdefault(parent, []).append(ident)
        if name and not name.startswith("_"):
            self.named[name] = ident
        return ident

    def box(self, cls, parent, text="", flags="", name="", lflags=0, in_window=False, grid=None):
        params = {"lFlags": lflags, "sText": text, "sFlags": flags}
        if grid is not None:
            params["iGrid"] = grid
        return self.item(cls, parent, name, in_window, **params)

    def text(self, parent, text, flags="", name="", lflags=0, width=0):
        return self.item("NText", parent, name, lFlags=lflags, sFlags=flags, sText=text, iWidth=width)

    def picture(self, parent, key, flags="", width=0, height=0, name=""):
        return self.item("NGraphic", parent, name, lPredefined=0, cpImage=PICTURES[key], iImageDPI=96, lFlags=0,
                         iWidth=width, iHeight=height, sFlags=flags)

    def icon(self, parent, number):
        return self.item("NGraphic", parent, "", lPredefined=number, lFlags=0, iWidth=0, iHeight=0, sFlags="")

    def rule(self, parent, vertical=False):
        cls = "NVLine" if vertical else "NHLine"
        thickness = {"iWidth": 2, "iHeight": 0} if vertical else {"iWidth": 0, "iHeight": 2}
        return self.item(cls, parent, "", lFlags=0, sFlags=rgb("FC", 170, 170, 170), **thickness)

    def framed(self, parent, caption, name=""):
        return self.box("NVBox", parent, caption, num("LbA", 8) + num("LSA", 6), name)

    def entry(self, cls, window, parent, name, label, status, **params):
        """Queues an entry and puts it last in its window's Tab order."""
        ident = self.item(cls, parent, name, **params)
        self.entries[ident] = Entry(window, name, label, status)
        self.tab_order.setdefault(window, []).append(ident)
        return ident

    def button(self, window, parent, name, text, lflags=0, status="", label=None, width=0, flags="", http="",
               image=None):
        """A button; text is the picture's bytes for a picture button; image,
        (picture key, width, height), is a picture drawn beside the text."""
        key, image_width, image_height = image or (None, 0, 0)
        return self.entry("NButton", window, parent, name, label or text, status,
                          iWidth=width, iHeight=0, sText=text, lFlags=lflags, sStatus=status, sToolTip="",
                          sPromptOverride="", sFlags=flags, sHTTP=http,
                          sImageOverride=PICTURES[key] if key else "", iImageWidth=image_width,
                          iImageHeight=image_height, vpAssociated="NULL", spPrompt="NULL")

    def checkbox(self, window, parent, name, text, checked, status):
        return self.entry("NCheckbox", window, parent, name, text, status, sText=text,
                          sData="Y" if checked else "N", lFlags=0, sStatus=status, sToolTip="",
                          sPromptOverride="", sFlags="", spPrompt="NULL", opNText="NULL")

    def set_entry(self, window, ident):
        """Gives the focus to an entry of a window."""
        self.focus[window] = ident
        self.out.append(command("NWin.SetEntry", window, opNEntry=ident))

    def take(self):
        out, self.out = self.out, []
        return out

    # --- the main window ---------------------------------------------------------------------------
    def startup(self):
        self.out.append(command("NApp.Init", sVersion="1.0", sName="ZIL demo", sApp=self.app,
                                sClientID=self.client_id, lKeepAlive=60))
        self.main = self.windows.new()
        self.out.append(command("NMainWin.new", self.main, sWinID="main", lFlags=MAIN_WINDOW_FLAGS,
                                iWidth=320, iHeight=200, sFlags=""))
        self.out.append(command("NApp.SetFonts", iPercent=self.zoom, sType="Standard"))
        self.out.append(command("NWin.SetTitle", self.main, sTitle="ZIL demo"))
        self.build_main()
        self.as_task = True
        self.open_today()
        self.as_task = False
        # The application shell: a menu bar, and a status bar at the foot
        # that shows the help of entries and menu entries.
        self.out.append(command("NMainWin.AddMenu", self.main, opParentNWin=self.main)[:-len(b"</NMainWin.AddMenu>\n")]
                        + b"".join(menu_item(*entry) for entry in MENU) + b"</NMainWin.AddMenu>\n")
        self.item("NStatusBar", self.named["root"], "status_bar")
        self.out.append(command("NWin.StatusBarDisplay", self.main, iPart=0, sStatus="Ready"))
        self.current = self.main
        self.set_entry(self.main, self.tab_order[self.main][0])
        if self.form_at_start:
            self.open_form()
        self.out.append(command("NApp.LayoutWindows"))
        self.out.append(command("NApp.MakeRequest", lWait=PROGRESS_WAIT))
        return self.take()

    def build_main(self):
        root = self.box("NVBox", self.main, "", num("LbA", 12) + num("LSA", 10), "root", in_window=True)
        self.text(root, num("SP", 1800) + S + "SBZIL demo application")
        self.text(root, "Every window, item and picture here comes from demo/server.py, " + S + "SIin command documents"
                  + S + "SN" + rgb("FC", 0, 0, 0) + ", " + rgb("FC", 0, 102, 204) + "deflated" + rgb("FC", 0, 0, 0)
                  + " and sent over one kept-alive connection.")
        opener = self.box("NHBox", root, "", num("LSA", 10), "form_row")
        self.button(self.main, opener, "open_form", "Open the form", 0,
                    "Opens a window of buttons, check boxes and a status box")
        self.text(opener, "buttons in every look, check boxes, and a status box that logs what you do there",
                  S + "LCY")
        self.button(self.main, opener, "open_edits", "Edit fields", 0,
                    "Opens a window of edit fields of every type")
        self.button(self.main, opener, "open_orders", "A million orders", 0,
                    "Opens a list of 1,000,000 orders that stay on the server")
        self.button(self.main, opener, "open_views", "Tabs and trees", 0,
                    "Opens a window of tabs, a tree and a calendar")
        self.rule(root)

        row = self.box("NHBox", root, "", num("LSA", 12), "row1")
        texts = self.framed(row, "Styled texts")
        self.text(texts, "Plain, " + S + "SBbold" + S + "SN, " + S + "SIitalic" + S + "SN, " + S + "SB" + S
                  + "SIbold italic" + S + "SN and " + S + "SFfixed pitch" + S + "SN.")
        self.text(texts, num("SP", 700) + "small, " + num("SP", 900) + "normal, " + num("SP", 1200) + "larger, "
                  + num("SP", 1600) + "large.")
        self.text(texts, rgb("FC", 200, 0, 0) + "Red, " + rgb("FC", 0, 140, 0) + "green, " + rgb("FC", 0, 70, 213)
                  + "blue, " + rgb("FC", 0, 0, 0) + "and " + rgb("BC", 255, 235, 120) + "highlighted.")
        self.text(texts, S + "STSerif" + S + "A serif face, " + S + "STMonospace" + S + "a monospaced face, "
                  + S + "STSans" + S + "a sans-serif face.")
        self.text(texts, "This paragraph is fitted to its box: it wraps after blanks, and after the hyphen of a "
                  "well-known word, to the width the other texts give the box.", lflags=0x10)
        self.text(texts, S + "LR" + S + "SBTotal: 1,234.50", width=220)
        self.rule(row, vertical=True)

        pictures = self.framed(row, "Pictures", "pictures")
        self.out.append(command("NLayout.LoadGraphic", pictures, sImage=PICTURES["caption"], sFilename="caption.png"))
        grid = self.box("NHGrid", pictures, "", num("LSA", 8), "picture_grid", grid=4)
        for key in ("logo", "palette", "bars", "stripes"):
            self.picture(grid, key, S + "LCX")
        for caption in ("RGBA PNG", "palette PNG", "RGB PNG", "BMP"):
            self.text(grid, num("SP", 800) + caption, S + "LCX")
        self.picture(grid, "logo", S + "LCX", width=72)
        self.picture(grid, "grey", S + "LCX" + S + "LCY")
        self.picture(grid, "grey_alpha", S + "LCX" + S + "LCY")
        white = self.box("NVBox", grid, "", num("LbA", 4) + rgb("BC", 200, 225, 255), "white_box")
        self.picture(white, "palette", S + "T")
        for caption in ("scaled to 72 px", "grey PNG", "grey + alpha PNG", "white shown through"):
            self.text(grid, num("SP", 800) + caption, S + "LCX")
        icons = self.box("NHBox", pictures, "", num("LSA", 8), "icons")
        for number in (0x1000002, 0x1000003, 0x1000005, 0x1000004):
            self.icon(icons, number)
        self.text(icons, "system icons", S + "LCY")

        row = self.box("NHBox", root, "", num("LSA", 12), "row2")
        prices = self.framed(row, "Price list (banded grid)")
        table = self.box("NHGrid", prices, "", num("LSX", 16) + num("LSY", 4), "prices", lflags=0x100, grid=3)
        for heading, right in (("Item", False), ("Qty", True), ("Price", True)):
            self.text(table, S + "SB" + heading, S + "LR" if right else "")
        for name, qty, price in (("Paper, A4", 10, "4.95"), ("Pencils", 24, "0.35"), ("Stapler", 1, "12.00"),
                                 ("Ring binders", 6, "2.40"), ("Envelopes", 100, "0.08"), ("Ink", 3, "18.90")):
            self.text(table, name)
            self.text(table, str(qty), S + "LR")
            self.text(table, price, S + "LR")

        spans = self.framed(row, "Grid with spans")
        cells = self.box("NHGrid", spans, "", num("LSA", 4), "spans", grid=3)
        cell = num("LoA", 1) + num("LbA", 1)

        def spanned(text, colour, extra=""):
            return self.text(cells, " " + text + " ", extra + cell + rgb("OC", 150, 150, 150) + rgb("BC", *colour))
        spanned("two columns", (255, 230, 200), S + "LL" + S + "LR" + num("Lx", 2))
        spanned("one", (220, 240, 220))
        spanned("line ends early", (220, 230, 250))
        end = spanned("here", (220, 230, 250))
        self.out.append(command("NItem.GridEnd", end))
        spanned("a", (240, 240, 240))
        spanned("b", (240, 240, 240))
        spanned("c", (240, 240, 240))
        self.text(spans, num("SP", 800) + "NVGrid, 2 cells per column:")
        columns = self.box("NVGrid", spans, "", num("LSX", 10) + num("LSY", 2), "columns", grid=2)
        for n in range(1, 6):
            self.text(columns, str(n))

        tasks = self.framed(root, "Tasks (the Tasks menu shows a window here)", "task_box")
        area = self.box("NVBox", tasks, "", "", "task_area")
        self.out.append(command("NLayout.SetSize", area, iDPI=96, iWidth=880, iHeight=170))
        self.item("NTaskContainer", area, "tasks", sFlags=num("LX", 1) + num("LY", 1), cpTaskName="")

        progress = self.framed(root, "Progress", "progress_box")
        self.text(progress, "The bar takes a step with every request of the client: the first %d come from "
                  "deferred requests the server asks for, the later ones from keep-alives and events. "
                  "When it is first full, the server opens a second window." % PROGRESS_TOTAL, lflags=0x10)
        self.item("NProgressBar", progress, "bar", sFlags=num("LX", 1), iTotal=PROGRESS_TOTAL, iStep=1,
                  iWidth=400, iHeight=0)
        self.text(progress, self.status_text(), name="status", lflags=0x4, width=60)
        self.rule(root)
        self.text(root, num("SP", 800) + rgb("FC", 90, 90, 90)
                  + "Close this window to end the demo. F2 opens the second window again.", name="footer")

    def status_text(self):
        return "Requests: %d   keep-alives: %d   progress: %d of %d" % (
            self.requests, self.keep_alives, self.progress, PROGRESS_TOTAL)

    # --- the second window --------------------------------------------------------------------------
    # --- popup windows ------------------------------------------------------------------------------
    def titled_root(self, window, name, heading, gap=10):
        """The root box of a window with its heading in large bold type."""
        root = self.box("NVBox", window, "", num("LbA", 12) + num("LSA", gap), name, in_window=True)
        self.text(root, num("SP", 1200) + S + "SB" + heading)
        return root

    def open_popup(self, win_id, title):
        """Queues a popup over the current window, or with as_task a task
        window shown in the main window's task area; it becomes the current
        window."""
        ident = self.windows.new()
        if self.as_task:
            container = self.named["tasks"]
            self.out.append(command("NTaskWin.new", ident, sWinID=win_id, opParentNWin=self.main, lFlags=0,
                                    sFlags=""))
            self.out.append(command("NTaskContainer.SetTask", container, opCurNTaskWin=ident, cpLabel=title))
            self.out.append(command("NTaskContainer.SetSwitchTask", container, opCurNTaskWin=ident))
            self.tasks.append(ident)
            self.parents[ident] = self.main
        else:
            self.out.append(command("NPopupWin.new", ident, sWinID=win_id, opParentNWin=self.current,
                                    sTitle=title, lFlags=POPUP_FLAGS, iWidth=0, iHeight=0, sFlags=""))
            self.parents[ident] = self.current
        self.current = ident
        return ident

    def open_today(self):
        """The task of the day's figures."""
        if self.today:
            return
        window = self.today = self.open_popup("today", "Today")
        root = self.box("NVBox", window, "", num("LbA", 8) + num("LSA", 4), "_today_root", in_window=True)
        self.text(root, num("SP", 1100) + S + "SBToday")
        grid = self.box("NHGrid", root, "", num("LSX", 16) + num("LSY", 2), "_today_grid", grid=2)
        for label, value in (("Orders taken", "1,284"), ("Orders shipped", "1,190"), ("Open orders", "94"),
                             ("Takings", "48,210.75")):
            self.text(grid, label)
            self.text(grid, value, S + "LR")
        self.out.append(command("NApp.LayoutWindows"))

    def switch_task(self, window):
        self.out.append(command("NTaskContainer.SetSwitchTask", self.named["tasks"], opCurNTaskWin=window))
        self.current = window

    def close_popups_over(self, window):
        for popup in [p for p, parent in self.parents.items() if parent == window]:
            self.close_window(popup)

    def close_window(self, window):
        """Deletes a popup with its items, the popups opened over it first;
        its parent becomes the current window again."""
        self.close_popups_over(window)
        for ident in self.children.pop(window, []):
            self.out.append(command("NItem.delete", ident))
            self.forget_item(ident)
        self.out.append(command("NWin.delete", window))
        self.windows.free(window)
        parent = self.parents.pop(window)
        for ident in self.tab_order.pop(window, []):
            del self.entries[ident]
            self.unfocusable.discard(ident)
        self.focus.pop(window, None)
        if self.current == window:
            self.current = parent
        if window in self.tasks:
            # The task area shows the task opened last of those left.
            self.tasks.remove(window)
            if self.tasks:
                self.switch_task(self.tasks[-1])
        if window == self.second:
            self.second = None
        elif window == self.alert:
            self.alert = None
        elif self.form and window == self.form.window:
            self.form = None
        elif self.edits and window == self.edits.window:
            self.edits = None
        elif self.edits and window == self.edits.picker:
            self.edits.picker = None
        elif self.orders and window == self.orders.window:
            self.orders = None
        elif self.orders and window == self.orders.detail:
            self.orders.detail = None
        elif window == self.today:
            self.today = None
        elif self.views and window == self.views.window:
            for tab_window in self.views.tab_windows:
                self.out.append(command("NWin.delete", tab_window))
                self.windows.free(tab_window)
                for ident in self.tab_order.pop(tab_window, []):
                    del self.entries[ident]
                for ident in self.children.pop(tab_window, []):
                    self.forget_item(ident)
            self.views = None

    # --- the second window --------------------------------------------------------------------------
    def open_second(self):
        if self.second:
            return
        self.second_opened += 1
        self.second = self.open_popup("second", "Second window")
        root = self.box("NVBox", self.second, "", num("LbA", 12) + num("LSA", 8), "_second_root", in_window=True)
        row = self.box("NHBox", root, "", num("LSA", 12), "_second_row")
        self.picture(row, "logo", S + "LCY", width=64)
        words = self.box("NVBox", row, "", num("LSA", 4), "_second_words")
        self.text(words, num("SP", 1200) + S + "SBA second window")
        self.text(words, "Opened by the server (time %d)." % self.second_opened)
        self.text(words, "Its close box or Escape asks the server, which deletes it.")
        self.rule(root)
        self.text(root, num("SP", 800) + rgb("FC", 90, 90, 90) + "Opened at " + time.strftime("%H:%M:%S"))
        self.out.append(command("NApp.LayoutWindows"))

    # --- the form ------------------------------------------------------------------------------------
    def open_form(self):
        """The form window: buttons in every look, buttons that change the
        window, check boxes, and a status box that logs what the user does."""
        if self.form:
            return
        window = self.open_popup("form", "Form")
        form = self.form = FormState(window)
        ids = form.ids
        root = self.titled_root(window, "_form_root", "Buttons, check boxes and a status box")
        row = self.box("NHBox", root, "", num("LSA", 12), "_form_row")

        looks = self.box("NHGrid", self.framed(row, "Looks"), "", num("LSA", 6), "_looks", grid=3)
        latch = "Latching: stays down until Day, Week or Month is pressed"
        for name, text, lflags, status, more in (
                ("push", "Push", 0, "A plain push button: it counts its presses", {}),
                ("radio", "Radio look", RADIO_LOOK, "A push button drawn as a radio button", {}),
                ("check", "Check look", CHECK_LOOK, "A push button drawn as a check box", {}),
                ("picture", PICTURES["logo"], PICTURE_BUTTON, "A picture button: its text is the picture",
                 {"label": "Picture"}),
                ("image", "Image 1", 0, "A picture beside the text: each press shows the next one",
                 {"label": "Image", "width": 96, "image": BUTTON_IMAGES[0]}),
                ("multi", "Multi-line\rbutton", MULTI_LINE, "A text of two lines", {"label": "Multi-line button"}),
                ("day", "Day", LATCHING, latch, {}),
                ("week", "Week", LATCHING, latch, {}),
                ("month", "Month", LATCHING, latch, {}),
                ("link", "Open the README", LINK_LOOK | OPEN_HTTP, "A link: opens demo/README.md, then tells "
                 "the server", {"http": README_URL}),
                ("flat", "Flat", FLAT_LOOK, "A flat button with a thin black frame", {})):
            ids[name] = self.button(window, looks, name, text, lflags, status, **more)

        actions = self.box("NVBox", self.framed(row, "Actions"), "", num("LSA", 6), "_actions")
        for name, text, status in (
                ("hide", "Hide the picture", "Hides the picture button, or shows it again"),
                ("disable", "Disable Push", "Disables the Push button, or enables it again"),
                ("error", "Mark Push in error", "Marks the Push button in error, or clears the mark"),
                ("alert", "Show an alert", "Opens an alert window: OK, its close box or Escape closes it")):
            ids[name] = self.button(window, actions, name, text, 0, status)

        boxes = self.framed(row, "Check boxes")
        for name, text, checked, status in (
                ("newsletter", "Newsletter", True, "Created checked"),
                ("remember", "Remember me", False, "Created unchecked"),
                ("locked", "Read-only", True, "Read-only: the server made it so")):
            ids[name] = self.checkbox(window, boxes, name, text, checked, status)
            form.checked[ids[name]] = form.created[ids[name]] = checked
        self.out.append(command("NCheckbox.SetReadonly", ids["locked"], bReadonly=True))
        self.focusable(ids["locked"], False)
        ids["reset"] = self.button(window, boxes, "reset", "Reset the boxes", 0,
                                   "Shows the check boxes as they were created")

        ids["log"] = self.entry("NStatusBox", window, self.framed(root, "What happened"), "log", "the status box",
                                "One line for each thing done in this window", sFlags=num("LX", 1),
                                sStatus="One line for each thing done in this window", iWidth=520, iHeight=120)
        bottom = self.box("NHBox", root, "", num("LSA", 12), "_form_bottom")
        self.text(bottom, num("SP", 800) + rgb("FC", 90, 90, 90) + "Tab, Shift-Tab and Enter: the server picks the "
                  "next entry. F1: help on the entry. Escape or Close: closes this window.", num("LX", 1) + S + "LCY")
        ids["close"] = self.button(window, bottom, "close", "Close", CLOSE_ACTION, "Closes this window", width=80)

        self.hold(ids["day"])
        self.set_entry(window, self.tab_order[window][0])
        self.out.append(command("NApp.LayoutWindows"))

    # --- the edit fields ------------------------------------------------------------------------------
    def edit(self, window, grid, name, prompt, data_type, status, lflags=0, chars=0, digits=0, decimals=0,
             data="", null=False, width=0):
        """A prompt and an edit field in a grid of two columns."""
        prompt_id = self.text(grid, prompt, S + "LCY")
        ident = self.entry("NEdit", window, grid, name, prompt, status, cDataType=str(data_type), iWidth=width,
                           iChars=chars, iDigits=digits, iDecs=decimals, sEditData=data, bNull=null,
                           lFlags=lflags, sStatus=status, sToolTip="", sPromptOverride="", sFlags="",
                           sReadOnlyLookup="", iKeyboard=0, opNText=prompt_id, spPrompt="NULL")
        self.edits.ids[name] = ident
        self.edits.values[ident] = data
        if lflags & READ_ONLY:
            self.focusable(ident, False)
        return ident

    def open_edits(self):
        """A window of edit fields: the seven data types, a drop-down list, a
        customer look-up that opens a popup, and a date with its calendar."""
        if self.edits:
            return
        window = self.open_popup("edits", "Edit fields")
        self.edits = EditsState(window)
        root = self.titled_root(window, "_edits_root", "Edit fields")
        grid = self.box("NHGrid", root, "", num("LSX", 10) + num("LSY", 6), "_edits_grid", grid=2)
        self.edit(window, grid, "name", "Name (text):", 1, "Up to 20 characters", chars=20, data="Smith")
        self.edit(window, grid, "code", "Code (fixed, capitals):", 2, "Six characters, typed as capitals",
                  UPPER_CASE, chars=6)
        self.edit(window, grid, "qty", "Quantity (integer):", 3, "Whole numbers only", digits=5, data="12")
        self.edit(window, grid, "price", "Price (2 decimals, signed):", 4, "A price; may be negative", NEGATIVE,
                  digits=7, decimals=2, data="4.95")
        self.edit(window, grid, "total", "Total (64-bit, read-only):", 5, "Worked out by the server", READ_ONLY,
                  digits=12, decimals=2, data="1234567.89")
        self.edit(window, grid, "rate", "Rate (double, 3 decimals):", 6, "A rate; 0 is no rate", ZERO_IS_NULL,
                  digits=5, decimals=3, data="0.125")
        self.edit(window, grid, "delivery", "Delivery (date):", 7, "Day/month/year: type the digits",
                  LOOKUP | ZERO_IS_NULL, null=True)
        self.edit(window, grid, "colour", "Colour (drop-down):", 1, "Colour (R|Red,G|Green,B|Blue)", DROP_DOWN,
                  chars=1, data="g")
        self.edit(window, grid, "customer", "Customer (look-up):", 1, "Customer code: the button lists them",
                  LOOKUP | UPPER_CASE, chars=8)
        self.edit(window, grid, "notes", "Notes (3 lines):", 1, "Enter starts a new line", chars=-2, digits=3,
                  width=260)
        self.edits.ids["_last"] = self.text(root, num("SP", 800) + rgb("FC", 90, 90, 90)
                                            + "Each field reports its value when it is left.", name="_edits_last")
        close = self.button(window, root, "close", "Close", CLOSE_ACTION, "Closes this window", width=80)
        self.edits.ids["close"] = close
        self.set_entry(window, self.edits.ids["name"])
        self.out.append(command("NApp.LayoutWindows"))

    def open_views(self):
        """Tabs whose first tab window the server lets the user leave only
        once its check box is set, a tree with pictures and a search, and a
        calendar whose bold days the server gives month by month."""
        if self.views:
            return
        window = self.open_popup("views", "Tabs, trees and a calendar")
        views = self.views = ViewsState(window)
        ids = views.ids
        root = self.titled_root(window, "_views_root", "Tabs, a tree and a calendar")
        row = self.box("NHBox", root, "", num("LSA", 12), "_views_row")
        ids["tabs"] = self.entry("NTab", window, row, "tabs", "the tabs", "The first tab asks to be checked",
                                 iWidth=300, iHeight=180, lFlags=0, sStatus="The first tab asks to be checked",
                                 sFlags="")
        for pos, (label, name) in enumerate((("Orders", "orders"), ("Notes", "notes"))):
            self.out.append(command("NTab.AddItem", ids["tabs"], sLabel=label, iPos=pos))
            tab_window = self.windows.new()
            self.out.append(command("NTabWin.new", tab_window, sWinID=name, opParentNWin=window, lFlags=0,
                                    sFlags=""))
            views.tab_windows.append(tab_window)
            inside = self.box("NVBox", tab_window, "", num("LbA", 8) + num("LSA", 6), "_tab_" + name,
                              in_window=True)
            if name == "orders":
                self.text(inside, "Check the box to leave this tab:")
                ids["done"] = self.checkbox(tab_window, inside, "done", "Orders checked", False,
                                            "The server lets you leave the tab once this is set")
            else:
                self.text(inside, "Notes of the second tab.")
                self.out.append(command("NWin.Hide", tab_window))
        self.out.append(command("NTab.SelectItem", ids["tabs"], sLabel="Orders", iPos=0))
        self.out.append(command("NTab.SetCurrentTabWin", ids["tabs"], opNTabWin=views.tab_windows[0]))

        tree_box = self.box("NVBox", row, "", num("LSA", 6), "_tree_box")
        ids["tree"] = tree = self.entry("NTreeView", window, tree_box, "tree", "the tree", "Pick a leaf",
                                        iWidth=220, iHeight=180, lFlags=0x4, sStatus="Pick a leaf", sFlags="")
        for key in ("caption", "palette"):
            self.out.append(command("NTreeView.AddImage", tree, sImage=PICTURES[key]))
        self.out.append(command("NTreeView.CreateImages", tree, iExtraSpace=2, iExtraImages=0))
        for parent, leaf, flags, text in ((0, 1, 1, "{0}Customers"), (1, 11, 0, "Abbott & Sons"),
                                          (1, 12, 0, "Young Ltd"), (0, 2, 1, "{1}Suppliers"), (2, 21, 0, "Paper"),
                                          (21, 211, 0, "A paper subcontractor"), (0, 3, 0, "{0}Archive"),
                                          (3, 31, 0, "Old orders")):
            self.out.append(command("NTreeView.Add", tree, wParentID=parent, wLeafID=leaf, lFlags=flags,
                                    iID=leaf * 10, sTreeItem=text))
        search = self.box("NHBox", tree_box, "", num("LSA", 6), "_search")
        ids["search"] = self.entry("NEdit", window, search, "search", "the search", "Patterns: *contains|begins",
                                   cDataType="1", iWidth=120, iChars=40, iDigits=0, iDecs=0,
                                   sEditData=views.pattern, bNull=False, lFlags=0, sStatus="Patterns: "
                                   "*contains|begins", sToolTip="", sPromptOverride="", sFlags="",
                                   sReadOnlyLookup="", iKeyboard=0, opNText="NULL", spPrompt="NULL")
        ids["find"] = self.button(window, search, "find", "Find", 0, "Opens the leaves the patterns find")

        ids["calendar"] = self.entry("NCalendar", window, row, "calendar", "the calendar",
                                     "The 1st and the 15th are bold", iWidth=0, iHeight=0,
                                     lDate=day_number(datetime.date.today()),
                                     sStatus="The 1st and the 15th are bold", sFlags="")
        self.out.append(command("NCalendar.DisplayDayState", ids["calendar"]))
        ids["_last"] = self.text(root, num("SP", 800) + rgb("FC", 90, 90, 90) + "What you do here shows here.",
                                 name="_views_last")
        ids["close"] = self.button(window, root, "close", "Close", CLOSE_ACTION, "Closes this window", width=80)
        self.set_entry(window, ids["tabs"])
        self.out.append(command("NApp.LayoutWindows"))

    def views_note(self, line):
        self.out.append(command("NText.SetText", self.views.ids["_last"],
                                srText=num("SP", 800) + rgb("FC", 90, 90, 90) + line))

    def views_event(self, event):
        """The window of tabs, a tree and a calendar: True when the event was its."""
        views = self.views
        if not views or event.id not in views.ids.values():
            return False
        name, params, ids = event.name, event.params, views.ids
        if name == "NTab.AllowTabChange":
            self.out.append(command("NTab.AllowTabResponse", ids["tabs"], bAllowTab=views.done or views.tab != 0))
            if not views.done and views.tab == 0:
                self.views_note("Check the box before you leave the Orders tab.")
        elif name == "NTab.SelectChanged":
            pos = int(params.get("iPos", "0"))
            if 0 <= pos < len(views.tab_windows) and pos != views.tab:
                self.out.append(command("NWin.Hide", views.tab_windows[views.tab]))
                views.tab = pos
                self.out.append(command("NWin.Show", views.tab_windows[pos], bCheckLayout=True))
                self.out.append(command("NTab.SetCurrentTabWin", ids["tabs"], opNTabWin=views.tab_windows[pos]))
                self.out.append(command("NTab.SelectItem", ids["tabs"], sLabel=("Orders", "Notes")[pos], iPos=pos))
        elif name in ("NCheckbox.Checked", "NCheckbox.Unchecked"):
            views.done = name == "NCheckbox.Checked"
        elif name == "NCalendar.SetDayState":
            start = datetime_of(int(params.get("lDayStart", "0")))
            months = max(0, min(12, int(params.get("iMonths", "0"))))
            states = {"oState%d" % i: (1 << 0) | (1 << 14) for i in range(months)}
            self.out.append(command("NCalendar.SetDayState", ids["calendar"], iMonths=months, **states))
            if start:
                self.views_note("Bold days sent for %d months from %s." % (months, start.isoformat()))
        elif name == "NCalendar.SetDate":
            day = datetime_of(int(params.get("lDate", "0")))
            self.views_note("Date %s%s." % (day.isoformat() if day else "none",
                                            " chosen" if params.get("bSelected") == "1" else ""))
        elif name in ("NTreeView.Selected", "NTreeView.SendHLight"):
            self.views_note("%s leaf %s." % ("Chose" if name == "NTreeView.Selected" else "On",
                                            params.get("wLeafID", "")))
        elif name == "NEdit.SetNEditData":
            views.pattern = params.get("sEditData", "").strip()
        else:
            return False
        return True

    def find_leaves(self):
        views = self.views
        self.out.append(command("NTreeView.ExpandAllName", views.ids["tree"], sName=views.pattern, sIgnore=""))
        self.views_note("Opened the leaves that %r finds." % views.pattern)

    def open_picker(self):
        """The customer look-up: a popup with a button per customer."""
        edits = self.edits
        if edits.picker:
            return
        window = edits.picker = self.open_popup("customers", "Customers")
        root = self.box("NVBox", window, "", num("LbA", 12) + num("LSA", 6), "_picker_root", in_window=True)
        self.text(root, "Pick a customer:")
        for code, name in CUSTOMERS:
            ident = self.button(window, root, "_pick_" + code, code + "  " + name, 0, "Takes this customer",
                                flags=num("LX", 1))
            edits.choices[ident] = code
        self.set_entry(window, self.tab_order[window][0])
        self.out.append(command("NApp.LayoutWindows"))

    def pick_customer(self, code):
        edits = self.edits
        field = edits.ids["customer"]
        self.close_window(edits.picker)
        if code:
            edits.values[field] = code
            self.out.append(command("NEdit.DisplayChangedData", field, bNull=False, sEditData=code))
        self.set_entry(edits.window, field)

    def edit_data(self, ident, params):
        """A field reported its value."""
        edits = self.edits
        if not edits or ident not in edits.values:
            return
        value = params.get("sEditData", "")
        edits.values[ident] = value
        label = self.entries[ident].label.rstrip(":")
        shown = "(null)" if params.get("bNull") == "1" else repr(value.rstrip())
        self.out.append(command("NText.SetText", edits.ids["_last"], srText=num("SP", 800) + rgb("FC", 90, 90, 90)
                                + "%s = %s%s" % (label, shown, "" if params.get("bDataChanged") == "1"
                                                 else " (unchanged)")))

    # --- the list of orders -----------------------------------------------------------------------------
    def open_orders(self):
        """A window with a list view of a million orders: the client asks for
        the rows it shows; sorting, a link and a button column, check boxes,
        dragging, and a double click that opens the order."""
        if self.orders:
            return
        window = self.open_popup("orderlist", "Orders")
        orders = self.orders = OrdersState(window)
        root = self.titled_root(window, "_orders_root", "%s orders" % format(ORDER_COUNT, ","), gap=8)
        self.text(root, num("SP", 800) + rgb("FC", 90, 90, 90) + "Click a heading to sort, a customer to follow the "
                  "link, Open for the order's button; double-click or Enter opens it; drag rows to move them.")
        orders.ids["list"] = self.entry("NListView", window, root, "orders", "Orders", "The orders",
                                        opDropDown="NULL", iWidth=640, iHeight=16,
                                        lFlags=LIST_SELECTION_EVENTS | LIST_DRAG | LIST_HEIGHT_IN_LINES
                                        | LIST_CHECKS_IN_LAST_COLUMN,
                                        sFlags="", sStatus="The orders", sToolTip="", sPromptOverride="",
                                        spPrompt="NULL", sColumns="|".join(ORDER_COLUMNS), iRowLines=1, iRowPad=0)
        orders.ids["last"] = self.text(root, num("SP", 800) + rgb("FC", 90, 90, 90) + "No row selected.",
                                       name="_orders_last")
        self.button(window, root, "close", "Close", CLOSE_ACTION, "Closes this window", width=80)
        self.fill_orders(0)
        self.set_entry(window, orders.ids["list"])
        self.out.append(command("NApp.LayoutWindows"))

    def fill_orders(self, select):
        self.out.append(command("NListView.FillRows", self.orders.ids["list"], iRows=ORDER_COUNT,
                                iInitialSelect=select, bForceQuery=False, bCheckButtons=False))

    def orders_said(self, line):
        self.out.append(command("NText.SetText", self.orders.ids["last"],
                                srText=num("SP", 800) + rgb("FC", 90, 90, 90) + line))

    def open_order(self, row):
        """The popup of one order."""
        orders = self.orders
        if orders.detail or not 0 <= row < ORDER_COUNT:
            return
        texts = orders.texts(row)
        window = orders.detail = self.open_popup("order", "Order " + texts[0])
        root = self.titled_root(window, "_order_root", "Order " + texts[0], gap=6)
        grid = self.box("NHGrid", root, "", num("LSX", 10) + num("LSY", 4), "_order_grid", grid=2)
        for label, value in (("Customer", texts[1]), ("Date", texts[2]), ("Amount", texts[3]),
                             ("Done", "yes" if texts[5] == "Y" else "no"), ("Row", "%d" % row)):
            self.text(grid, S + "SB" + label)
            self.text(grid, value, S + "LR" if label == "Amount" else "")
        ok = self.button(window, root, "ok", "OK", CLOSE_ACTION, "Closes the order", width=80, flags=S + "LCX")
        self.set_entry(window, ok)
        self.out.append(command("NApp.LayoutWindows"))

    def orders_event(self, event):
        """An event of the list of orders."""
        orders = self.orders
        params = event.params

        def number(name, default=-1):
            try:
                return int(params.get(name, default))
            except ValueError:
                return default

        name = event.name
        if name == "NListView.GetData":
            row = number("iRow")
            first, last = number("iHintFrom"), number("iHintTo")
            if not first <= row <= last:
                first, last = row, row + 19
            room = max(1, min(number("iMaxCache", 0) or MAX_ROWS_PER_ANSWER, MAX_ROWS_PER_ANSWER))
            first, last = max(0, first), min(ORDER_COUNT - 1, last, max(first, 0) + room - 1)
            self.out.append(rows_answer(event.id, ORDER_COUNT, [(r, orders.texts(r)) for r in range(first, last + 1)]))
        elif name == "NListView.SetSortOptions":
            orders.sort(number("iSortColumn", 0), params.get("bAssending") == "1")
            self.fill_orders(0)
            self.orders_said("Sorted by %s, %s." % (ORDER_COLUMNS[orders.sort_column].split("[")[0],
                                                    "ascending" if orders.ascending else "descending"))
        elif name == "NListView.ListMessage":
            row, message = number("iRow"), params.get("uiMsg")
            if not 0 <= row < ORDER_COUNT:
                return
            if message == ROW_SELECTED:
                self.orders_said("Row %d: order %s." % (row, orders.texts(row)[0]))
            elif message == ROW_ACTIVATED:
                self.open_order(row)
            elif message == ROW_CHECK_TOGGLED:
                orders.checked.symmetric_difference_update({orders.order[row]})
                self.out.append(command("NListView.UpdateRow", event.id, iRow=row))
        elif name == "NListView.Hyperlink":
            row = number("iRow")
            if 0 <= row < ORDER_COUNT:
                self.orders_said("%s of order %s (a link)." % (orders.texts(row)[1], orders.texts(row)[0]))
        elif name == "NListView.Button":
            self.orders_said("Button: %s." % params.get("sButton", ""))
        elif name == "NListView.Move":
            row, to_row = number("iRowSelected"), number("iToRow")
            if 0 <= row < ORDER_COUNT and 0 <= to_row <= ORDER_COUNT and to_row not in (row, row + 1):
                moved = orders.move(row, to_row)
                self.out.append(command("NListView.EmptyCache", event.id, bRedraw=True))
                self.out.append(command("NListView.SelectRow", event.id, bNotifySent=True, iRow=moved))
                self.orders_said("Order %s moved to row %d." % (orders.texts(moved)[0], moved))

    # --- the report -----------------------------------------------------------------------------------
    def print_report(self, device, ending, preview=False):
        """A report of two pages through a print window of its own: the
        items of a page are made in the window, printed as one page, and
        deleted before the next page's; the window then ends as asked. A
        preview comes back to the client as a document to open."""
        ident = self.windows.new()
        self.out.append(command("NPrintWin.new", ident, iPointSize=10, lPrintFlags=0, sLockName="",
                                sDeviceName="", sPrinter="", sDevice=device))
        self.out.append(command("NPrintWin.Open", ident, opOwnerWin=self.main))
        pages = [self.report_first_page, self.report_second_page]
        for number, page in enumerate(pages, 1):
            root = self.box("NVBox", ident, "", num("LbA", 40) + num("LSA", 20), "_report_%d" % number,
                            in_window=True)
            page(root)
            self.text(root, num("SP", 800) + rgb("FC", 90, 90, 90) + "ZIL demo report, page %d of %d" % (
                number, len(pages)))
            self.out.append(command("NPrintWin.Print", ident))
            self.out.append(command("NItem.delete", root))
            self.forget_item(root)
            self.children[ident].remove(root)
        if ending == "NPrintWin.SaveAs":
            self.out.append(command(ending, ident, sName="report.pdf"))
        elif ending == "NPrintWin.Email":
            self.out.append(command(ending, ident, sName="report.pdf", sTo="", sSubject="ZIL demo report",
                                    sMessage="The report is attached.\rThe ZIL demo"))
        else:
            self.out.append(command(ending, ident))
        # The window has done its work; what the client says of it comes after.
        self.out.append(command("NWin.delete", ident))
        self.windows.free(ident)
        self.children.pop(ident, None)
        self.reports[ident] = "preview" if preview else ending

    def report_first_page(self, root):
        self.text(root, num("SP", 2000) + S + "SBOrders this month")
        row = self.box("NHBox", root, "", num("LSA", 20), "_report_head")
        self.picture(row, "logo", S + "LCY", width=96)
        # In UTF-8, as a server may send its texts: the euro sign has no Latin-1 byte.
        self.text(row, "A report the server made from items, as it makes windows. Prices in \u20ac; a caf\u00e9 "
                  "among the customers.".encode("utf-8"), S + "LCY")
        paragraph = ("The client draws the items of a print window onto the page: texts wrap to the width of "
                     "the page, pictures keep their size in inches, rules are drawn as lines. ")
        for _ in range(6):
            self.text(root, paragraph * 3, lflags=0x10)

    def report_second_page(self, root):
        self.text(root, num("SP", 1600) + S + "SBThe ten largest orders")
        table = self.box("NHGrid", root, "", num("LSX", 30) + num("LSY", 6), "_report_table", lflags=0x100, grid=4)
        for heading, right in (("Order", False), ("Customer", False), ("Date", False), ("Amount", True)):
            self.text(table, S + "SB" + heading, S + "LR" if right else "")
        keys = sorted(range(2000), key=lambda key: -((key * 7919) % 10_000_000))[:10]
        for key in keys:
            texts = order_texts(key, False)
            for column, value in enumerate(texts[:4]):
                self.text(table, value, S + "LR" if column == 3 else "")
        self.rule(root)
        total = sum((key * 7919) % 10_000_000 for key in keys)
        self.text(root, S + "LR" + S + "SBTotal: %d.%02d" % (total // 100, total % 100), width=600)

    def status(self, text):
        """A line in the first part of the main window's status bar."""
        self.out.append(command("NWin.StatusBarDisplay", self.main, iPart=0, sStatus=text))

    def report_ended(self, event):
        """What the client says of a report's print window: opened (or not),
        the PDF it sends on closing, whether a file was saved."""
        if event.id not in self.reports:
            return
        params = event.params
        if event.name == "NPrintWin.Open" and params.get("bInError") == "1":
            self.status("The report could not be opened")
        elif event.name == "NPrintWin.SaveAs":
            self.status("Report saved" if params.get("bSuccess") == "1" else "Report not saved")
        elif event.name == "NPrintWin.Email":
            self.status("The report is in a new e-mail" if params.get("bSuccess") == "1"
                        else "The report could not be mailed")
        elif event.name == "NPrintWin.Close" and "sDoc" in params:
            pdf = params["sDoc"].encode("latin-1")
            if self.reports[event.id] == "preview":
                self.out.append(command("static.NOpenDocumentReturnSuccess", sName="report.pdf", sData=pdf))
                self.status("Opening the report's preview")
                return
            if self.report_dir:
                self.last_report = os.path.join(self.report_dir, "report.pdf")
                with open(self.last_report, "wb") as f:
                    f.write(pdf)
            self.status("The server received the report: a PDF file of %d bytes" % len(pdf))

    # --- the desktop's dialogs and programs -------------------------------------------------------------
    def export_orders(self):
        rows = ["Order;Customer;Date;Amount"] + [";".join(order_texts(key, False)[:4]) for key in range(50)]
        self.out.append(command("static.NSaveAs_Save", lFlags=0, sData="\r\n".join(rows) + "\r\n",
                                sName="orders.csv", sFilterDesc="CSV files", sFilterPattern="*.csv",
                                opOwnerWin=self.main))

    def upload_file(self):
        self.out.append(command("static.NUpload_Open", lFlags=0, sFilterDesc="Text files|All files",
                                sFilterPattern="*.txt;*.csv|*", opOwnerWin=self.main))

    def open_document(self):
        self.out.append(command("static.NOpenDocumentReturnSuccess", sName="welcome.txt",
                                sData="Welcome to the ZIL demo.\r\nThis text came from the server.\r\n"))

    def add_appointment(self):
        self.out.append(command("static.NAppointment_Send", lDate=day_number(datetime.date.today()), lTime=1430,
                                lClient=1, sSubject="ZIL demo review", sBody="Made by the ZIL demo server."))

    def pick_colour(self):
        red, green, blue = self.status_colour or (0, 0, 0)
        self.out.append(command("static.NChooseColor", opNWin=self.main, iRed=red, iGreen=green, iBlue=blue,
                                lFlags=0))

    def desktop_answer(self, event):
        """What the client says of a service of the desktop."""
        params = event.params
        done = params.get("bSuccess") == "1"
        if event.name == "static.NSaveAs_Save":
            self.status("Orders saved as " + params.get("sSaveName", "") if done else "Orders not saved")
        elif event.name == "static.NUpload_Open":
            self.status("Received %s: %d bytes" % (params.get("sName", ""), len(params.get("sData", "")))
                        if done else "Nothing uploaded")
        elif event.name == "static.NOpenDocument_Open":
            self.status("Opened " + params.get("sName", "") if done else "The document could not be opened")
        elif event.name == "static.NAppointment_Send":
            self.status("Appointment added" if done else "No appointment: " + params.get("sError", ""))
        elif event.name == "static.NChooseColor" and done:
            # The status line takes the colour with its next text.
            self.status_colour = tuple(int(params.get(k, "0") or 0) for k in ("iRed", "iGreen", "iBlue"))

    def open_alert(self):
        if self.alert:
            return
        window = self.alert = self.open_popup("alert", "Alert")
        root = self.box("NVBox", window, "", num("LbA", 12) + num("LSA", 10), "_alert_root", in_window=True)
        row = self.box("NHBox", root, "", num("LSA", 10), "_alert_row")
        self.icon(row, ALERT_ICON)
        self.text(row, "The server made this window. OK, its close box or Escape closes it.", S + "LCY")
        ok = self.button(window, root, "ok", "OK", CLOSE_ACTION, "Closes the alert", width=80,
                         flags=num("LX", 1) + S + "LCX" + S + "LCY" + num("LbA", 5))
        self.set_entry(window, ok)
        self.out.append(command("NApp.LayoutWindows"))

    def log(self, line):
        """One line in the form's status box."""
        if self.form:
            self.out.append(command("NStatusBox.Add", self.form.ids["log"], cpData=line))

    def hold(self, ident):
        """Holds a latching button down and releases the one held before."""
        form = self.form
        if form.held:
            self.out.append(command("NButton.Up", form.held))
            self.focusable(form.held, True)
        if form.held == ident:
            # The client does not run the action of a held button; should a
            # press come all the same, it releases the button.
            form.held = None
            return
        self.out.append(command("NButton.Down", ident))
        self.focusable(ident, False)
        form.held = ident

    def relabel(self, ident, text):
        """New text for a button that names what its next press does."""
        self.entries[ident].label = text
        self.out.append(command("NButton.SetText", ident, srText=text))

    def focusable(self, ident, yes):
        if yes:
            self.unfocusable.discard(ident)
        else:
            self.unfocusable.add(ident)

    def menu_choice(self, number):
        """An entry of the menu bar was chosen."""
        opener = MENU_OPENERS.get(number)
        if number in REPORT_WAYS:
            self.print_report(*REPORT_WAYS[number])
        elif number in DESKTOP_CHOICES:
            getattr(self, DESKTOP_CHOICES[number])()
        elif number in MENU_TASKS:
            # A window shown as a task: made there when it is not open,
            # shown again when it is one of the tasks; an open popup stays.
            opener = MENU_TASKS[number]
            window = {"open_today": self.today, "open_form": self.form and self.form.window,
                      "open_orders": self.orders and self.orders.window,
                      "open_views": self.views and self.views.window}[opener]
            if window in self.tasks:
                self.switch_task(window)
            elif not window:
                self.as_task = True
                getattr(self, opener)()
                self.as_task = False
        elif opener:
            self.log("Menu: " + opener.replace("_", " "))
            getattr(self, opener)()
        elif number == 109:
            self.close_popups_over(self.main)
            self.out.append(command("NWin.Exit", self.main, iExitStatus=0))
            self.ended = True

    def press(self, ident):
        """A button with action 0 was pressed."""
        entry = self.entries.get(ident)
        if entry is None:
            return
        if entry.name == "open_form":
            self.open_form()
            return
        if entry.name == "open_edits":
            self.open_edits()
            return
        if entry.name == "open_orders":
            self.open_orders()
            return
        if entry.name == "open_views":
            self.open_views()
            return
        if self.views and entry.window == self.views.window and entry.name == "find":
            self.find_leaves()
            return
        if self.edits and self.edits.picker == entry.window:
            self.pick_customer(self.edits.choices.get(ident))
            return
        form = self.form
        if form is None or entry.window != form.window:
            return
        self.log("Pressed " + entry.label)
        ids = form.ids
        if entry.name == "push":
            form.pushes += 1
            self.out.append(command("NButton.SetText", ident, srText="Pushed %d time%s" % (
                form.pushes, "" if form.pushes == 1 else "s")))
        elif entry.name in ("day", "week", "month"):
            self.hold(ident)
        elif entry.name == "image":
            form.image = (form.image + 1) % len(BUTTON_IMAGES)
            key, width, height = BUTTON_IMAGES[form.image]
            self.out.append(command("NButton.SetTextImage", ident, iImageWidth=width, iImageHeight=height,
                                    srImageOverride=PICTURES[key], srText="Image %d" % (form.image + 1)))
        elif entry.name == "hide":
            hidden = form.picture_hidden = not form.picture_hidden
            self.out.append(command("NItem.Hide" if hidden else "NItem.Show", ids["picture"], bDoLayout=True))
            self.focusable(ids["picture"], not hidden)
            self.relabel(ident, "Show the picture" if hidden else "Hide the picture")
        elif entry.name == "disable":
            disabled = form.push_disabled = not form.push_disabled
            self.out.append(command("NEntry.SetDisabled", ids["push"], bDisabled=disabled))
            self.focusable(ids["push"], not disabled)
            self.relabel(ident, "Enable Push" if disabled else "Disable Push")
        elif entry.name == "error":
            in_error = form.push_in_error = not form.push_in_error
            self.out.append(command("NEntry.SetInError", ids["push"], bIsInError=in_error, bUserError=in_error))
            self.relabel(ident, "Clear the error" if in_error else "Mark Push in error")
        elif entry.name == "alert":
            self.open_alert()
        elif entry.name == "reset":
            for box, checked in form.created.items():
                if form.checked[box] != checked:
                    form.checked[box] = checked
                    self.out.append(command("NCheckbox.DisplayChangedData", box, sData="Y" if checked else "N"))

    def checked(self, ident, checked):
        if self.form and ident in self.form.checked:
            self.form.checked[ident] = checked
            self.log(("Checked " if checked else "Unchecked ") + self.entries[ident].label)

    def move_focus(self, backwards, how):
        """Tab, Shift-Tab, Enter: the next (or previous) entry of the current
        window that can take the focus, wrapping at the ends."""
        window = self.current
        order = self.tab_order.get(window, [])
        current = self.focus.get(window)
        i = order.index(current) if current in order else (0 if backwards else -1)
        for _ in order:
            i = (i + (-1 if backwards else 1)) % len(order)
            if order[i] not in self.unfocusable:
                self.set_entry(window, order[i])
                self.log("%s to %s" % (how, self.entries[order[i]].label))
                return

    def jump(self, ident):
        """The user clicked into an entry."""
        entry = self.entries.get(ident)
        if entry is None:
            return
        self.current = entry.window
        self.set_entry(entry.window, ident)
        self.log("Jump to " + entry.label)

    def forget_item(self, ident):
        self.items.free(ident)
        for child in self.children.pop(ident, []):
            self.forget_item(child)

    # --- events -------------------------------------------------------------------------------------
    def step(self):
        if self.progress >= PROGRESS_TOTAL:
            self.progress = 0
            self.out.append(command("NProgressBar.SetPos", self.named["bar"], iPos=0))
        self.progress += 1
        self.out.append(command("NProgressBar.Step", self.named["bar"]))

    # --- the tour ------------------------------------------------------------------------------------
    def next_tour_step(self):
        """For a client without a screen, the next step of the tour (one per
        deferred request): the server does what the keys and clicks of a user
        would have led to. After the last step the client is told to end; a
        step's pictures are taken while the client waits for the next request."""
        step = self.tour_step
        self.tour_step += 1
        if step == 0:    # a press of "Open the form"
            self.press(self.tab_order[self.main][0])
        elif step == 1:  # Space on Push, Tab, Tab, a click on Remember me
            ids = self.form.ids
            self.press(ids["push"])
            self.move_focus(False, "Tab")
            self.move_focus(False, "Tab")
            # The client checks the box itself and reports it; here the server shows it.
            self.out.append(command("NCheckbox.DisplayChangedData", ids["remember"], sData="Y"))
            self.checked(ids["remember"], True)
        elif step == 2:  # F2
            self.open_second()
        elif step == 3:  # Escape in the second window
            self.close_window(self.second)
        elif step == 4:  # a press of "Show an alert"
            self.press(self.form.ids["alert"])
        elif step == 5:  # OK on the alert, then a press of "Edit fields"
            self.close_window(self.alert)
            self.log("Closed the alert")
            self.open_edits()
        elif step == 6:  # the customer field's look-up button
            self.open_picker()
        elif step == 7:  # a press of the third customer
            self.press(next(i for i, code in self.edits.choices.items() if code == CUSTOMERS[2][0]))
        elif step == 8:  # a press of "Tabs and trees", then of "Find"
            self.open_views()
            self.find_leaves()
        elif step == 9:  # Tasks > The orders: the list of orders in the task area of the main window
            self.menu_choice(123)
        elif step == 10:  # a double click on the third row
            self.orders_event(Event("NListView.ListMessage", self.orders.ids["list"]).having(
                iRow="2", uiMsg=ROW_ACTIVATED))
        elif step == 11:  # Report > Send to the server
            self.menu_choice(133)
        else:
            self.out.append(command("NTerminate"))
            self.ended = True
            return
        self.out.append(command("NApp.MakeRequest", lWait=PROGRESS_WAIT))

    def exchange(self, events):
        """The commands that answer one document of events."""
        stepped = False
        if events:
            self.requests += 1
        for event in events:
            if self.ended:
                break
            name = event.name
            if self.views_event(event):
                continue
            if name == "NApp:Shutdown":
                self.ended = True
                return []
            if name == "NApp:KeepAlive":
                self.keep_alives += 1
            elif name == "NApp.Request":
                self.step()
                stepped = True
                if self.tour:
                    self.next_tour_step()
                elif self.progress >= PROGRESS_TOTAL:
                    self.animating = False
                    self.open_second()
                elif self.animating:
                    self.out.append(command("NApp.MakeRequest", lWait=PROGRESS_WAIT))
            elif name in ("NWin.WindowClose", "NWin.ExitWindow"):
                if event.id == self.main:
                    # The main window asks to close: the application ends. The
                    # client then sends "NApp:Shutdown" and closes the connection.
                    self.close_popups_over(self.main)
                    self.out.append(command("NWin.Exit", self.main, iExitStatus=0))
                    self.ended = True
                elif event.id in self.parents:
                    alert = event.id == self.alert
                    self.close_window(event.id)
                    if alert:
                        self.log("Closed the alert")
            elif name == "NWin.Assistance":
                self.open_second()
            elif name == "NWin.EventHandler":
                if event.params.get("uiMsg") == PRESSED:
                    self.press(event.params.get("opNItem", ""))
                elif event.params.get("uiMsg") == str(MENU_CHOICE) and event.id == self.main:
                    self.menu_choice(int(event.params.get("wParam1", "0") or 0))
            elif name.startswith("NPrintWin."):
                self.report_ended(event)
            elif name.startswith("static."):
                self.desktop_answer(event)
            elif name.startswith("NListView.") and self.orders and event.id == self.orders.ids["list"]:
                self.orders_event(event)
            elif name == "NEdit.SetNEditData":
                self.edit_data(event.id, event.params)
            elif name == "NEdit.LookupPressed":
                if self.edits and event.id == self.edits.ids.get("customer"):
                    self.open_picker()
            elif name in ("NCheckbox.Checked", "NCheckbox.Unchecked"):
                self.checked(event.id, name == "NCheckbox.Checked")
            elif name == "NApp.TabToNextNEntry":
                back = event.params.get("bDoPrev") == "1"
                self.move_focus(back, "Shift-Tab" if back else "Tab")
            elif name == "NApp.ProcessEnterKey":
                focused = self.entries.get(self.focus.get(self.current, ""))
                if focused and focused.window == self.alert and focused.name == "ok":
                    # Enter on the alert's OK closes it, as the button would.
                    self.close_window(self.alert)
                    self.log("Closed the alert")
                else:
                    back = event.params.get("bShift") == "1"
                    self.move_focus(back, "Shift-Enter" if back else "Enter")
            elif name == "NApp.JumpToNEntry":
                self.jump(event.params.get("opNEntry", ""))
            elif name == "NWin.SetEntry":
                # The client changed the entry itself.
                if event.params.get("opNEntry") in self.entries:
                    self.focus[event.id] = event.params["opNEntry"]
            elif name == "NWin.Help":
                entry = self.entries.get(event.params.get("opNEntry", ""))
                if entry:
                    self.log("F1 on %s: %s" % (entry.label, entry.status))
            elif name == "NWin.SendEcho":
                pass
        if not self.ended and not stepped and events:
            self.step()
        if not self.ended and events:
            self.out.append(command("NText.SetText", self.named["status"],
                                    srText=(rgb("FC", *self.status_colour) if self.status_colour else "")
                                    + self.status_text()))
        return self.take()


class DemoApplication:
    def __init__(self, zoom=0, log=None, form_at_start=False, tour=False, report_dir=None):
        self.zoom = zoom
        self.report_dir = report_dir
        self.form_at_start = form_at_start
        self.tour = tour
        self.sessions = {}
        self.lock = threading.Lock()
        self.log = log or (lambda line: None)

    def startup(self, app):
        client_id = "demo" + secrets.token_hex(6)
        session = DemoSession(client_id, app, self.zoom, self.form_at_start, self.tour)
        session.report_dir = self.report_dir
        with self.lock:
            self.sessions[client_id] = session
        self.log("startup of %s: client %s" % (app, client_id))
        return session.startup()

    def exchange(self, client_id, events):
        with self.lock:
            session = self.sessions.get(client_id)
        if session is None:
            self.log("events from unknown client %s ignored" % client_id)
            return []
        self.log("%s: %s" % (client_id, ", ".join(e.name + (" " + e.id if e.id else "") for e in events) or "no events"))
        with self.lock:  # one exchange at a time, even when a reconnection overlaps
            answer = session.exchange(events)
            if session.ended:
                self.sessions.pop(client_id, None)
        if session.ended:
            self.log("%s: session ended" % client_id)
        return answer


# --- HTTP ------------------------------------------------------------------------------------------

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "zil-demo/1.0"
    timeout = 600  # an idle kept-alive connection is closed after ten minutes

    def setup(self):
        # A TLS server also serves a client that connects without TLS: the
        # first byte of a TLS connection is the handshake record type 0x16.
        context = self.server.context
        if context is not None:
            self.request.settimeout(self.timeout)
            if self.request.recv(1, socket.MSG_PEEK) == b"\x16":
                self.request = context.wrap_socket(self.request, server_side=True)
        super().setup()

    def finish(self):
        try:
            super().finish()
        finally:
            self.request.close()

    def do_GET(self):
        self.answer(b"")

    def do_PUT(self):
        length = int(self.headers.get("Content-Length") or 0)
        self.answer(self.rfile.read(length) if length > 0 else b"")

    def answer(self, body):
        app = self.server.application
        parts = self.path.split("?")[0].strip("/").split("/")
        if len(parts) != 2 or parts[1].lower() not in ("startup.xml", "commands.xml"):
            self.send(404, b"")
            return
        events = []
        if body:
            try:
                events = parse_events(zlib.decompress(body))
            except zlib.error:
                app.log("%s: a body that does not inflate" % self.path)
        if not cookie_matches(self.headers.get("x-cookie"), parts[0]):
            app.log("%s: x-cookie %r does not match" % (self.path, self.headers.get("x-cookie")))
        if parts[1].lower() == "startup.xml":
            commands = app.startup(parts[0])
        else:
            if self.headers.get("x-reconnect"):
                app.log("%s: repeated after reconnecting" % parts[0])
            commands = app.exchange(parts[0], events)
        doc = document(commands)
        self.send(200, zlib.compress(doc) if doc else b"")

    def send(self, status, body):
        self.send_response(status)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "Keep-Alive")
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, format, *args):
        pass


class DemoServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, application, context):
        self.application = application
        self.context = context
        super().__init__(address, Handler)

    def handle_error(self, request, client_address):
        error = sys.exc_info()[1]
        if not isinstance(error, (ConnectionError, ssl.SSLError, TimeoutError, socket.timeout)):
            self.application.log("connection ended by %s: %s" % (type(error).__name__, error))


def ensure_certificate(state):
    """The self-signed certificate of the TLS server, made on the first run."""
    cert = os.path.join(state, "server.pem")
    key = os.path.join(state, "server.key")
    if os.path.exists(cert) and os.path.exists(key):
        return cert, key
    os.makedirs(state, mode=0o700, exist_ok=True)
    try:
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                        "-days", "825", "-subj", "/O=ZIL demo/CN=localhost",
                        "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=120)
    except FileNotFoundError:
        sys.exit("demo server: the openssl command is needed for TLS (or run with --plain)")
    except subprocess.CalledProcessError as error:
        sys.exit("demo server: openssl could not make the certificate:\n" + error.stderr.decode(errors="replace"))
    os.chmod(key, 0o600)
    return cert, key


def main():
    parser = argparse.ArgumentParser(description="The demo application server for the desktop client.")
    parser.add_argument("--host", default="127.0.0.1", help="address to listen on (default 127.0.0.1)")
    parser.add_argument("--port", type=int, default=0, help="port (default: a free one)")
    parser.add_argument("--plain", action="store_true", help="HTTP without TLS")
    parser.add_argument("--state", default=os.path.join(HERE, ".state"),
                        help="directory of the certificate (default demo/.state)")
    parser.add_argument("--zoom", type=int, default=0, help="interface zoom in percent (SetFonts; 0 = none)")
    parser.add_argument("--form", action="store_true", help="open the form window at start-up")
    parser.add_argument("--tour", action="store_true",
                        help="take the client through the windows, then end it (for a client without a screen)")
    parser.add_argument("--reports", metavar="DIR",
                        help="keep the reports clients send as DIR/report.pdf (default: not kept)")
    parser.add_argument("--quiet", action="store_true", help="no log lines")
    args = parser.parse_args()

    def log(line):
        if not args.quiet:
            sys.stderr.write("demo server: %s\n" % line)
            sys.stderr.flush()

    context = None
    if not args.plain:
        cert, key = ensure_certificate(args.state)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
    server = DemoServer((args.host, args.port), DemoApplication(args.zoom, log, args.form, args.tour, args.reports), context)
    host, port = server.server_address[:2]
    print("URL %s://%s:%d" % ("http" if args.plain else "https", host, port), flush=True)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    try:
        server.serve_forever(poll_interval=0.5)
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()


if __name__ == "__main__":
    main()
