#!/usr/bin/env python3
"""Tests of the demo application server: its documents are command documents
that the client's own parser reads (checked with `zil-tool xml`), pictures
travel unchanged, the application answers events as the client expects, and
the server speaks HTTP/1.1 with keep-alive, over TLS and without.

usage: test_server.py [path of zil-tool]   (default: build/zil-tool)
"""
import http.client
import os
import re
import shutil
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import server  # noqa: E402

ZIL_TOOL = os.path.join(HERE, "..", "build", "zil-tool")


def missing(what):
    """Leaves a test class whose peer program is missing: a skip, or a
    failure naming it when peers are required (ZIL_REQUIRE_PEERS=1)."""
    if os.environ.get("ZIL_REQUIRE_PEERS") == "1":
        raise AssertionError("missing: %s (ZIL_REQUIRE_PEERS=1)" % what)
    raise unittest.SkipTest("missing: " + what)


def client_reading(doc):
    """The document as the client's parser reads it and its writer writes it
    back, or None when the parser refuses it."""
    result = subprocess.run([ZIL_TOOL, "xml", "-"], input=doc, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            timeout=60)
    if result.returncode != 0:
        raise AssertionError("the client's parser refuses the document: " + result.stderr.decode(errors="replace"))
    return result.stdout.decode("latin-1")


def written_values(text, name):
    """The texts of every element `name` in the writer's output (which escapes
    the five XML entities and nothing else)."""
    values = re.findall(r"<%s>(.*?)</%s>" % (name, name), text, re.S)
    entities = {"&lt;": "<", "&gt;": ">", "&quot;": '"', "&apos;": "'", "&amp;": "&"}
    return [re.sub(r"&(lt|gt|quot|apos|amp);", lambda m: entities[m.group(0)], v).encode("latin-1") for v in values]


def event_doc(*events):
    """An event document as the client writes it: (name, id, {param: value})."""
    lines = ['<?xml version="1.0" encoding="UTF-8"?>', "<commands>"]
    for name, ident, params in events:
        attribute = ' id="%s"' % ident if ident else ""
        if not params:
            lines.append(" <%s%s />" % (name, attribute))
            continue
        lines.append(" <%s%s>" % (name, attribute))
        lines += ["  <%s>%s</%s>" % (k, v, k) for k, v in params.items()]
        lines.append(" </%s>" % name)
    lines.append("</commands>")
    return ("\n".join(lines) + "\n").encode("latin-1")


def names(commands):
    return [re.match(rb"<([^ />]+)", c).group(1).decode() for c in commands]


def parsed(commands):
    """Commands read back as events: name, id and parameters."""
    return server.parse_events(server.document(commands))


def press(session, button):
    """The event of a button with action 0."""
    window = session.entries[button].window
    return ("NWin.EventHandler", window, {"opNItem": button, "uiMsg": "16", "wParam1": "0", "wParam2": "0"})


def open_window(test, opener_name):
    """Starts a session for a test and presses a button of the main window:
    sets test.app, test.session, test.send (events in, commands read back),
    test.raw (events in, the answer's bytes) and test.built (what the press
    made)."""
    test.app = server.DemoApplication()
    startup = test.app.startup("demo")
    client = re.search(rb"<sClientID>(\w+)</sClientID>", startup[0]).group(1).decode()
    test.session = test.app.sessions[client]
    test.raw = lambda *events: b"".join(test.app.exchange(client, server.parse_events(event_doc(*events))))
    test.send = lambda *events: parsed(test.app.exchange(client, server.parse_events(event_doc(*events))))
    opener = next(i for i in test.session.tab_order[test.session.main]
                  if test.session.entries[i].name == opener_name)
    test.built = test.send(press(test.session, opener))


def x_cookie(cookie, t):
    """The client's x-cookie header for the time t (milliseconds)."""
    digits = str(t)
    n = len(digits)
    shifted = "".join(chr(ord(c) + n - i + 17) for i, c in enumerate(digits))
    s = sum(b - 256 if b > 127 else b for b in cookie.encode("latin-1"))
    return "%s=%d" % (shifted, t + s)


class DocumentsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.access(ZIL_TOOL, os.X_OK):
            missing("zil-tool (not built): " + ZIL_TOOL)

    def test_every_answer_of_a_session_is_a_command_document(self):
        app = server.DemoApplication()
        startup = app.startup("demo")
        client_id = re.search(rb"<sClientID>(\w+)</sClientID>", startup[0]).group(1).decode()
        session = app.sessions[client_id]
        opener = session.tab_order[session.main][0]
        form = app.exchange(client_id, server.parse_events(event_doc(press(session, opener))))
        answers = [startup, form]
        for _ in range(server.PROGRESS_TOTAL):
            answers.append(app.exchange(client_id, server.parse_events(event_doc(("NApp.Request", "", {})))))
        image = app.exchange(client_id, server.parse_events(event_doc(press(session, session.form.ids["image"]))))
        answers.append(image)
        second = session.second
        answers.append(app.exchange(client_id, server.parse_events(event_doc(("NWin.ExitWindow", second, {})))))
        answers.append(app.exchange(client_id, server.parse_events(event_doc(
            ("NApp:KeepAlive", "", {}), ("NWin.Assistance", session.main, {"bKeyboard": "1", "bSetup": "0"})))))
        answers.append(app.exchange(client_id, server.parse_events(event_doc(("NWin.WindowClose", session.main, {})))))
        for answer in answers:
            text = client_reading(server.document(answer))
            self.assertRegex(text, r"^<\?xml version=\"1.0\" encoding=\"UTF-8\"\?>\n<commands>\n")
            self.assertEqual(text.count("\n<"), 1 + 1, "one root element")

        # Pictures and style bytes come through the client's parser unchanged.
        text = client_reading(server.document(startup))
        self.assertEqual(sorted(written_values(text, "cpImage")),
                         sorted(server.PICTURES[k] for k in ("logo", "palette", "bars", "stripes", "logo", "grey",
                                                             "grey_alpha", "palette")))
        self.assertEqual(written_values(text, "sImage"), [server.PICTURES["caption"]])
        self.assertIn(b"\x01SP1800\x01\x01SBZIL demo application", written_values(text, "sText"))
        text = client_reading(server.document(form))
        self.assertLessEqual({server.PICTURES["logo"], b"Multi-line\rbutton"}, set(written_values(text, "sText")))
        self.assertIn(server.PICTURES["palette"], written_values(text, "sImageOverride"))
        text = client_reading(server.document(image))
        self.assertEqual(written_values(text, "srImageOverride"), [server.PICTURES["bars"]])

    def test_pictures_are_well_formed(self):
        for key, data in server.PICTURES.items():
            if data.startswith(b"BM"):
                size, _, _, offset = struct.unpack("<IHHI", data[2:14])
                width, height, _, bits = struct.unpack("<iiHH", data[18:30])
                self.assertEqual((size, offset, bits), (len(data), 54, 24), key)
                self.assertEqual(len(data) - offset, height * ((width * 3 + 3) & ~3), key)
                continue
            self.assertEqual(data[:8], b"\x89PNG\r\n\x1a\n", key)
            width, height, depth, colour = struct.unpack(">IIBB", data[16:26])
            idat = re.search(rb"IDAT", data).end()
            length = struct.unpack(">I", data[idat - 8:idat - 4])[0]
            raw = zlib.decompress(data[idat:idat + length])
            stride = 1 + width * {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour]
            self.assertEqual(len(raw), height * stride, key)
            self.assertEqual(sorted({raw[y * stride] for y in range(height)}), list(range(min(height, 5))), key)


class ApplicationTest(unittest.TestCase):
    def setUp(self):
        self.app = server.DemoApplication()
        startup = self.app.startup("demo")
        self.client = re.search(rb"<sClientID>(\w+)</sClientID>", startup[0]).group(1).decode()
        self.session = self.app.sessions[self.client]
        self.startup = names(startup)

    def send(self, *events):
        return self.app.exchange(self.client, server.parse_events(event_doc(*events)))

    def test_startup_builds_the_main_window(self):
        self.assertEqual(self.startup[:4], ["NApp.Init", "NMainWin.new", "NApp.SetFonts", "NWin.SetTitle"])
        self.assertEqual(self.startup[-2:], ["NApp.LayoutWindows", "NApp.MakeRequest"])
        for cls in ("NVBox", "NHBox", "NHGrid", "NVGrid", "NText", "NGraphic", "NHLine", "NVLine", "NProgressBar"):
            self.assertIn(cls + ".new", self.startup)
        self.assertIn("NLayout.LoadGraphic", self.startup)
        self.assertIn("NItem.GridEnd", self.startup)

    def test_the_bar_runs_then_the_second_window_opens_and_closes(self):
        for step in range(1, server.PROGRESS_TOTAL + 1):
            answer = names(self.send(("NApp.Request", "", {})))
            self.assertIn("NProgressBar.Step", answer)
            self.assertEqual("NApp.MakeRequest" in answer, step < server.PROGRESS_TOTAL, step)
            self.assertEqual("NPopupWin.new" in answer, step == server.PROGRESS_TOTAL, step)
        popup = self.session.second
        self.assertTrue(popup)
        # A keep-alive steps the full bar back to the start.
        self.assertEqual(names(self.send(("NApp:KeepAlive", "", {})))[:2], ["NProgressBar.SetPos", "NProgressBar.Step"])

        answer = self.send(("NWin.ExitWindow", popup, {}))
        self.assertEqual(names(answer)[:2], ["NItem.delete", "NWin.delete"])
        self.assertIn(('id="%s"' % popup).encode(), answer[1])
        self.assertIsNone(self.session.second)
        # F2 opens it again with new serials and the freed slots.
        answer = self.send(("NWin.Assistance", self.session.main, {"bKeyboard": "1", "bSetup": "0"}))
        self.assertIn("NPopupWin.new", names(answer))
        self.assertNotEqual(self.session.second, popup)
        self.assertEqual(self.session.second.split(".")[1], popup.split(".")[1])

    def test_the_menu_bar_and_status_bar_make_a_shell(self):
        self.assertIn("NMainWin.AddMenu", self.startup)
        self.assertIn("NStatusBar.new", self.startup)
        menu = lambda number: ("NWin.EventHandler", self.session.main,
                               {"opNItem": "NULL", "uiMsg": "22", "wParam1": str(number), "wParam2": "0"})
        self.assertIn("NTab.new", names(self.send(menu(104))))
        self.assertIn("NListView.new", names(self.send(menu(103))))
        self.assertIn("NWin.Exit", names(self.send(menu(109))))
        self.assertNotIn(self.client, self.app.sessions)

    def test_the_tasks_menu_switches_the_task_area(self):
        self.assertIn("NTaskContainer.new", self.startup)
        container = self.session.named["tasks"]
        today = self.session.today
        menu = lambda number: parsed(self.send(("NWin.EventHandler", self.session.main, {
            "opNItem": "NULL", "uiMsg": "22", "wParam1": str(number), "wParam2": "0"})))
        switched = lambda answer: [c.params["opCurNTaskWin"] for c in answer
                                   if c.name == "NTaskContainer.SetSwitchTask" and c.id == container]
        # The orders open as a task: a task window given to the container and shown.
        answer = menu(123)
        task = next(c for c in answer if c.name == "NTaskWin.new")
        self.assertEqual(task.params["opParentNWin"], self.session.main)
        self.assertIn(("NTaskContainer.SetTask", container, task.id), [
            (c.name, c.id, c.params.get("opCurNTaskWin")) for c in answer])
        self.assertEqual(switched(answer), [task.id])
        self.assertIn("NListView.new", [c.name for c in answer])
        # Today again, then the orders again: switched to, not made twice.
        self.assertEqual(switched(menu(121)), [today])
        answer = menu(123)
        self.assertEqual((switched(answer), "NTaskWin.new" in [c.name for c in answer]), ([task.id], False))
        # Closing the orders task shows the one left.
        answer = parsed(self.send(("NWin.ExitWindow", task.id, {})))
        self.assertIn(("NWin.delete", task.id), [(c.name, c.id) for c in answer])
        self.assertEqual(switched(answer), [today])
        self.assertEqual((self.session.tasks, self.session.orders), ([today], None))

    def test_the_report_is_printed_page_by_page_and_ends_as_chosen(self):
        menu = lambda number: parsed(self.send(("NWin.EventHandler", self.session.main, {
            "opNItem": "NULL", "uiMsg": "22", "wParam1": str(number), "wParam2": "0"})))
        for number, device, ending in ((131, "PDF", "NPrintWin.SaveAs"), (132, "Windows printer", "NPrintWin.Close"),
                                       (133, "PDF", "NPrintWin.Close")):
            answer = menu(number)
            made = next(c for c in answer if c.name == "NPrintWin.new")
            self.assertEqual(made.params["sDevice"], device)
            steps = [c.name for c in answer if c.id == made.id]
            self.assertEqual(steps, ["NPrintWin.new", "NPrintWin.Open", "NPrintWin.Print", "NPrintWin.Print", ending,
                                     "NWin.delete"], number)
            # Each page's items are made in the window and deleted after its Print.
            pages = [c.id for c in answer if c.name == "NVBox.new" and c.params.get("opNWin") == made.id]
            self.assertEqual(len(pages), 2)
            self.assertEqual([c.id for c in answer if c.name == "NItem.delete"], pages)
        # The PDF the client sends on closing is kept where the server was told.
        with tempfile.TemporaryDirectory() as directory:
            self.session.report_dir = directory
            answer = parsed(self.send(("NPrintWin.Close", made.id, {"sDoc": "%PDF-1.4 &#200;"})))
            with open(os.path.join(directory, "report.pdf"), "rb") as f:
                self.assertEqual(f.read(), b"%PDF-1.4 \xc8")
            self.assertIn("a PDF file of 10 bytes", [c.params.get("sStatus", "") for c in answer
                                                     if c.name == "NWin.StatusBarDisplay"][0])
        # A preview: the PDF goes back to the client as a document for the desktop's viewer.
        preview = next(c for c in menu(135) if c.name == "NPrintWin.Close")
        answer = parsed(self.send(("NPrintWin.Close", preview.id, {"sDoc": "%PDF-1.4 &#200;"})))
        opened = next(c for c in answer if c.name == "static.NOpenDocumentReturnSuccess")
        self.assertEqual((opened.params["sName"], opened.params["sData"]), ("report.pdf", "%PDF-1.4 \xc8"))

    def test_the_desktop_menu_asks_for_the_desktops_services_and_shows_their_answers(self):
        menu = lambda number: parsed(self.send(("NWin.EventHandler", self.session.main, {
            "opNItem": "NULL", "uiMsg": "22", "wParam1": str(number), "wParam2": "0"})))
        asked = {number: [c for c in menu(number) if c.name.startswith("static.")] for number in range(141, 146)}
        self.assertEqual([asked[n][0].name for n in range(141, 146)],
                         ["static.NSaveAs_Save", "static.NUpload_Open", "static.NOpenDocumentReturnSuccess",
                          "static.NAppointment_Send", "static.NChooseColor"])
        export = asked[141][0].params
        self.assertEqual((export["sName"], export["sFilterPattern"]), ("orders.csv", "*.csv"))
        self.assertEqual(export["sData"].count("\r\n"), 51)
        self.assertEqual(asked[142][0].params["sFilterDesc"].split("|"), ["Text files", "All files"])
        self.assertEqual(asked[144][0].params["lTime"], "1430")
        status = lambda answer: [c.params["sStatus"] for c in answer if c.name == "NWin.StatusBarDisplay"]
        for event, text in ((("static.NSaveAs_Save", None, {"bSuccess": "1", "sSaveName": "/tmp/o.csv"}),
                             "Orders saved as /tmp/o.csv"),
                            (("static.NUpload_Open", None, {"bSuccess": "1", "sName": "/tmp/a", "sData": "abc"}),
                             "Received /tmp/a: 3 bytes"),
                            (("static.NAppointment_Send", None, {"bSuccess": "0", "sError": "Failed to locate Outlook"}),
                             "No appointment: Failed to locate Outlook")):
            self.assertEqual(status(parsed(self.send(event))), [text])
        # The chosen colour colours the status line.
        answer = parsed(self.send(("static.NChooseColor", None, {"bSuccess": "1", "iRed": "200", "iGreen": "0",
                                                                 "iBlue": "10"})))
        line = next(c for c in answer if c.name == "NText.SetText")
        self.assertTrue(line.params["srText"].startswith(server.rgb("FC", 200, 0, 10)))
        # The report by e-mail: the print window ends with Email, whose answer shows.
        report = next(c for c in menu(134) if c.name == "NPrintWin.Email")
        self.assertEqual((report.params["sName"], report.params["sSubject"]), ("report.pdf", "ZIL demo report"))
        self.assertEqual(status(parsed(self.send(("NPrintWin.Email", report.id, {"bSuccess": "1"})))),
                         ["The report is in a new e-mail"])

    def test_closing_the_main_window_ends_the_application(self):
        answer = self.send(("NWin.WindowClose", self.session.main, {}))
        # The task window of the day's figures goes first, then the application.
        self.assertEqual(names(answer), ["NItem.delete", "NWin.delete", "NWin.Exit"])
        self.assertIn(b"<iExitStatus>0</iExitStatus>", answer[-1])
        self.assertNotIn(self.client, self.app.sessions)
        self.assertEqual(self.app.exchange(self.client, server.parse_events(event_doc(("NApp:Shutdown", "", {})))), [])

    def test_unknown_events_still_step_the_bar_and_shutdown_ends_the_session(self):
        answer = names(self.send(("NWin.EventHandler", self.session.main,
                                  {"opNItem": "NULL", "uiMsg": "22", "wParam1": "7", "wParam2": "0"})))
        self.assertEqual(answer, ["NProgressBar.Step", "NText.SetText"])
        self.assertEqual(self.send(("NApp:Shutdown", "", {})), [])
        self.assertNotIn(self.client, self.app.sessions)


class FormTest(unittest.TestCase):
    """The form window, driven by the events the client sends."""

    def setUp(self):
        self.app = server.DemoApplication()
        startup = self.app.startup("demo")
        self.client = re.search(rb"<sClientID>(\w+)</sClientID>", startup[0]).group(1).decode()
        self.session = self.app.sessions[self.client]
        self.built = self.send(press(self.session, self.session.tab_order[self.session.main][0]))
        self.form = self.session.form
        self.ids = self.form.ids
        self.name_of = {ident: name for name, ident in self.ids.items()}

    def send(self, *events):
        return parsed(self.app.exchange(self.client, server.parse_events(event_doc(*events))))

    def lines(self, commands):
        return [c.params["cpData"] for c in commands if c.name == "NStatusBox.Add" and c.id == self.ids["log"]]

    def test_the_form_is_built_with_its_classes_and_parameters(self):
        popup = self.built[0]
        self.assertEqual((popup.name, popup.id, popup.params["opParentNWin"], popup.params["sTitle"]),
                         ("NPopupWin.new", self.form.window, self.session.main, "Form"))
        self.assertTrue(int(popup.params["lFlags"]) & 0x20)
        creation = {
            "NButton.new": ["opNItem", "sID", "iWidth", "iHeight", "sText", "lFlags", "sStatus", "sToolTip",
                            "sPromptOverride", "sFlags", "sHTTP", "sImageOverride", "iImageWidth", "iImageHeight",
                            "vpAssociated", "spPrompt"],
            "NCheckbox.new": ["opNItem", "sID", "sText", "sData", "lFlags", "sStatus", "sToolTip", "sPromptOverride",
                              "sFlags", "spPrompt", "opNText"],
            "NStatusBox.new": ["opNItem", "sFlags", "sStatus", "iWidth", "iHeight", "sID"]}
        made = {}
        for c in self.built:
            if c.name in creation:
                self.assertEqual(sorted(c.params), sorted(creation[c.name]), c.params["sID"])
                made[c.params["sID"]] = c.params
        self.assertEqual(sorted(made), sorted(self.ids))
        looks = {int(params["lFlags"]) for params in made.values() if "sHTTP" in params}
        self.assertLessEqual({0, 0x1, 0x2, 0x80, 0x100, 0x200, 0x800 | 0x2000, 0x1000, 0x100000}, looks)
        self.assertEqual(made["picture"]["sText"].encode("latin-1"), server.PICTURES["logo"])
        self.assertEqual(made["image"]["sImageOverride"].encode("latin-1"), server.PICTURES["palette"])
        self.assertEqual((made["image"]["iImageWidth"], made["image"]["iImageHeight"]), ("24", "24"))
        self.assertTrue(made["link"]["sHTTP"].startswith("file:///") and made["link"]["sHTTP"].endswith("/README.md"))
        self.assertEqual([made[n]["sData"] for n in ("newsletter", "remember", "locked")], ["Y", "N", "Y"])
        # Besides: the read-only box, Day held down, and the focus on the first entry.
        others = [(c.name, self.name_of.get(c.id, c.id), c.params) for c in self.built if not c.name.endswith(".new")]
        self.assertEqual(others[:4], [("NCheckbox.SetReadonly", "locked", {"bReadonly": "1"}),
                                      ("NButton.Down", "day", {}),
                                      ("NWin.SetEntry", self.form.window, {"opNEntry": self.ids["push"]}),
                                      ("NApp.LayoutWindows", "", {})])

    def test_tab_enter_and_clicks_move_as_the_server_decides(self):
        tab, enter, jump = "NApp.TabToNextNEntry", "NApp.ProcessEnterKey", "NApp.JumpToNEntry"
        cases = [  # from "push", the first entry
            (tab, {"bDoPrev": "1"}, "close", "Shift-Tab to Close"),       # wraps back to the last
            (tab, {"bDoPrev": "0"}, "push", "Tab to Push"),               # and forward to the first
            (jump, {"opNEntry": self.ids["multi"]}, "multi", "Jump to Multi-line button"),
            (tab, {"bDoPrev": "0"}, "week", "Tab to Week"),               # Day is held down
            (jump, {"opNEntry": self.ids["remember"]}, "remember", "Jump to Remember me"),
            (enter, {"bShift": "0"}, "reset", "Enter to Reset the boxes"),  # the read-only box is passed by
            (enter, {"bShift": "1"}, "remember", "Shift-Enter to Remember me"),
        ]
        for name, params, entry, line in cases:
            answer = self.send((name, "", params))
            self.assertEqual([(c.id, c.params["opNEntry"]) for c in answer if c.name == "NWin.SetEntry"],
                             [(self.form.window, self.ids[entry])], (name, params))
            self.assertEqual(self.lines(answer), [line])

    def test_presses_change_the_form(self):
        bars = server.PICTURES["bars"].decode("latin-1")
        cases = [
            ("push", "Pressed Push", [("NButton.SetText", "push", {"srText": "Pushed 1 time"})]),
            ("push", "Pressed Push", [("NButton.SetText", "push", {"srText": "Pushed 2 times"})]),
            ("week", "Pressed Week", [("NButton.Up", "day", {}), ("NButton.Down", "week", {})]),
            ("month", "Pressed Month", [("NButton.Up", "week", {}), ("NButton.Down", "month", {})]),
            ("month", "Pressed Month", [("NButton.Up", "month", {})]),
            ("image", "Pressed Image", [("NButton.SetTextImage", "image", {
                "iImageWidth": "36", "iImageHeight": "18", "srImageOverride": bars, "srText": "Image 2"})]),
            ("hide", "Pressed Hide the picture", [("NItem.Hide", "picture", {"bDoLayout": "1"}),
                                                  ("NButton.SetText", "hide", {"srText": "Show the picture"})]),
            ("disable", "Pressed Disable Push", [("NEntry.SetDisabled", "push", {"bDisabled": "1"}),
                                                 ("NButton.SetText", "disable", {"srText": "Enable Push"})]),
            ("error", "Pressed Mark Push in error", [
                ("NEntry.SetInError", "push", {"bIsInError": "1", "bUserError": "1"}),
                ("NButton.SetText", "error", {"srText": "Clear the error"})]),
        ]
        for button, line, expected in cases:
            answer = self.send(press(self.session, self.ids[button]))
            self.assertEqual(self.lines(answer), [line])
            self.assertEqual([(c.name, self.name_of[c.id], c.params) for c in answer if c.id in self.name_of
                              and c.name != "NStatusBox.Add"], expected, button)
        # Tab passes by the hidden picture and the disabled Push, no longer by the released Day.
        for start, entry in (("check", "image"), ("close", "radio"), ("multi", "day")):
            self.send(("NApp.JumpToNEntry", "", {"opNEntry": self.ids[start]}))
            answer = self.send(("NApp.TabToNextNEntry", "", {"bDoPrev": "0"}))
            self.assertEqual([c.params["opNEntry"] for c in answer if c.name == "NWin.SetEntry"], [self.ids[entry]])

    def test_check_boxes_and_f1_add_status_lines(self):
        newsletter, remember = self.ids["newsletter"], self.ids["remember"]
        answer = self.send(("NCheckbox.Unchecked", newsletter, {}), ("NCheckbox.Checked", remember, {}),
                           ("NWin.Help", self.form.window, {"opNEntry": self.ids["push"], "bSetup": "0"}))
        self.assertEqual(self.lines(answer), ["Unchecked Newsletter", "Checked Remember me",
                                              "F1 on Push: A plain push button: it counts its presses"])
        self.assertEqual((self.form.checked[newsletter], self.form.checked[remember]), (False, True))
        answer = self.send(press(self.session, self.ids["reset"]))
        self.assertEqual([(c.id, c.params["sData"]) for c in answer if c.name == "NCheckbox.DisplayChangedData"],
                         [(newsletter, "Y"), (remember, "N")])
        self.assertEqual((self.form.checked[newsletter], self.form.checked[remember]), (True, False))

    def test_the_alert_is_made_and_deleted_and_the_form_closes_what_is_over_it(self):
        form = self.form.window
        answer = self.send(press(self.session, self.ids["alert"]))
        alert = self.session.alert
        popup = next(c for c in answer if c.name == "NPopupWin.new")
        self.assertEqual((popup.id, popup.params["opParentNWin"], popup.params["sTitle"]), (alert, form, "Alert"))
        self.assertTrue(int(popup.params["lFlags"]) & 0x20)
        ok = next(c for c in answer if c.name == "NButton.new")
        self.assertEqual((ok.params["sText"], ok.params["lFlags"]), ("OK", str(0x100000)))
        self.assertIn(("NWin.SetEntry", alert, ok.id), [(c.name, c.id, c.params.get("opNEntry")) for c in answer])
        # Tab in the alert stays on its only entry.
        answer = self.send(("NApp.TabToNextNEntry", "", {"bDoPrev": "0"}))
        self.assertEqual([(c.id, c.params["opNEntry"]) for c in answer if c.name == "NWin.SetEntry"], [(alert, ok.id)])

        answer = self.send(("NWin.ExitWindow", alert, {}))
        self.assertEqual([(c.name, c.id == alert) for c in answer[:2]], [("NItem.delete", False),
                                                                            ("NWin.delete", True)])
        self.assertEqual(self.lines(answer), ["Closed the alert"])
        self.assertEqual((self.session.alert, self.session.current), (None, form))

        # Enter on the alert's OK closes it too.
        self.send(press(self.session, self.ids["alert"]))
        alert = self.session.alert
        answer = self.send(("NApp.ProcessEnterKey", "", {"bShift": "0"}))
        self.assertIn(("NWin.delete", alert), [(c.name, c.id) for c in answer])
        self.assertEqual((self.session.alert, self.session.current), (None, form))

        # F2 opens the second window over the form; closing the form deletes it first.
        answer = self.send(("NWin.Assistance", form, {"bKeyboard": "1", "bSetup": "0"}))
        second = self.session.second
        self.assertEqual(next(c for c in answer if c.name == "NPopupWin.new").params["opParentNWin"], form)
        answer = self.send(("NWin.ExitWindow", form, {}))
        self.assertEqual([c.id for c in answer if c.name == "NWin.delete"], [second, form])
        self.assertEqual((self.session.form, self.session.second, self.session.current), (None, None,
                                                                                        self.session.main))
        self.assertEqual(self.session.entries.keys(), set(self.session.tab_order[self.session.main]))


class EditFieldsTest(unittest.TestCase):
    """The window of edit fields and its customer look-up."""

    def setUp(self):
        open_window(self, "open_edits")
        self.ids = self.session.edits.ids

    def test_every_type_a_drop_down_a_look_up_and_a_date(self):
        fields = {c.params["sID"]: c.params for c in self.built if c.name == "NEdit.new"}
        self.assertEqual({p["cDataType"] for p in fields.values()}, {str(t) for t in range(1, 8)})
        self.assertTrue(int(fields["colour"]["lFlags"]) & server.DROP_DOWN)
        self.assertIn("(R|Red,G|Green,B|Blue)", fields["colour"]["sStatus"])
        self.assertTrue(int(fields["customer"]["lFlags"]) & server.LOOKUP)
        self.assertEqual((fields["delivery"]["cDataType"], fields["delivery"]["bNull"]), ("7", "1"))
        for params in fields.values():
            self.assertIn(params["opNText"], [c.id for c in self.built if c.name == "NText.new"])
        # The read-only total is passed by Tab.
        self.assertIn(self.ids["total"], self.session.unfocusable)

    def test_reported_values_are_shown_and_the_look_up_fills_the_field(self):
        answer = self.send(("NEdit.SetNEditData", self.ids["qty"], {"sEditData": "7", "bNull": "0",
                                                                      "bDataChanged": "1"}))
        shown = [c.params["srText"] for c in answer if c.name == "NText.SetText" and c.id == self.ids["_last"]]
        self.assertTrue(shown and shown[0].endswith("Quantity (integer) = '7'"), shown)

        answer = self.send(("NEdit.LookupPressed", self.ids["customer"], {}))
        popup = next(c for c in answer if c.name == "NPopupWin.new")
        self.assertEqual(popup.params["sTitle"], "Customers")
        pick = next(c.id for c in answer if c.name == "NButton.new" and "C1002" in c.params["sText"])
        answer = self.send(press(self.session, pick))
        self.assertIn(("NEdit.DisplayChangedData", self.ids["customer"], {"bNull": "0", "sEditData": "C1002"}),
                      [(c.name, c.id, c.params) for c in answer])
        self.assertIn(("NWin.delete", popup.id), [(c.name, c.id) for c in answer])
        self.assertEqual(self.session.edits.picker, None)
        # Closing the window forgets its fields.
        self.send(("NWin.ExitWindow", self.session.edits.window, {}))
        self.assertEqual(self.session.edits, None)


class OrdersTest(unittest.TestCase):
    """The list of a million orders: rows served as the client asks for them."""

    def setUp(self):
        open_window(self, "open_orders")
        self.list = self.session.orders.ids["list"]

    def rows(self, answer):
        """Row number -> texts of a "NListView.GetDataResponse"."""
        self.assertIn(b"<iRows>%d</iRows>" % server.ORDER_COUNT, answer)
        return {int(row): re.findall(rb"<c>(.*?)</c>", cells)
                for row, cells in re.findall(rb'<ColumnData iRow="(\d+)">(.*?)</ColumnData>', answer)}

    def get_data(self, row, first, last, cache=40):
        return self.rows(self.raw(("NListView.GetData", self.list, {
            "iRow": row, "iColumns": 6, "iHintFrom": first, "iHintTo": last, "iMaxCache": cache})))

    def test_the_list_is_made_and_filled(self):
        made = next(c for c in self.built if c.name == "NListView.new")
        self.assertEqual(made.params["sColumns"].count("|"), 5)
        self.assertEqual(int(made.params["lFlags"]) & server.LIST_CHECKS_IN_LAST_COLUMN,
                         server.LIST_CHECKS_IN_LAST_COLUMN)
        fill = next(c for c in self.built if c.name == "NListView.FillRows")
        self.assertEqual((fill.id, fill.params["iRows"]), (self.list, "1000000"))

    def test_rows_are_served_for_the_range_asked_and_bounded(self):
        rows = self.get_data(0, 0, 19)
        self.assertEqual(sorted(rows), list(range(20)))
        self.assertEqual(rows[0][0], b"100001")
        self.assertEqual(len(rows[0]), 6)
        # Without hints, the row and the next ones; the last rows and no more.
        self.assertEqual(sorted(self.get_data(5, -1, -1)), list(range(5, 25)))
        self.assertEqual(sorted(self.get_data(999_999, 999_990, 1_000_500)), list(range(999_990, 1_000_000)))
        self.assertEqual(len(self.get_data(0, 0, 10**9, cache=10**9)), server.MAX_ROWS_PER_ANSWER)

    def test_sorting_checking_and_moving_change_the_rows(self):
        answer = self.send(("NListView.SetSortOptions", self.list,
                            {"iSortColumn": 3, "bAssending": 0, "bDoFillRows": 1}))
        self.assertIn("NListView.FillRows", [c.name for c in answer])
        amounts = [float(texts[3]) for _, texts in sorted(self.get_data(0, 0, 9).items())]
        self.assertEqual(amounts, sorted(amounts, reverse=True))

        answer = self.send(("NListView.ListMessage", self.list, {"iRow": 4, "uiMsg": 29}))
        self.assertIn(("NListView.UpdateRow", self.list, {"iRow": "4"}), [(c.name, c.id, c.params) for c in answer])
        self.assertEqual(self.get_data(4, 4, 4)[4][5], b"Y")

        moved = self.get_data(4, 4, 4)[4][0]
        answer = self.send(("NListView.Move", self.list, {"iRowSelected": 4, "iToRow": 1}))
        self.assertIn(("NListView.SelectRow", self.list, {"bNotifySent": "1", "iRow": "1"}),
                      [(c.name, c.id, c.params) for c in answer])
        self.assertEqual(self.get_data(1, 1, 1)[1][0], moved)
        # Dropped right below itself: nothing moves.
        answer = self.send(("NListView.Move", self.list, {"iRowSelected": 1, "iToRow": 2}))
        self.assertNotIn("NListView.EmptyCache", [c.name for c in answer])
        self.assertEqual(self.get_data(1, 1, 1)[1][0], moved)

    def test_a_double_click_opens_the_order_and_ok_closes_it(self):
        answer = self.send(("NListView.ListMessage", self.list, {"iRow": 2, "uiMsg": 25}))
        popup = next(c for c in answer if c.name == "NPopupWin.new")
        self.assertEqual(popup.params["sTitle"], "Order 100003")
        self.send(("NWin.ExitWindow", popup.id, {}))
        self.assertEqual(self.session.orders.detail, None)


class ProtocolTest(unittest.TestCase):
    def test_events_are_read_as_the_client_writes_them(self):
        events = server.parse_events(event_doc(
            ("NApp:KeepAlive", "", {}),
            ("NWin.GetClipboard", "1021.3b", {"sClipboard": "a &lt;b&gt; &amp; &#65;"}),
            ("NEdit.SetNEditData", "7.2", {"sEditData": "", "bNull": "1"})))
        self.assertEqual([(e.name, e.id) for e in events],
                         [("NApp:KeepAlive", ""), ("NWin.GetClipboard", "1021.3b"), ("NEdit.SetNEditData", "7.2")])
        self.assertEqual(events[1].params, {"sClipboard": "a <b> & A"})
        self.assertEqual(events[2].params, {"sEditData": "", "bNull": "1"})

    def test_x_cookie(self):
        # 13 digits: the first digit "1" becomes "O", a last "0" becomes "B".
        header = x_cookie("demo", 1700000000000)
        self.assertTrue(header.startswith("O") and header.split("=")[0].endswith("B"))
        self.assertTrue(server.cookie_matches(header, "demo"))
        self.assertTrue(server.cookie_matches(x_cookie("\xe9t\xe9", 1700000000123), "\xe9t\xe9"))
        self.assertFalse(server.cookie_matches(header, "other"))
        self.assertFalse(server.cookie_matches(None, "demo"))
        self.assertFalse(server.cookie_matches("garbage", "demo"))

    def test_escaping_keeps_every_byte(self):
        data = bytes(range(256)) * 2
        doc = server.document([server.command("NGraphic.new", "1.1", cpImage=data)])
        self.assertNotIn(b"\0", doc)
        if not os.access(ZIL_TOOL, os.X_OK):
            missing("zil-tool (not built): " + ZIL_TOOL)
        self.assertEqual(written_values(client_reading(doc), "cpImage"), [data])


class HttpTest(unittest.TestCase):
    """The server on a loopback port, through http.client."""

    @classmethod
    def setUpClass(cls):
        if not shutil.which("openssl"):
            missing("the openssl command")
        cls.state = tempfile.mkdtemp(prefix="zil-demo-test-")
        cert, key = server.ensure_certificate(cls.state)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        cls.server = server.DemoServer(("127.0.0.1", 0), server.DemoApplication(), context)
        cls.port = cls.server.server_address[1]
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()
        cls.server.server_close()
        shutil.rmtree(cls.state, ignore_errors=True)

    def session(self, connection):
        """Start-up and one exchange on one connection."""
        connection.request("PUT", "/demo/startup.xml", body=zlib.compress(b"<registry />"),
                           headers={"User-Agent": "application-c", "x-cookie": x_cookie("demo", 1700000000000)})
        response = connection.getresponse()
        self.assertEqual(response.status, 200)
        self.assertEqual(response.getheader("Connection"), "Keep-Alive")
        startup = zlib.decompress(response.read())
        client = re.search(rb"<sClientID>(\w+)</sClientID>", startup).group(1).decode()
        connection.request("PUT", "/%s/commands.xml" % client, body=zlib.compress(event_doc(("NApp:KeepAlive", "", {}))),
                           headers={"User-Agent": "application-c", "x-cookie": x_cookie(client, 1700000000001)})
        response = connection.getresponse()
        self.assertEqual(response.status, 200)
        answer = zlib.decompress(response.read())
        self.assertIn(b"<NProgressBar.Step", answer)
        connection.request("PUT", "/%s/commands.xml" % client, body=zlib.compress(event_doc(("NApp:Shutdown", "", {}))))
        response = connection.getresponse()
        self.assertEqual((response.status, response.read()), (200, b""))
        return startup

    def test_tls_with_keep_alive(self):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        connection = http.client.HTTPSConnection("127.0.0.1", self.port, context=context, timeout=30)
        startup = self.session(connection)
        self.assertIn(b"<NApp.Init>", startup)
        connection.close()

    def test_plain_http_on_the_same_port(self):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        self.session(connection)
        connection.request("GET", "/nothing/here.xml")
        self.assertEqual(connection.getresponse().status, 404)
        connection.close()

    def test_the_program_prints_its_url(self):
        process = subprocess.Popen([sys.executable, os.path.join(HERE, "server.py"), "--plain", "--quiet"],
                                   stdout=subprocess.PIPE)
        try:
            line = process.stdout.readline().decode()
            self.assertRegex(line, r"^URL http://127\.0\.0\.1:\d+\n$")
            port = int(line.rsplit(":", 1)[1])
            connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
            self.session(connection)
            connection.close()
        finally:
            process.terminate()
            self.assertEqual(process.wait(30), 0)
            process.stdout.close()


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", head[16:24])


class ViewsTest(unittest.TestCase):
    """The window of tabs, a tree and a calendar."""

    def setUp(self):
        open_window(self, "open_views")
        self.ids = self.session.views.ids

    def answer(self, name, params=None, ident=None):
        return [(c.name, c.params) for c in self.send((name, ident or self.ids["tabs"], params or {}))
                if c.name.startswith(("NTab.", "NTreeView.", "NCalendar.", "NWin."))]

    def test_the_first_tab_is_left_only_once_its_box_is_checked(self):
        self.assertEqual(self.answer("NTab.AllowTabChange"), [("NTab.AllowTabResponse", {"bAllowTab": "0"})])
        self.send(("NCheckbox.Checked", self.ids["done"], {}))
        self.assertEqual(self.answer("NTab.AllowTabChange"), [("NTab.AllowTabResponse", {"bAllowTab": "1"})])
        switched = [name for name, _ in self.answer("NTab.SelectChanged", {"iPos": "1"})]
        self.assertEqual(switched, ["NWin.Hide", "NWin.Show", "NTab.SetCurrentTabWin", "NTab.SelectItem"])

    def test_a_tree_with_pictures_a_search_and_bold_days(self):
        names_built = [c.name for c in self.built]
        self.assertEqual(names_built.count("NTreeView.AddImage"), 2)
        self.assertIn("{0}Customers", [c.params.get("sTreeItem") for c in self.built])
        self.send(("NEdit.SetNEditData", self.ids["search"], {"sEditData": "*paper ", "bNull": "0",
                                                              "bDataChanged": "1"}))
        found = self.send(press(self.session, self.ids["find"]))
        self.assertIn(("NTreeView.ExpandAllName", "*paper"), [(c.name, c.params.get("sName")) for c in found])
        states = dict(self.answer("NCalendar.SetDayState", {"lDayStart": "739300", "lDayEnd": "739341",
                                                            "iMonths": "3"}, self.ids["calendar"]))
        self.assertEqual(states["NCalendar.SetDayState"],
                         {"iMonths": "3", "oState0": "16385", "oState1": "16385", "oState2": "16385"})
        # Closing the window deletes its tab windows too.
        closed = self.send(("NWin.ExitWindow", self.session.views.window, {}))
        self.assertEqual(names(self.app.exchange(self.session.client_id, [])), [])
        self.assertEqual(sum(c.name == "NWin.delete" for c in closed), 3)
        self.assertIsNone(self.session.views)


class HeadlessDemoTest(unittest.TestCase):
    """demo/run.sh without a display: the tour ends by itself and leaves
    pictures of every window it opened."""

    def test_the_tour_ends_and_leaves_a_picture_of_each_window(self):
        client = os.path.join(os.path.dirname(os.path.abspath(ZIL_TOOL)), "zilclient")
        if not os.access(client, os.X_OK):
            raise unittest.SkipTest("zilclient not built: " + client)
        if not shutil.which("openssl"):
            raise unittest.SkipTest("no openssl command")
        out = tempfile.mkdtemp(prefix="zil-demo-out-")
        self.addCleanup(shutil.rmtree, out, ignore_errors=True)
        # A directory of an earlier run: its pictures go, other files stay.
        for name in (".zil-demo-out", "stale.png", "notes.txt"):
            open(os.path.join(out, name), "wb").close()
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update(ZIL_CLIENT=client, ZIL_DEMO_OUT=out)
        result = subprocess.run([os.path.join(HERE, "run.sh")], env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, timeout=30)
        printed = result.stdout.decode()
        self.assertEqual(result.returncode, 0, printed + result.stderr.decode(errors="replace"))
        self.assertFalse(os.path.exists(os.path.join(out, "stale.png")), "pictures of an earlier run are removed")
        self.assertTrue(os.path.exists(os.path.join(out, "notes.txt")))

        # Each window the server opened has its latest picture and the first
        # of its numbered ones; the form changed as the keys went in.
        for name in ("client", "main", "form", "second", "alert", "edits", "customers", "views", "orders",
                     "orderlist", "order"):
            self.assertTrue(os.path.exists(os.path.join(out, name + "-1.png")), name)
            self.assertIn(os.path.join(out, name + ".png"), printed)
        self.assertTrue(os.path.exists(os.path.join(out, "form-2.png")))
        # The report the tour sent to the server, as a PDF file.
        with open(os.path.join(out, "report.pdf"), "rb") as f:
            self.assertEqual(f.read(9), b"%PDF-1.4\n")
        self.assertIn(os.path.join(out, "report.pdf"), printed)

        # The windows left open are listed from the window tree, and their
        # latest pictures have their client size.
        windows = re.findall(r'^  window \S+ id=\S+ winId="(\w+)".* client=(\d+)x(\d+) ', printed, re.M)
        self.assertEqual([w[0] for w in windows],
                         ["main", "today", "form", "edits", "views", "orders", "notes", "orderlist", "order"],
                         printed)
        for name, width, height in windows:
            if name == "notes":  # the hidden tab window has never been shown
                continue
            self.assertEqual(png_size(os.path.join(out, name + ".png")), (int(width), int(height)), name)


if __name__ == "__main__":
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        ZIL_TOOL = sys.argv.pop(1)
    unittest.main()
