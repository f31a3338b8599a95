#!/usr/bin/env python3
"""The include-order checker on small planted trees (with the project's own
docs/architecture.md), and on the project itself."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
CHECKER = os.path.join(HERE, "check_layers.py")

CMAKE = """zil_library(zil_base        base         ZLIB::ZLIB)
zil_library(zil_xml         xml          zil_base)
zil_library(zil_io          io           zil_base OpenSSL::SSL)
zil_library(zil_session     session      zil_base zil_xml)
zil_library(zil_db_engines  db/engines   zil_base
                                         zil_io)
"""


class CheckLayersTest(unittest.TestCase):
    def setUp(self):
        self.root = None
        self.plant()

    def plant(self):
        """A fresh tree in order: a few files in five libraries."""
        self.tearDown()
        self.root = tempfile.mkdtemp(prefix="zil-layers-")
        os.makedirs(os.path.join(self.root, "docs"))
        shutil.copy(os.path.join(ROOT, "docs", "architecture.md"), os.path.join(self.root, "docs"))
        self.write("CMakeLists.txt", CMAKE)
        self.write("src/base/Text.h", "#pragma once\n#include <string>\n")
        self.write("src/xml/Doc.h", '#include "base/Text.h"\n')
        self.write("src/io/File.h", '#include "base/Text.h"\n')
        self.write("src/session/App.cpp", '#include "session/App.h"\n#include "xml/Doc.h"\n#include "base/Text.h"\n')
        self.write("src/session/App.h", "#pragma once\n")
        self.write("src/db/engines/Native.cpp", '#include "io/File.h"\n#include "base/Text.h"\n')

    def tearDown(self):
        if self.root:
            shutil.rmtree(self.root, ignore_errors=True)

    def write(self, path, text):
        path = os.path.join(self.root, path)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "a") as f:
            f.write(text)

    def run_checker(self, root=None):
        result = subprocess.run([sys.executable, CHECKER, root or self.root], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, universal_newlines=True, timeout=60)
        return result.returncode, result.stderr

    def test_a_tree_in_order_passes(self):
        self.assertEqual(self.run_checker(), (0, ""))

    def test_the_project_itself_passes(self):
        self.assertEqual(self.run_checker(ROOT), (0, ""))

    def test_offences_are_named(self):
        cases = [
            ("upward include", "src/base/Text.h", '#include "session/App.h"\n',
             "src/base/Text.h:3: base includes session/App.h, which is not before it"),
            ("sideways include between xml and io", "src/xml/Doc.h", '#include "io/File.h"\n',
             "src/xml/Doc.h:2: xml includes io/File.h, which is not before it"),
            ("folder outside the order", "src/tools/Extra.cpp", "\n",
             "src/tools/Extra.cpp: its folder is not in the order"),
            ("included but not linked", "src/session/Io.cpp", '#include "io/File.h"\n',
             "src/session includes io, which zil_session does not link"),
            ("linked but not included", "CMakeLists.txt", "zil_library(zil_io2 io zil_base zil_xml)\n",
             "zil_io2 links xml, which src/io does not include"),
        ]
        for name, path, text, message in cases:
            with self.subTest(name):
                self.plant()
                self.write(path, text)
                code, errors = self.run_checker()
                self.assertEqual(code, 1)
                self.assertIn(message, errors)


if __name__ == "__main__":
    unittest.main()
